// The text control: bitmap sizes at both resolutions, the text dialog's
// format memory and cancelling, resizing the physical text area, the state
// element read (alignment in either form) and written, read-only texts.

#include "spread/windows/prodtext.h"

#include "common/labappenv.h"
#include "core/shared/xmlnode.h"
#include "spread/spreadxml.h"
#include "spread/textlayout.h"
#include "spread/windows/pictfakes.h"
#include "spread/windows/prodmenus.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

using namespace fw;

// Checks the text control from outside: a test builds it through MakeText on a recording host,
// acts on it, and reads back getters, rendered pixels, saved XML or the host's records. Hooks
// stand in for the text dialog and the menu, so calls that would wait for a user return at once.
// The dialog hook and the remembered formats belong to the class rather than to a control, so they
// outlive it and the fixture clears them. The environment is registered during static
// initialisation, before the tests run, and gtest owns the pointer.
const auto* const kLabApp = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

class CProdTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fwtest::LabApp();
        // Cleared before the test as well as after, so that a format accepted elsewhere in the
        // same process cannot change what the first dialog proposes.
        CProdText::ForgetRememberedFormats();
    }
    void TearDown() override
    {
        // The tests' hooks capture locals by reference; one left installed would refer to
        // variables that are gone.
        CProdText::SetTextDialogHook({});
        CProdText::ForgetRememberedFormats();
    }

    // Places the control at 100, 50 on the host, so a click at local x 5 is recorded at 105. The
    // control gets the host's address; texts held in a test body are destroyed before the
    // fixture's host.
    std::unique_ptr<CProdText> MakeText(int width, int height, int id = 23001)
    {
        auto text = std::make_unique<CProdText>();
        text->Create(100, 50, width, height, 0, 1, &host, id);
        return text;
    }

    // Shared by all texts of one test, so its counts add up across controls; gtest builds a new
    // fixture for each test.
    fwtest::RecordingHost host;
};

TEST_F(CProdTextTest, BitmapSizesFollowThePlaceholder)
{
    auto text = MakeText(200, 80);
    text->SetPlaceholderSize(50, 20);
    text->SetText("Hello");
    EXPECT_EQ(text->RenderToBitmap(false, true).size(), QSize(200, 80));
    // Print follows the physical size: 50 x 20 mm at 10 pixels per mm gives 500 x 200, while the
    // screen bitmap above has the control's own 200 x 80.
    EXPECT_EQ(text->RenderToBitmap(true, true).size(), QSize(500, 200));
    // A point is 25.4 / 72 mm, so 12 points are 4.233 mm: 16.93 pixels at 4 per mm, 42.33 at 10
    // per mm.
    EXPECT_NEAR(TextPixelSize(12, kTextPixelsPerMmScreen), 16.93, 0.01);
    EXPECT_NEAR(TextPixelSize(12, kTextPixelsPerMmHigh), 42.33, 0.01);

    // A filled text stays transparent around its letters; an empty one is
    // filled on the screen and left empty in print.
    const QImage filled = text->RenderToBitmap(false, true);
    EXPECT_EQ(qAlpha(filled.pixel(199, 79)), 0);
    text->SetText("");
    EXPECT_EQ(qAlpha(text->RenderToBitmap(false, true).pixel(199, 79)), 255);
    EXPECT_EQ(qAlpha(text->RenderToBitmap(false, false).pixel(199, 79)), 255);
    EXPECT_EQ(qAlpha(text->RenderToBitmap(true, true).pixel(499, 199)), 0);
}

