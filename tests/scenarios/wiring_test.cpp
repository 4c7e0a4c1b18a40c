// The program as main() wires it: every view a page command or the frame asks
// for by name is there, and every hook a view uses to reach another floor.

#include "scenario.h"

#include "ordering/scripthost.h"
#include "photos/mainview.h"
#include "photos/photobrowsing.h"
#include "photos/photodialogs.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspreadcontainer.h"
#include "spread/windows/prodtext.h"

namespace {

using fwtest::Scenario;

TEST_F(Scenario, EveryViewAndHookThePagesAndViewsUseIsWired)
{
    ASSERT_TRUE(StartProgram());
    std::vector<std::string> names = fw::PageCommandViewClasses();
    names.push_back("fw::CToolView");
    for (const std::string& name : names)
        EXPECT_NE(fw::FindViewClass(name), nullptr) << name << " is not registered";
    // The tool panel is the real one, with its photo list.
    EXPECT_NE(qobject_cast<fw::CToolView*>(Frame()->GetToolView()), nullptr);
    EXPECT_NE(Frame()->GetPhotoListView(), nullptr);

    EXPECT_TRUE(fw::CProdSpreadContainer::GetEditPhotoHook()) << "Edit photo in the designer";
    EXPECT_TRUE(fw::CProdText::HasTextDialogHook()) << "a text frame's text";
    EXPECT_TRUE(fw::CProdPict::HasFileInfoHook()) << "a picture frame's File information";
    EXPECT_TRUE(fw::CProdPict::HasProductViewLookup()) << "a symbol's Apply to all pages";
    EXPECT_TRUE(fw::HasEditPhotoPaneFactory()) << "the photo editing dialog's editor";
    EXPECT_TRUE(fw::HasPhotoEditorHost()) << "the photo editor's document";
    EXPECT_NE(fw::PhotoBrowserHost(), nullptr) << "the photo list's frame";
    EXPECT_NE(fw::ProductViewsLink(), nullptr) << "the photo list's designers";
}

} // namespace
