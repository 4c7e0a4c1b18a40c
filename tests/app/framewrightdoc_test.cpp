/*
 * Tests the document object over its life: loading the catalogue and the product folders, recent
 * folders, basket and order, render job, customer data, and the records of imported, paid and
 * delivered orders. The fixture moves the data folder, the user folder and the profile into a
 * private folder, so files can be planted before a document loads and read back after it closes.
 * What has to survive a restart is carried on disk, so several tests destroy one document and make
 * another to stand for the next program start. Calls such as OnNewDocument must come first where a
 * test needs the catalogue or the order.
 */
#include "app/framewrightdoc.h"

#include "common/boxanswers.h"
#include "common/labcopy.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "app/appprofile.h"
#include "app/prefsdlg.h"
#include "app/secretstore.h"
#include "core/shared/xmlfile.h"
#include "controls/dlgmessagebox.h"
#include "delivery/orderrender.h"
#include "ordering/onlineorder.h"
#include "ordering/paidorder.h"
#include "productviews/dlgprodsave.h"
#include "productviews/store/savedproducts.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fwtest::TempDir;

// Points the profile and the application's folders into a private folder
// for one test, and puts them back afterwards.
class DocumentTest : public ::testing::Test {
protected:
    // The old folders are saved before they are replaced, because the application object is shared
    // with the other tests. Documents must be made after this point to see the private folders.
    void SetUp() override
    {
        fw::CFramewrightApp& app = fwtest::LabApp();
        m_savedData = app.m_strDataFolder;
        m_savedUser = app.m_strUserFolder;
        setenv("FW_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        // A copy: the document writes its update queue into the data folder.
        app.m_strDataFolder = fwtest::CopyLabData(m_dir.path()).string();
        app.m_strUserFolder = (m_dir / "user").string();
        fs::create_directories(app.m_strUserFolder);
    }
    void TearDown() override
    {
        fw::CFramewrightApp& app = fwtest::LabApp();
        app.m_strDataFolder = m_savedData;
        app.m_strUserFolder = m_savedUser;
        unsetenv("FW_CONFIG_DIR");
    }

    // Creates the folder if needed and returns its path, so a test can name a folder that really
    // exists.
    fs::path Folder(const std::string& name)
    {
        fs::create_directories(m_dir / name);
        return m_dir / name;
    }

    // GoogleTest makes a new fixture object for each test, so no test sees another's folder.
    // TearDown runs before the members are destroyed, so the application no longer points here
    // when this goes.
    TempDir m_dir;
    std::string m_savedData, m_savedUser;
};

TEST_F(DocumentTest, NewDocumentMakesTheProductTreeAndLoadsTheCatalogue)
{
    fw::CFramewrightDoc doc(fwtest::LabApp());
    // The document registers itself as the current one on construction, before anything is loaded.
    EXPECT_EQ(fw::GetFramewrightDoc(), &doc);
    ASSERT_TRUE(doc.OnNewDocument());

    const fs::path products = m_dir / "user" / "Products";
    EXPECT_EQ(doc.GetProductsFolder(), products.string());
    for (const char* kind : {"Prints", "Album", "Calendar", "Basic", "Agenda", "Card", "Collage", "Gift"})
        EXPECT_TRUE(fs::is_directory(products / kind)) << kind;
    EXPECT_GT(doc.GetProdDef().Get()->GetProductTypeCount(), 0);
    EXPECT_GT(doc.GetSymbolLib().Get()->GetCategoryCount(), 0);
    EXPECT_GT(doc.GetEffectLib().Get()->GetCategoryCount(), 0);
    EXPECT_TRUE(doc.GetBasket().Products().empty());

    // Type numbers start at 1 in the order of the folder names above, so 2 is Album. 0 and 9 lie
    // outside the eight kinds and give an empty string.
    EXPECT_EQ(doc.GetProductTypeFolder(2), (products / "Album").string());
    EXPECT_EQ(doc.GetProductTypeFolder(0), "");
    EXPECT_EQ(doc.GetProductTypeFolder(9), "");
}

TEST_F(DocumentTest, CreateProductFolderTakesTheNextNumber)
{
    fw::CFramewrightDoc doc(fwtest::LabApp());
    doc.OnNewDocument();
    const fs::path album = doc.GetProductTypeFolder(2);

    // An empty kind folder starts the numbering at 1, padded to six digits.
    EXPECT_EQ(doc.CreateProductFolder(2), (album / "000001").string());
    // Of these names only 000007 is a number throughout, and 000099 below is a file, not a folder.
    // The highest product is therefore 7 and the next folder 000008; counting 12ab34 as 12 or
    // taking the file would give another number.
    for (const char* name : {"000007", "12ab34", "abc"})
        fs::create_directories(album / name);
    fwtest::WriteFileBytes(album / "000099", "a file, not a product");
    const std::string made = doc.CreateProductFolder(2);
    EXPECT_EQ(made, (album / "000008").string());
    EXPECT_TRUE(fs::is_directory(made));

    // Prints live in the kind folder itself.
    EXPECT_EQ(doc.CreateProductFolder(1), doc.GetProductTypeFolder(1));
    EXPECT_EQ(doc.CreateProductFolder(9), "");
}

TEST_F(DocumentTest, CreateProductFolderReportsAFolderThatCannotBeMade)
{
    fw::CFramewrightDoc doc(fwtest::LabApp());
    doc.OnNewDocument();
    const fs::path card = doc.GetProductTypeFolder(6);
    // Replacing the kind folder by a file of the same name makes creating anything under it fail.
    // The caller learns of it through the empty string.
    fs::remove_all(card);
    fwtest::WriteFileBytes(card, "in the way");
    EXPECT_EQ(doc.CreateProductFolder(6), "");
}

TEST_F(DocumentTest, RecentFoldersComeFromTheProfileWithoutVanishedOnes)
{
    fw::ProfileStore profile = fw::GetAppProfile();
    const std::string a = Folder("A").string(), c = Folder("C").string();
    profile.SetString("RecentFolders", "mru0", a);
    profile.SetString("RecentFolders", "mru1", (m_dir / "B-is-gone").string());
    // Slot 5 is filled while 2 to 4 are missing, so reading must not stop at the first gap. The
    // vanished folder in slot 1 is dropped and the list closes up to A, C.
    profile.SetString("RecentFolders", "mru5", c);

    fw::CFramewrightDoc doc(fwtest::LabApp());
    doc.OnNewDocument();
    EXPECT_EQ(std::vector<std::string>(doc.GetRecentFolders().begin(), doc.GetRecentFolders().end()),
              (std::vector<std::string>{a, c}));

    // Opening a file puts its folder first.
    const std::string d = Folder("D").string();
    fw::CFramewrightDoc opened(fwtest::LabApp());
    // The picture itself does not exist; the folder is taken from the path alone.
    opened.OnOpenDocument(d + "/picture.jpg");
    EXPECT_EQ(opened.GetRecentFolders().front(), d);
    EXPECT_EQ(opened.GetOpenedPath(), d + "/picture.jpg");
}

TEST_F(DocumentTest, RecentFoldersKeepTenWithoutDuplicates)
{
    fw::CFramewrightDoc doc(fwtest::LabApp());
    // Eleven folders, /f0 to /f10, go in newest first. The list holds ten, so /f0 falls off the
    // end and /f1 becomes the last.
    for (int i = 0; i < 11; ++i)
        doc.AddRecentFolder("/f" + std::to_string(i));
    ASSERT_EQ(doc.GetRecentFolders().size(), 10u);
    EXPECT_EQ(doc.GetRecentFolders().front(), "/f10");
    EXPECT_EQ(doc.GetRecentFolders().back(), "/f1");

    // Already in the list, so it moves to the front and the size stays at ten; nothing else is
    // pushed out.
    doc.AddRecentFolder("/f5");
    EXPECT_EQ(doc.GetRecentFolders().size(), 10u);
    EXPECT_EQ(doc.GetRecentFolders().front(), "/f5");
    EXPECT_EQ(std::count(doc.GetRecentFolders().begin(), doc.GetRecentFolders().end(), "/f5"), 1);
}

// What a render job saw while the document stopped it. The document owns
// and deletes the job, so the record lives outside it.
struct JobRecord {
    bool cancelled = false, joined = false, joinedAfterCancel = false;
    bool folderAtCancel = false, folderAtJoin = false;
};

// Notes, at the cancel and at the join, whether the order folder still exists, which is how the
// test sees the order of the document's steps.
class RecordingJob : public fw::IRenderJob {
public:
    RecordingJob(JobRecord& record, fs::path orderFolder) : m_record(record), m_folder(std::move(orderFolder)) {}
    void RequestCancel() override
    {
        m_record.cancelled = true;
        m_record.folderAtCancel = fs::exists(m_folder);
    }
    // Reports unfinished until it is joined, so the document cannot skip the cancel and the join
    // on the grounds that the job is done already.
    bool IsFinished() const override { return m_record.joined; }
    void Join() override
    {
        m_record.joinedAfterCancel = m_record.cancelled;
        m_record.folderAtJoin = fs::exists(m_folder);
        m_record.joined = true;
    }

private:
    JobRecord& m_record;
    fs::path m_folder;
};

TEST_F(DocumentTest, ClosingStopsTheRenderJobBeforeTheOrderFolderGoes)
{
    const fs::path order = Folder("order");
    fwtest::WriteFileBytes(order / "page1.jpg", "jpeg");

    fw::CFramewrightDoc doc(fwtest::LabApp());
    doc.OnNewDocument();
    // Added last, /p1 is the newest and goes to slot mru0 when the document closes; /p3 ends up in
    // mru2.
    for (const char* f : {"/p3", "/p2", "/p1"})
        doc.AddRecentFolder(f);
    JobRecord record;
    doc.SetRenderJob(std::make_unique<RecordingJob>(record, order));
    // Names the folder that closing has to delete, the same one the job watches.
    doc.m_strOrderTempFolder = order.string();
    EXPECT_TRUE(doc.IsRenderJobRunning());
    EXPECT_FALSE(doc.IsRenderJobFinished());

    // Expected order: cancel, join, then delete the folder. A folder removed earlier could still
    // be written to by the running job.
    doc.OnCloseDocument();
    EXPECT_TRUE(record.joined);
    EXPECT_TRUE(record.joinedAfterCancel);
    EXPECT_TRUE(record.folderAtCancel);
    EXPECT_TRUE(record.folderAtJoin);
    EXPECT_FALSE(fs::exists(order));
    EXPECT_TRUE(doc.m_strOrderTempFolder.empty());
    EXPECT_FALSE(doc.IsRenderJobRunning());

    const fw::ProfileStore profile = fw::GetAppProfile();
    EXPECT_EQ(profile.GetString("RecentFolders", "mru0"), "/p1");
    EXPECT_EQ(profile.GetString("RecentFolders", "mru2"), "/p3");
    // Slots beyond the three folders are written as empty strings. FindString tells that from a
    // slot that was not written at all, so entries of an earlier, longer list cannot come back.
    EXPECT_EQ(profile.FindString("RecentFolders", "mru3"), std::optional<std::string>(""));
    EXPECT_EQ(profile.FindString("RecentFolders", "mru9"), std::optional<std::string>(""));
}

TEST_F(DocumentTest, DestroyingTheDocumentStopsItsRenderJob)
{
    // Declared outside the block because the document deletes the job at its end, and the checks
    // follow after that.
    JobRecord record;
    {
        fw::CFramewrightDoc doc(fwtest::LabApp());
        doc.SetRenderJob(std::make_unique<RecordingJob>(record, m_dir / "none"));
    }
    EXPECT_TRUE(record.joined);
    EXPECT_TRUE(record.joinedAfterCancel);
    EXPECT_EQ(fw::GetFramewrightDoc(), nullptr);
}

// A job stuck in a page: closing looks eleven times, then leaves it behind
// and goes on.
TEST_F(DocumentTest, ClosingLeavesARenderJobThatDoesNotStopBehind)
{
    // Held by the test rather than the job, so it can still be read once the document has let the
    // job go.
    struct Stuck {
        int looks = 0;
        bool abandoned = false, cancelled = false;
    } stuck;
    struct StuckJob : fw::IRenderJob {
        explicit StuckJob(Stuck& s) : s(s) {}
        void RequestCancel() override { s.cancelled = true; }
        bool IsFinished() const override { return false; }
        // Waiting without a limit on this job would hang the program, so reaching this call fails
        // the test.
        void Join() override { ADD_FAILURE() << "waited without a limit"; }
        // Ignores the time it is given and returns at once; the count therefore shows how often
        // the document asked, not how long it waited.
        bool JoinFor(std::chrono::milliseconds) override
        {
            ++s.looks;
            return false;
        }
        void Abandon() override { s.abandoned = true; }
        Stuck& s;
    };
    const fs::path order = Folder("order");
    fw::CFramewrightDoc doc(fwtest::LabApp());
    doc.OnNewDocument();
    // Shortens the pause between looks so that the whole give-up sequence takes milliseconds.
    doc.SetRenderJobPollInterval(std::chrono::milliseconds(1));
    doc.SetRenderJob(std::make_unique<StuckJob>(stuck));
    doc.m_strOrderTempFolder = order.string();

    doc.OnCloseDocument();
    EXPECT_TRUE(stuck.cancelled);
    EXPECT_TRUE(stuck.abandoned);
    EXPECT_EQ(stuck.looks, 11);
    EXPECT_FALSE(doc.IsRenderJobRunning());
    // The order folder is removed even though the job was left behind.
    EXPECT_FALSE(fs::exists(order));
}

} // namespace

