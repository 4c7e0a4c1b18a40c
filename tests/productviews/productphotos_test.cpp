// A product's own photos in its folder, deleted and renamed there behind the
// program's back while the product is open: named at once, at Save and
// before the cart, and after the next start; a renamed one keeps its bytes
// under its own name and nothing stays behind.

#include "common/labappenv.h"
#include "controls/dlgmessagebox.h"
#include "core/shared/xmlfile.h"
#include "ordering/basket.h"
#include "productviewfixture.h"
#include "productviews/store/productfile.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace fw;
using fwtest::TestProductView;
using fwtest::ViewFixture;
using fwtest::WaitUntil;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FileNames(const fs::path& folder)
{
    std::unique_ptr<CXmlNode> product;
    std::vector<std::string> names;
    if (LoadProductFile(folder, false, product) != 0 || !product)
        return names;
    for (const CXmlNode* photo : product->CollectElements("spread/page/photo"))
        if (photo->GetChildInt("symbol") == 0)
            names.push_back(photo->GetChildText("filename"));
    return names;
}

// The question of that text and what it named, or "" when not asked.
std::string Named(const TestProductView& view, const std::string& body)
{
    for (size_t i = 0; i < view.asked.size(); ++i)
        if (view.asked[i] == body)
            return view.details[i];
    return {};
}

} // namespace

// The sample album (cover 000002, page 1 000001 and 000003, page 2 000006,
// 000004 and 000099) open on its first inner spread: one photo of another
// page deleted, one of the page on show renamed.
TEST(ProductPhotos, DeletedAndRenamedInTheFolderWhileOpenAreNamedAndNothingStaysBehind)
{
    ViewFixture f;
    const fs::path folder = f.CopySampleAlbum();
    fs::copy_file(folder / "000001.jpg", folder / "000099.jpg");
    TestProductView& view = f.OpenSaved(folder.string());
    ASSERT_TRUE(view.WaitForThumbnails());
    view.SelectSpread(1);
    view.show();
    const std::string beach = Bytes(folder / "000001.jpg");

    fs::remove(folder / "000006.jpg");
    fs::rename(folder / "000001.jpg", folder / "renamed.jpg");
    const std::string gone = "PRODUCTVIEW_PHOTOS_GONE_BODY";
    ASSERT_TRUE(WaitUntil([&] { return !Named(view, gone).empty(); }, 20000)) << "nothing named the photos";
    EXPECT_NE(Named(view, gone).find("field.jpg"), std::string::npos) << Named(view, gone);
    EXPECT_NE(Named(view, gone).find("beach.jpg"), std::string::npos) << Named(view, gone);
    // The renamed one is the product's file again, its bytes as they were.
    EXPECT_FALSE(fs::exists(folder / "renamed.jpg"));
    EXPECT_EQ(Bytes(folder / "000001.jpg"), beach);
    // Told once, not again at every look.
    QCoreApplication::processEvents();
    EXPECT_EQ(std::count(view.asked.begin(), view.asked.end(), gone), 1);

    // Save names what it could not keep; the renamed one is kept as it was.
    view.asked.clear();
    view.details.clear();
    view.SetModifiedState(2);
    ASSERT_TRUE(view.SaveProduct());
    const std::string atSave = Named(view, "PRODUCTVIEW_SAVE_PHOTOS_GONE_BODY");
    EXPECT_NE(atSave.find("field.jpg"), std::string::npos) << atSave;
    EXPECT_EQ(atSave.find("beach.jpg"), std::string::npos) << atSave;
    EXPECT_EQ(Bytes(folder / "000001.jpg"), beach) << "written again from memory";
    const std::vector<std::string> names = FileNames(folder);
    EXPECT_NE(std::find(names.begin(), names.end(), "000001.jpg"), names.end());
    EXPECT_FALSE(fs::exists(folder / "renamed.jpg"));

    // Into the cart asks first; No keeps it out.
    view.asked.clear();
    view.details.clear();
    view.checkBeforeOrder = 1;
    view.answers = {IDNO};
    view.OnAddToCart();
    EXPECT_NE(Named(view, "PRODUCTVIEW_CART_PHOTOS_GONE_BODY").find("field.jpg"), std::string::npos);
    EXPECT_EQ(f.doc->GetBasket().Find(view.BasketKey()).GetQuantity(), 0);
    EXPECT_TRUE(view.pages.empty());

    // Opened again: the photo the product names but lacks is named once it shows.
    f.view.reset();
    TestProductView& again = f.OpenSaved(folder.string());
    ASSERT_TRUE(again.WaitForThumbnails());
    EXPECT_TRUE(again.asked.empty()) << "asked before it showed";
    again.show();
    ASSERT_TRUE(WaitUntil([&] { return !Named(again, gone).empty(); }, 20000));
    EXPECT_NE(Named(again, gone).find("field.jpg"), std::string::npos) << Named(again, gone);
}

// Changes given up at the question before leaving (Save? No): the copy a
// fill made in the product folder goes with them; the saved pictures stay.
TEST(ProductPhotos, ChangesGivenUpLeaveNoCopyInTheFolder)
{
    ViewFixture f;
    const fs::path folder = f.CopySampleAlbum();
    TestProductView& view = f.OpenSaved(folder.string());
    ASSERT_TRUE(view.WaitForThumbnails());
    // A fill's copy, as the worker numbers it.
    fs::copy_file(folder / "000002.jpg", folder / "000042.jpg");
    view.SetModifiedState(2);
    view.answers = {IDNO};
    EXPECT_EQ(view.QueryLeave(), 0);
    f.view.reset();
    EXPECT_FALSE(fs::exists(folder / "000042.jpg"));
    for (const std::string& name : FileNames(folder)) {
        if (name != "000099.jpg") {   // the sample lacks it on purpose
            EXPECT_TRUE(fs::exists(folder / name)) << name;
        }
    }
}