TEST_F(CProdTextTest, AcceptedFormatIsProposedToTextsStillInTheOldOne)
{
    std::vector<CProdTextFormat> proposed;
    // Returning 1 accepts the dialog; what the hook wrote through the two references then becomes
    // the control's format and text.
    CProdText::SetTextDialogHook([&](CProdText&, CProdTextFormat& format, std::string& text) {
        proposed.push_back(format);
        format.fontFamily = "Arial";
        format.size = 14;
        text = "changed";
        return 1;
    });
    auto first = MakeText(200, 80);
    first->OnLButtonDblClk(0, 5, 5);
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(proposed[0].fontFamily, "Verdana");
    EXPECT_EQ(first->GetText(), "changed");
    EXPECT_EQ(first->GetFontFamily(), "Arial");
    EXPECT_EQ(host.modified, 2);

    // Never edited, so still in the format the first text had before its dialog; the accepted
    // Arial 14 is proposed in its place.
    auto second = MakeText(200, 80, 23002);
    second->Edit();
    ASSERT_EQ(proposed.size(), 2u);
    EXPECT_EQ(proposed[1].fontFamily, "Arial");
    EXPECT_DOUBLE_EQ(proposed[1].size, 14);

    auto third = MakeText(200, 80, 23003);
    // A size of its own takes this text out of the old format, so the dialog must open with its
    // Verdana 10 and not the remembered Arial 14.
    third->SetFontSize(10);
    third->Edit();
    ASSERT_EQ(proposed.size(), 3u);
    EXPECT_EQ(proposed[2].fontFamily, "Verdana");
    EXPECT_DOUBLE_EQ(proposed[2].size, 10);
}

// The dialog previews on the control; cancelling puts everything back, a
// size of 10.5 points included.
TEST_F(CProdTextTest, CancelRestoresTheExactFormat)
{
    CProdText::SetTextDialogHook([](CProdText& control, CProdTextFormat& format, std::string& text) {
        format.size = 20;
        format.bold = 1;
        // Changes the control itself, not just the dialog's copies, so returning 0 has to undo
        // both the format and the text.
        control.SetFormat(format);
        control.SetText("preview");
        text = "preview";
        return 0;
    });
    auto text = MakeText(200, 80);
    text->SetFontSize(10.5);
    text->SetText("kept");
    text->Edit();
    EXPECT_DOUBLE_EQ(text->GetFontSize(), 10.5);
    EXPECT_EQ(text->GetText(), "kept");
    CProdTextFormat format;
    text->GetFormat(format);
    EXPECT_EQ(format.bold, 0);
    CProdTextFormat before, after;
    // A cancelled format must not be remembered, or later texts would be offered it.
    EXPECT_FALSE(CProdText::GetRememberedFormats(before, after));
    EXPECT_FALSE(text->IsEditing());
    EXPECT_EQ(host.modified, 0);
}

TEST_F(CProdTextTest, ResizingScalesThePhysicalTextArea)
{
    struct Case {
        QSize from, to;
        int phW, phH;
        int wantW, wantH;
    };
    // Each side scales by its own ratio: 40 x 150 / 100 = 60 with the height kept at 20, and 20 x
    // 25 / 50 = 10 with the width kept. The font size stays at 12 points throughout.
    const Case cases[] = {
        {{100, 50}, {150, 50}, 40, 20, 60, 20},
        {{100, 50}, {100, 25}, 40, 20, 40, 10},
        {{100, 50}, {100, 50}, 40, 20, 40, 20},
    };
    for (const Case& c : cases) {
        auto text = MakeText(c.from.width(), c.from.height());
        text->SetPlaceholderSize(c.phW, c.phH);
        text->SetFontSize(12);
        text->SetGeometry(100, 50, c.to.width(), c.to.height(), 0);
        text->NotifyChanged();
        EXPECT_EQ(text->GetPlaceholderWidth(), c.wantW);
        EXPECT_EQ(text->GetPlaceholderHeight(), c.wantH);
        EXPECT_DOUBLE_EQ(text->GetFontSize(), 12);
    }
}