TEST_F(DocumentTest, BasketComesFromTheProductsFolderAndTheOrderIsBuiltFromIt)
{
    const fs::path products = m_dir / "user" / "Products";
    const fs::path album = products / "Album" / "000001";
    fs::create_directories(album.parent_path());
    // Copied before the document is made, because the basket entry below names this folder as the
    // place of its product.
    fs::copy(fwtest::LabFolder() / "Products" / "Album" / "000001", album, fs::copy_options::recursive);
    // The first product matches the catalogue and the copied folder. The second has an unknown
    // code, a classification outside the known kinds and no path, so loading has to leave it out.
    const std::string basket =
        "<basket><actioncode>SPRING</actioncode>"
        "<product><productcode>ALB-A4</productcode><classification>2</classification><productid>1</productid>"
        "<path>" + album.string() + "</path><constellation>1</constellation><quantity>2</quantity>"
        "<productguid>album-1</productguid></product>"
        "<product><productcode>GONE</productcode><classification>9</classification>"
        "<constellation>0</constellation><productguid>gone-1</productguid></product></basket>";
    fwtest::WriteFileBytes(products / "basket.dat", basket);
    fw::ProfileStore profile = fw::GetAppProfile();
    // Comes back as the AccountID of the order document.
    profile.SetString("Customer", "customerid", "C-17");

    fw::CFramewrightDoc doc(fwtest::LabApp());
    EXPECT_FALSE(doc.SetOrderNumbers({"1"}));   // no order document yet
    doc.OnNewDocument();
    // One product of two is kept, and the basket remembers that it dropped something.
    ASSERT_EQ(doc.GetBasket().Products().size(), 1u);
    EXPECT_TRUE(doc.GetBasket().HasLeftOutProducts());

    const fw::CBasketProduct& product = *doc.GetBasket().Products().begin();
    const fw::CProdDefType* type = nullptr;
    // The type found is a plain pointer into a catalogue; holding the catalogue beside it keeps
    // the pointer valid if the content is loaded again.
    std::shared_ptr<const fw::CProdDef> catalogue;
    ASSERT_EQ(doc.FindBasketProductType(product, type, catalogue), 0);
    EXPECT_EQ(type->m_productCode.m_value, "ALB-A4");
    fw::CProdDefType copy;
    // The other way to the same type: the caller gets a copy of its own and needs no catalogue to
    // keep it valid.
    EXPECT_EQ(doc.GetBasketProductType(product, copy), 0);
    EXPECT_EQ(copy.m_webProdCode.m_value, "WEB-ALB-A4");
    EXPECT_EQ(doc.MakeImageFileName(product, 3), "2_ALB-A4_1_3.jpg");

    ASSERT_TRUE(doc.BuildOrderXml());
    const std::string text = doc.GetOrderXmlText();
    EXPECT_NE(text.find("<AccountID>C-17</AccountID>"), std::string::npos);
    EXPECT_NE(text.find("<Promocode>SPRING</Promocode>"), std::string::npos);
    // The order carries the product's web code from the catalogue, not the ALB-A4 that the basket
    // stores.
    EXPECT_NE(text.find("<ProductCode>WEB-ALB-A4</ProductCode>"), std::string::npos);
    // The same call failed before loading; it succeeds now that an order document exists to take
    // the number.
    EXPECT_TRUE(doc.SetOrderNumbers({"4711"}));
    std::vector<std::string> numbers;
    doc.GetOrderNumbers(numbers);
    EXPECT_EQ(numbers, std::vector<std::string> {"4711"});
    doc.SetHasCdWriter("1");
    EXPECT_NE(doc.GetOrderXmlText().find("<Hascdwriter>1</Hascdwriter>"), std::string::npos);
    fw::OrderImageMap images;
    // The keys are the given folder joined with each image's target file name, so they can serve
    // directly as paths.
    doc.GetOrderImagesInFolder("/orders/9", images);
    ASSERT_FALSE(images.empty());
    for (const auto& [key, image] : images)
        EXPECT_EQ(key, "/orders/9/" + image.m_strTargetFile);

    // Closing writes the cleaned basket.
    doc.OnCloseDocument();
    const std::string saved = fwtest::ReadFileBytes(products / "basket.dat");
    EXPECT_NE(saved.find("<productguid>album-1</productguid>"), std::string::npos);
    EXPECT_EQ(saved.find("GONE"), std::string::npos);
}

TEST_F(DocumentTest, CustomerReadsTheProfileAndTheKeyring)
{
    // A store in memory takes the keyring's place. It is a local object, so the global pointer is
    // reset at the end of the test, before the store is gone.
    fw::CMemorySecretStore secrets;
    fw::SetSecretStore(&secrets);
    fw::ProfileStore profile = fw::GetAppProfile();
    profile.SetString("Prefs", "username", "anna");
    profile.SetString("Prefs", "password", "from an old profile");   // never read
    fw::CFramewrightDoc doc(fwtest::LabApp());
    EXPECT_EQ(doc.GetCustomer().username(), "anna");
    EXPECT_EQ(doc.GetCustomer().password(), "");
    std::string error;
    // The customer object shows the new password at once, without a reload: it is read from the
    // store when asked for.
    ASSERT_EQ(secrets.StoreSecret(fw::kLoginPasswordSecret, "s3cret", error), 0);
    EXPECT_EQ(doc.GetCustomer().password(), "s3cret");
    // An unreachable keyring reads as an empty password, although the secret is still held.
    secrets.m_bAvailable = false;
    EXPECT_EQ(doc.GetCustomer().password(), "");
    fw::SetSecretStore(nullptr);
}

TEST_F(DocumentTest, PagesObjectsFollowTheCatalogue)
{
    fw::CFramewrightDoc doc(fwtest::LabApp());
    doc.OnNewDocument();
    const int types = doc.GetProdDef().Get()->GetProductTypeCount();
    EXPECT_EQ(doc.GetProductDefinitions().numProductTypes(), types);
    for (const char* property : {"customer", "shoppingCart", "currentProduct", "productDefinitions", "upload",
                                 "priceList", "savedProducts"})
        EXPECT_NE(doc.GetPageObject(property), nullptr) << property;
    // The saved products are an empty list until the product views bring theirs.
    fw::CScriptValue albums;
    // The dispatcher hands its result to the callback instead of returning it, so the value is
    // caught by reference.
    fw::CScriptDispatcher::Call(*doc.GetPageObject("savedProducts"), "numAlbums", fw::ScriptKind::PropertyGet, {},
                                [&albums](fw::CScriptValue v) { albums = v; });
    EXPECT_EQ(albums, fw::CScriptValue(int32_t {0}));
    // Property names are matched with their case: shoppingCart is known, ShoppingCart is not.
    EXPECT_EQ(doc.GetPageObject("ShoppingCart"), nullptr);
    // Pins the size of the interface that scripts see; a member added or removed must change this
    // number too.
    EXPECT_EQ(doc.GetPageObject("shoppingCart")->GetScriptMembers().size(), 23u);

    // A handle the page keeps survives a reload of the content.
    auto first = doc.GetProductDefinitions().getProductType(0);
    ASSERT_TRUE(first);
    doc.LoadProductContent();
    EXPECT_EQ(doc.GetProductDefinitions().numProductTypes(), types);
    EXPECT_FALSE(first->productcode().empty());

    // No product view: the page variable tells the classification.
    fwtest::LabApp().SetSetting("product_classification", "6");
    EXPECT_EQ(doc.GetCurrentProduct().classification(), 6);
    EXPECT_EQ(doc.GetCurrentProduct().saveStatus(), 1);
    fwtest::LabApp().ClearSettings();
}