// The text reader takes alignment as the editor writes it (numbers) and as
// the catalogue and the edit state write it (names).
TEST_F(CProdTextTest, StateReadInEitherAlignmentFormAndWrittenBack)
{
    struct Case {
        const char* h;
        const char* v;
        int wantH, wantV;
    };
    // Names match in any case ("Right" gives 2), digits are taken as they are, and an empty or
    // unknown value falls back to 0.
    const Case cases[] = {{"center", "middle", 1, 1}, {"2", "2", 2, 2}, {"Right", "bottom", 2, 2}, {"", "x", 0, 0}};
    for (const Case& c : cases) {
        CXmlNode state("state");
        state.AddTextChild("name", "caption");
        state.AddTextChild("text", "Hi");
        state.AddTextChild("fontfamily", "Arial");
        state.AddTextChild("fontsize", "10.50");
        state.AddTextChild("fontcolor", "ff8000");
        state.AddTextChild("halign", c.h);
        state.AddTextChild("valign", c.v);
        // The fraction is dropped, not rounded: 40.75 is read as 40 and saved as "40".
        state.AddTextChild("phwidth", "40.75");
        state.AddTextChild("phheight", "20");
        auto text = MakeText(160, 80);
        text->LoadFromXml(&state);
        EXPECT_EQ(text->GetHAlign(), c.wantH) << c.h;
        EXPECT_EQ(text->GetVAlign(), c.wantV) << c.v;
        EXPECT_EQ(text->GetFontColor(), MakeColorRef(255, 128, 0));
        EXPECT_EQ(text->GetPlaceholderWidth(), 40);
        EXPECT_DOUBLE_EQ(text->GetFontSize(), 10.5);

        const auto saved = text->SaveToXml();
        std::vector<std::string> names;
        for (const auto& child : saved->Children())
            names.push_back(child->Name());
        // Pins the order of the elements too. Flags such as readonly and bold are written even
        // though the state that was read had none.
        EXPECT_EQ(names, (std::vector<std::string>{"name", "text", "readonly", "ignoreempty", "fontfamily",
                                                   "fontsize", "fontcolor", "bold", "italic", "underline",
                                                   "strikeout", "halign", "valign", "phwidth", "phheight"}));
        EXPECT_EQ(saved->GetChildText("fontcolor"), "ff8000");
        EXPECT_EQ(saved->GetChildText("fontsize"), "10.50");
        // Alignment is saved as a number whichever form was read, so "center" comes back as 1.
        EXPECT_EQ(saved->GetChildInt("halign"), c.wantH);
        EXPECT_EQ(saved->GetChildText("phwidth"), "40");
    }
}

TEST_F(CProdTextTest, ReadOnlyTextOpensNothingAndForwardsItsClick)
{
    int dialogs = 0;
    int menus = 0;
    CProdText::SetTextDialogHook([&](CProdText&, CProdTextFormat&, std::string&) { return ++dialogs, 1; });
    // Counts the menu and returns null, as if it were closed without a choice.
    SetProdMenuRunner([&](QMenu&, const QPoint&) -> QAction* { return ++menus, nullptr; });
    auto text = MakeText(200, 80);
    // This is what makes the text read-only here.
    text->SetSymbol(1);
    text->OnLButtonDblClk(0, 5, 5);
    text->OnRButtonDown(0, 5, 5);
    EXPECT_EQ(text->OnLButtonDown(0x0001u, 5, 6), 0);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(host.GetSelected(), nullptr);
    // Only the left button press is forwarded; the double click and the right button before it
    // leave no record. Its x is the control's 100 plus the local 5.
    ASSERT_EQ(host.clicks.size(), 1u);
    EXPECT_EQ(host.clicks[0].x, 105);

    // A writable one is selected and offers its menu.
    auto writable = MakeText(200, 80, 23002);
    writable->OnRButtonDown(0, 5, 5);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(host.GetSelected(), writable.get());
    // The fixture does not reset the menu runner, and this one refers to the local counter.
    SetProdMenuRunner({});
}

TEST_F(CProdTextTest, LookShowsTheTextOrTheEmptyBox)
{
    auto text = MakeText(200, 80);
    text->SetPlaceholderSize(50, 20);
    const QImage* empty = text->Render();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(qAlpha(empty->pixel(3, 3)), 255);   // the empty box
    text->SetFontSize(30);
    text->SetText("MMMM");
    const QImage* filled = text->Render();
    ASSERT_NE(filled, nullptr);
    // Counts pixels that are both mostly opaque and dark, so transparent ground and faint letter
    // edges do not pass for ink.
    int ink = 0;
    for (int y = 0; y < filled->height(); ++y)
        for (int x = 0; x < filled->width(); ++x)
            ink += qAlpha(filled->pixel(x, y)) > 128 && qGray(filled->pixel(x, y)) < 80 ? 1 : 0;
    EXPECT_GT(ink, 200);
    EXPECT_EQ(qAlpha(filled->pixel(198, 78)), 0);
    text->SetSymbol(1);
    text->SetText("");
    EXPECT_EQ(qAlpha(text->Render()->pixel(3, 3)), 0);   // a read-only empty text shows nothing
}

} // namespace