TEST_F(DocumentTest, ACatalogueReadAheadStandsForTheNextLoadFromTheSamePlaceOnly)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    {
        // Never taken: the document waits for the read before it goes.
        fw::CFramewrightDoc doc(app);
        doc.ReadCatalogueAhead();
    }
    fw::CFramewrightDoc doc(app);
    doc.ReadCatalogueAhead();
    ASSERT_TRUE(doc.OnNewDocument());
    // Keeps the first catalogue alive across the reload below, so that its type count can still be
    // compared at the end.
    const auto catalogue = doc.GetProdDef().Get();
    EXPECT_GT(catalogue->GetProductTypeCount(), 0);
    EXPECT_EQ(doc.GetProductDefinitions().numProductTypes(), catalogue->GetProductTypeCount());
    EXPECT_EQ(catalogue->Folders().data, fs::path(app.m_strDataFolder));

    // The data folder changed between the read and the load: the load reads
    // the new one.
    doc.ReadCatalogueAhead();
    // The new copy has the same content in another place. The type count is thus the same, and
    // only the recorded data folder tells which catalogue was taken.
    app.m_strDataFolder = fwtest::CopyLabData(m_dir / "moved").string();
    doc.LoadProductContent();
    EXPECT_EQ(doc.GetProdDef().Get()->Folders().data, fs::path(app.m_strDataFolder));
    EXPECT_EQ(doc.GetProdDef().Get()->GetProductTypeCount(), catalogue->GetProductTypeCount());
}

TEST_F(DocumentTest, TheAccountKeepsItsPasswordInTheKeyring)
{
    fw::CMemorySecretStore secrets;
    fw::SetSecretStore(&secrets);
    fw::ProfileStore profile = fw::GetAppProfile();
    // Passwords in clear, as an older profile may hold them, under both sections. After the
    // account is stored neither value may be left in the profile.
    profile.SetString("Prefs", "password", "in clear");
    profile.SetString("Customer", "Password", "in clear too");
    fw::CFramewrightDoc doc(fwtest::LabApp());
    fw::IOnlineOrderDocument& online = doc.GetOnlineOrderDocument();
    online.ClearCustomerValues();
    online.SetCustomerValue("Email", "anna@example.com");
    online.StoreLogin("anna@example.com", "n3w");

    // Opened again, to look at what the document wrote rather than at the values set above.
    profile = fw::GetAppProfile();
    EXPECT_EQ(profile.GetString("Customer", "Email", ""), "anna@example.com");
    EXPECT_EQ(profile.GetString("Prefs", "username", ""), "anna@example.com");
    EXPECT_FALSE(profile.FindValue("Prefs", "password"));
    EXPECT_FALSE(profile.FindValue("Customer", "Password"));
    EXPECT_EQ(secrets.m_secrets[fw::kLoginPasswordSecret], "n3w");
    EXPECT_EQ(doc.GetCustomer().password(), "n3w");
    EXPECT_EQ(doc.GetCustomerValues().at("Email"), "anna@example.com");

    // An account without a password removes the stored one.
    online.StoreLogin("", "");
    // Storing an empty password deletes the secret instead of keeping an empty one, so the count
    // is 0.
    EXPECT_EQ(secrets.m_secrets.count(fw::kLoginPasswordSecret), 0u);
    // The fallback "x" tells a user name stored as empty from one that is missing.
    EXPECT_EQ(fw::GetAppProfile().GetString("Prefs", "username", "x"), "");

    // The finalize request goes to the address of the order's answer.
    doc.GetOnlineOrderState().finalizeUrl = "http://127.0.0.1/finalize?session=S";
    const fw::COnlineRequest request = doc.MakeOnlineRequest(fw::STATE_FINALIZE, {});
    EXPECT_EQ(request.url, "http://127.0.0.1/finalize?session=S");
    fw::SetSecretStore(nullptr);
}

// The order folder a render of a stopped run left is deleted at the next
// start, by the profile's note; a note naming anything else than an order
// folder in the temporary folder deletes nothing.
TEST_F(DocumentTest, AStartDeletesTheOrderFolderOfARenderCutShort)
{
    // Made the program's temporary folder through the environment, so that the cases can place
    // folders directly in it, beside it and deeper.
    const fs::path temp = Folder("tmp");
    setenv("FW_TEMP_DIR", temp.c_str(), 1);
    struct Case {
        const char* name;
        fs::path folder;
        bool deleted;
    };
    // The folder must lie directly in the temporary folder and carry the order folder's name. The
    // second case has the name in the wrong place, the third the place with a wrong name, and the
    // fourth the right name one level too deep.
    const Case cases[] = {
        {"the render's folder", temp / "MVCD-a1b2c3", true},
        {"outside the temporary folder", m_dir / "elsewhere" / "MVCD-a1b2c3", false},
        {"no order folder", temp / "photos", false},
        {"under an order folder", temp / "MVCD-a1b2c3" / "MVCD-inner", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.folder);
        fwtest::WriteFileBytes(c.folder / "000001.jpg", "jpeg");
        // The note has to be in the profile before the document starts, as the start is what acts
        // on it.
        fw::GetAppProfile().SetString("Order", "RenderFolder", c.folder.string());
        {
            fw::CFramewrightDoc doc(fwtest::LabApp());
            ASSERT_TRUE(doc.OnNewDocument());
        }
        EXPECT_EQ(fs::exists(c.folder), !c.deleted);
        // Clears what the first and the fourth case leave under the same name, so that no case
        // starts with another's files.
        fs::remove_all(temp / "MVCD-a1b2c3");
    }
    unsetenv("FW_TEMP_DIR");
}

// A paid order's folder on a stick is emptied for a new copy only when it
// is this order's own: a cut copy by the mark written before its first
// picture, a whole one by the numbers of its order file. A cut copy of
// another order (no order file yet) and an order the lab gave no number
// stay as they are.
TEST_F(DocumentTest, APaidOrdersFolderOnAStickIsEmptiedOnlyWhenItIsItsOwn)
{
    const std::string ours = "<XmlZivOrder><OrderNumber>N1</OrderNumber></XmlZivOrder>";
    const std::string theirs = "<XmlZivOrder><OrderNumber>N9</OrderNumber></XmlZivOrder>";
    const std::string none = "<XmlZivOrder><OrderNumber/></XmlZivOrder>";
    const std::string id = "0123456789abcdef0123456789abcdef";
    // OwnMark is written by the document itself; OtherMark is a file of the same name holding a
    // different id, to show that a mark's mere presence proves nothing.
    enum Mark { NoMark, OwnMark, OtherMark };
    struct Case {
        const char* name;
        bool paid;
        std::vector<std::string> numbers;
        Mark mark;
        std::optional<std::string> orderFile;
        bool scrambled, subfolder, emptied;
    };
    // Either proof is enough on its own: the mark works without an order number, and matching
    // numbers work without a mark, scrambled or not. Two empty numbers do not count as a match. A
    // folder inside blocks the emptying even with the right mark, and without a paid order nothing
    // is emptied at all.
    const Case cases[] = {
        {"this order's cut copy", true, {"N1"}, OwnMark, std::nullopt, false, false, true},
        {"this order's cut copy, no number", true, {}, OwnMark, std::nullopt, false, false, true},
        {"this order's whole copy", true, {"N1"}, NoMark, ours, false, false, true},
        {"this order's whole copy, scrambled", true, {"N1"}, NoMark, ours, true, false, true},
        {"another order's cut copy", true, {"N1"}, NoMark, std::nullopt, false, false, false},
        {"another order's cut copy, marked", true, {"N1"}, OtherMark, std::nullopt, false, false, false},
        {"another order's whole copy", true, {"N1"}, NoMark, theirs, false, false, false},
        {"another order's whole copy, scrambled", true, {"N1"}, NoMark, theirs, true, false, false},
        {"an order without a number, this one without one", true, {}, NoMark, none, false, false, false},
        {"a folder inside", true, {"N1"}, OwnMark, std::nullopt, false, true, false},
        {"no paid order", false, {"N1"}, NoMark, ours, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path stick = m_dir / "stick" / "ZivOrder";
        fs::remove_all(stick);
        fs::create_directories(stick);
        fw::CFramewrightDoc doc(fwtest::LabApp());
        doc.OnNewDocument();
        fw::COnlineOrderState& state = doc.GetOnlineOrderState();
        state.paidMethod = fw::kOrderMethodUsb;
        state.paidOrderNumbers = c.numbers;
        // Set before the mark is written, since the id is what tells this order from another.
        state.importId = id;
        // The mark is written as the stick is chosen, before any picture.
        if (c.mark == OwnMark) {
            ASSERT_TRUE(doc.MarkPaidOrderFolder(stick.string()));
        }
        if (c.mark == OtherMark)
            fwtest::WriteFileBytes(stick / fw::kPaidOrderMarkFile, "fedcba9876543210fedcba9876543210\n");
        fwtest::WriteFileBytes(stick / "000001.jpg", "jpeg");
        if (c.orderFile)
            fwtest::WriteFileBytes(stick / fw::kOrderFileName,
                                   c.scrambled ? fw::ScrambleText(*c.orderFile) : *c.orderFile);
        if (c.subfolder)
            fs::create_directories(stick / "more");
        // Drops the paid order from the state after the files are in place, so the refusal comes
        // from the state and not from the files, whose number would match.
        if (!c.paid)
            fw::COnlineOrder::ForgetPaidOrder(state);
        // The return value and the picture on disk must agree; a refusal leaves the picture alone.
        EXPECT_EQ(doc.EmptyPaidOrderFolder(stick.string()), c.emptied);
        EXPECT_EQ(fs::exists(stick / "000001.jpg"), !c.emptied);
        // Emptying removes the contents and keeps the folder itself, in every case.
        EXPECT_TRUE(fs::is_directory(stick));
    }
}

// A delivered order's record goes with its lines in the cart, and a start
// ends the step wherever a stop cut it: the record marked delivered while
// the cart still holds the order, or already written without it. What the
// customer put into the cart beside the order stays.
TEST_F(DocumentTest, ADeliveredOrdersRecordGoesWithItsLinesInTheCart)
{
    // The values name how far the step got. AfterTheStep leaves the disk as the finished step did,
    // BeforeTheCartIsWritten has the delivered record and the old cart, and BeforeTheRecordGoes
    // has the delivered record with the new cart.
    enum class Stop { AfterTheStep, BeforeTheCartIsWritten, BeforeTheRecordGoes };
    struct Case {
        const char* name;
        Stop stop;
        int method;
        // Whether the next start shows a message: it does when it finds a delivered record, which
        // the finished step has already removed.
        bool told;
    };
    const Case cases[] = {
        {"the whole step", Stop::AfterTheStep, fw::kOrderMethodUsb, false},
        {"stopped before the cart is written", Stop::BeforeTheCartIsWritten, fw::kOrderMethodUsb, true},
        {"stopped before the record goes", Stop::BeforeTheRecordGoes, fw::kOrderMethodDisc, true},
        {"stopped before the cart is written, upload", Stop::BeforeTheCartIsWritten, fw::kOrderMethodUpload, true},
    };
    const fs::path user = fwtest::LabApp().m_strUserFolder;
    const fs::path products = user / "Products";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(user);
        // Fills the wiped user folder with a customer whose cart holds an album and a card, which
        // the searches below rely on.
        ASSERT_TRUE(fwtest::SeedLabCustomer(user));
        std::string paidRecord, paidBasket;
        std::string besideGuid, deliveredGuid;
        {
            // The order is made of the album; the card comes in beside it.
            fw::CFramewrightDoc doc(fwtest::LabApp());
            ASSERT_TRUE(doc.OnNewDocument());
            fw::CBasket& basket = doc.GetBasket();
            const auto card = std::find_if(basket.Products().begin(), basket.Products().end(),
                                           [](const fw::CBasketProduct& p) { return p.m_nClassification == 6; });
            ASSERT_NE(card, basket.Products().end());
            // A copy, because removing the card from the basket ends the element the iterator
            // points to, and the card is put back later.
            const fw::CBasketProduct beside = *card;
            besideGuid = beside.m_strProductGuid;
            // Taken out before the order is kept, so that the order consists of the album alone;
            // the card returns after the payment and counts as bought beside it.
            basket.Remove(beside);
            const auto album = std::find_if(basket.Products().begin(), basket.Products().end(),
                                            [](const fw::CBasketProduct& p) { return p.m_nClassification == 2; });
            ASSERT_NE(album, basket.Products().end());
            deliveredGuid = album->m_strProductGuid;
            fw::COnlineOrderState& state = doc.GetOnlineOrderState();
            state.importId = "0123456789abcdef0123456789abcdef";
            ASSERT_TRUE(doc.KeepImportedOrder());
            state.paidMethod = c.method;
            state.paidOrderNumbers = {"N1", "N2"};
            doc.KeepPaidOrder();
            basket.Put(beside);
            ASSERT_EQ(basket.Save(), 0);
            // Both files are captured after the payment and before the delivery. Writing them back
            // later rebuilds the disk as a stop in the middle would have left it.
            ASSERT_TRUE(fw::ReadFileBytes(products / fw::kPaidOrderFile, paidRecord));
            ASSERT_TRUE(fw::ReadFileBytes(basket.GetFilePath(), paidBasket));
            // The render's folder: a stick's copy is whole, so it goes; a
            // disc's or the service's order is no business of this step.
            const fs::path rendered = user / "order-render";
            fs::create_directories(rendered);
            ASSERT_TRUE(fwtest::WriteFileBytes(rendered / "page1.jpg", "jpeg"));
            doc.m_strOrderTempFolder = rendered.string();

            // Ends the order in one call: the paid record, the album's line in the cart and, for a
            // stick, the rendered pictures go.
            doc.OnOrderDelivered();
            EXPECT_EQ(fs::exists(rendered / "page1.jpg"), c.method != fw::kOrderMethodUsb);
            EXPECT_FALSE(doc.HasPaidOrder());
            ASSERT_EQ(basket.Products().size(), 1u);
            EXPECT_EQ(basket.Products().begin()->m_strProductGuid, besideGuid);
            // The cart the pages see must follow the basket, not keep the count from before the
            // delivery.
            EXPECT_EQ(doc.GetShoppingCart().getNumItems(), 1);
            EXPECT_FALSE(fs::exists(products / fw::kPaidOrderFile));
            EXPECT_FALSE(fs::exists(products / fw::kDeliveredPaidOrderFile));
        }
        // The disk as the stop left it.
        if (c.stop != Stop::AfterTheStep)
            fwtest::WriteFileBytes(products / fw::kDeliveredPaidOrderFile, paidRecord);
        if (c.stop == Stop::BeforeTheCartIsWritten)
            fwtest::WriteFileBytes(products / "basket.dat", paidBasket);

        // Made before the document, so that it is ready when the start brings up its message.
        fwtest::BoxAnswers answers;
        fw::CFramewrightDoc doc(fwtest::LabApp());
        ASSERT_TRUE(doc.OnNewDocument());
        EXPECT_FALSE(doc.HasPaidOrder());
        EXPECT_FALSE(doc.HasImportedOrder());
        ASSERT_EQ(doc.GetBasket().Products().size(), 1u);
        EXPECT_EQ(doc.GetBasket().Products().begin()->m_strProductGuid, besideGuid);
        EXPECT_FALSE(fs::exists(products / fw::kPaidOrderFile));
        EXPECT_FALSE(fs::exists(products / fw::kDeliveredPaidOrderFile));
        std::string saved;
        // Read from the file, because the start must also have written the cleaned cart and not
        // only corrected it in memory.
        ASSERT_TRUE(fw::ReadFileBytes(products / "basket.dat", saved));
        EXPECT_EQ(saved.find(deliveredGuid), std::string::npos);
        EXPECT_NE(saved.find(besideGuid), std::string::npos);
        // The start names the order it found delivered.
        QString told = QString::fromStdString(fwtest::LabApp().GetText(
            c.method == fw::kOrderMethodUpload ? "ORDER_MSGBOX_HANDED_OVER_AT_START"
                                               : "ORDER_MSGBOX_DELIVERED_AT_START"));
        // Both order numbers appear in the one message, joined by a comma and a space.
        told.replace(QStringLiteral("%s"), QStringLiteral("N1, N2"));
        const auto shown = [&] {
            return std::any_of(answers.boxes.begin(), answers.boxes.end(),
                               [&](const fwtest::BoxAnswers::Box& box) { return box.body == told; });
        };
        // The box comes up through the event loop after the start. Where one is expected there are
        // up to 500 rounds, ending as soon as it is seen; where none may come, ten rounds give it
        // a chance to appear wrongly.
        for (int i = 0; i < (c.told ? 500 : 10) && !shown(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            answers.Poll();
        }
        // Gathered for the failure message alone, to show which boxes came instead.
        std::string bodies;
        for (const fwtest::BoxAnswers::Box& box : answers.boxes)
            bodies += box.body.toStdString() + "\n";
        EXPECT_EQ(shown(), c.told) << bodies;
    }
}

namespace {

// The save dialog's questions are noted and answered Yes.
class NotingSaveDlg : public fw::CDlgProdSave {
public:
    std::vector<std::string> asked;

protected:
    // Replaces the real message box, so the dialog runs without a user. Because the answer is Yes,
    // a save that still does not happen was refused by the dialog and not declined here.
    int Ask(const fw::CMessageBoxParams& params) override
    {
        asked.push_back(params.body);
        return 6;
    }
};

} // namespace

// From the import on, the products of the order stay as the lab may have
// charged them, as a paid order's do, also after a start; once the order is
// delivered they are the customer's to change again.
TEST_F(DocumentTest, TheProductsOfAnOrderThatIsOrMayBePaidAreHeldUntilItIsDelivered)
{
    enum class Order { Imported, ImportedThenStarted, Paid, PaidThenStarted, Delivered };
    struct Case {
        const char* name;
        Order order;
        bool held;
    };
    const Case cases[] = {
        {"imported", Order::Imported, true},
        {"imported, then the program started again", Order::ImportedThenStarted, true},
        {"paid", Order::Paid, true},
        {"paid, then the program started again", Order::PaidThenStarted, true},
        {"delivered", Order::Delivered, false},
    };
    // The order as the run that imported it leaves it.
    const auto takeTheOrder = [](fw::CFramewrightDoc& doc, Order order) {
        fw::COnlineOrderState& state = doc.GetOnlineOrderState();
        state.importId = "0123456789abcdef0123456789abcdef";
        // The assertion leaves only this lambda when it fails, which is why the lambda returns
        // nothing.
        ASSERT_TRUE(doc.KeepImportedOrder());
        // An order that is merely imported stops here: no payment is recorded, yet its products
        // must already be held.
        if (order == Order::Imported || order == Order::ImportedThenStarted)
            return;
        state.paidMethod = fw::kOrderMethodUpload;
        state.paidOrderNumbers = {"N1"};
        doc.KeepPaidOrder();
        if (order == Order::Delivered)
            doc.OnOrderDelivered();
    };
    const fs::path user = fwtest::LabApp().m_strUserFolder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(user);
        ASSERT_TRUE(fwtest::SeedLabCustomer(user));
        // The album in the order; the second folder is a product outside it, used as the one that
        // tries to take its name.
        const std::string summer = (user / "Products" / "Album" / "000001").string();
        const std::string free = (user / "Products" / "Album" / "000002").string();
        const bool started = c.order == Order::ImportedThenStarted || c.order == Order::PaidThenStarted;
        // The first document takes the order and is destroyed at the end of the block. The next
        // one then knows of it only through the files in the user folder.
        if (started) {
            fw::CFramewrightDoc before(fwtest::LabApp());
            ASSERT_TRUE(before.OnNewDocument());
            takeTheOrder(before, c.order);
        }
        fw::CFramewrightDoc doc(fwtest::LabApp());
        ASSERT_TRUE(doc.OnNewDocument());
        if (!started)
            takeTheOrder(doc, c.order);
        fw::CSavedProducts& saved = doc.GetSavedProducts();

        // Save over: another product takes the held one's name.
        NotingSaveDlg over;
        over.m_pSavedProducts = &saved;
        over.m_nClassification = 2;
        // The product being saved lies in another folder than the one that owns the name, which
        // makes this an overwrite.
        over.m_strOwnFolder = free;
        over.InitDialog();
        over.NameEdit()->setText(QStringLiteral("Summer sample"));
        over.OnAction(0);
        // The result 1 means the save was accepted. A held product refuses with its own message
        // and is not offered for overwriting; otherwise the usual question is asked and answered
        // Yes.
        EXPECT_EQ(over.result() == 1, !c.held);
        EXPECT_EQ(over.asked, std::vector<std::string> {c.held ? "DIALOG_PRODSAVE_MSG_PAID_NAME_BODY"
                                                               : "DIALOG_PRODSAVE_MSG_ASK_OVERWRITE_BODY"});

        // Save into: the held product saved under its own name.
        NotingSaveDlg into;
        into.m_pSavedProducts = &saved;
        into.m_nClassification = 2;
        // Own folder and name both belong to the ordered album, so this is a plain save into
        // itself.
        into.m_strOwnFolder = summer;
        into.m_strName = "Summer sample";
        into.InitDialog();
        into.OnAction(0);
        EXPECT_EQ(into.result() == 1, !c.held);
        if (!c.held) {
            EXPECT_EQ(into.m_nSaveMode, 1);
        }
        // Once released, a product saved under its own name needs no question at all; while held,
        // one message explains the refusal.
        EXPECT_EQ(into.asked, c.held ? std::vector<std::string> {"PRODUCTVIEW_PAID_NOT_SAVED_BODY"}
                                     : std::vector<std::string> {});

        // Delete, from the saved-products page: the page knows before it asks.
        fw::CSavedProduct entry;
        // Fills a copy of the entry; the listed object is looked up separately below because the
        // page asks that one whether it is held.
        ASSERT_EQ(saved.FindByFolder(summer, entry), 1);
        const auto listed = std::find_if(saved.Entries().begin(), saved.Entries().end(),
                                         [&](const fw::SavedProductPtr& e) { return e->m_strFolder == entry.m_strFolder; });
        ASSERT_NE(listed, saved.Entries().end());
        EXPECT_EQ((*listed)->held(), c.held);
        // Returns 2 for a refusal and 0 for a deletion. This comes last because a successful
        // deletion removes the product that the two save checks need.
        EXPECT_EQ(saved.deleteProduct(summer), c.held ? 2 : 0);
        EXPECT_EQ(fs::exists(fs::path(summer) / "product.dat"), c.held);
    }
}
