// The product base view on the sample lab: loading new and saved products,
// the spread list with the worker, page numbers and checks, the product
// file it writes, leaving and the cart.

#include "common/labappenv.h"
#include "common/smalldisk.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "controls/skinnedlabel.h"
#include "core/shared/xmlfile.h"
#include "ordering/basket.h"
#include "platform/qt/postmessage.h"
#include "productviewfixture.h"
#include "productviews/dlgspreadprogress.h"
#include "productviews/productviewmessages.h"
#include "productviews/store/savedproducts.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodspreadcontainer.h"
#include "controls/skinnedsliderctrl.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace fw;
using fwtest::TestProductView;
using fwtest::ViewFixture;
using fwtest::WaitUntil;

namespace {

// The returned pointer is kept only so that the registration runs as an initializer before main,
// ahead of any test. GoogleTest owns the environment from then on, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Returns at most n bytes from the start of a file. A shorter file gives a shorter string and one
// that cannot be opened gives "", so Head(file, 1 << 20) serves below as a read of a whole small
// file.
std::string Head(const fs::path& file, size_t n)
{
    std::ifstream in(file, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    // The string starts as n zero bytes. Cutting it to the count really read keeps padding out of
    // the comparisons: 300 bytes read with n = 1 << 20 leave a string of 300.
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

} // namespace

// Follows one product through three ways a spread's node is replaced or kept: the worker's result
// for an entry not on show, its result for the current entry, and the editor's store when the
// selection moves. Each is told by comparing node pointers, so the order of the steps matters.
TEST(ProductView, NewProductBuildsItsSpreadsAndTheWorkerFinishesThem)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_EQ(view.GetSpreadCount(), 3);
    EXPECT_EQ(view.GetModifiedState(), 1);
    EXPECT_EQ(view.GetCurrentSpread(), 0);
    EXPECT_TRUE(fs::is_directory(view.GetProductFolder()));
    EXPECT_FALSE(view.GetPackageGuid().empty());
    EXPECT_FALSE(view.GetProductGuid().empty());
    // Cover spread first, then two inner spreads of two pages.
    int left = 0, right = 0;
    // The cover takes the negative numbers -2 and -1, so that the inner pages count from 1: entry
    // 1 has 1 and 2, entry 2 has 3 and 4.
    view.GetPageNumbers(0, left, right);
    EXPECT_EQ(std::pair(left, right), std::pair(-2, -1));
    view.GetPageNumbers(1, left, right);
    EXPECT_EQ(std::pair(left, right), std::pair(1, 2));
    view.GetPageNumbers(2, left, right);
    EXPECT_EQ(std::pair(left, right), std::pair(3, 4));
    // Index 3 is one past the last entry. The variables still hold 3 and 4 from the call before,
    // so -1 and -1 prove that both were written and not left alone.
    view.GetPageNumbers(3, left, right);
    EXPECT_EQ(std::pair(left, right), std::pair(-1, -1));

    // The worker's results replace the non-current entries' nodes; the
    // wait ends by itself once they are in.
    CXmlNode* before = view.GetSpreadNode(1);
    EXPECT_TRUE(view.WaitForThumbnails());
    ASSERT_TRUE(WaitUntil([&] { return view.GetWorker().GetJobCount() == 0; }));
    // The old pointer is compared as an address and not followed, because its node has been
    // replaced by the worker's.
    EXPECT_NE(view.GetSpreadNode(1), before);
    EXPECT_EQ(view.GetSpreadNode(1)->Name(), "spread");

    // A result for the current entry is dropped: the editor's content wins.
    // The editor stores its own node on its change notices (late on a busy
    // machine): held off here, the ones already posted delivered first.
    CProdSpread* spread = view.GetSpread();
    ASSERT_NE(spread, nullptr);
    // The switch is remembered and put back at the end of this step rather than set to an assumed
    // value, so the selection below runs with the editor's notices as they were.
    const int notify = spread->GetNotificationSwitch();
    spread->SetNotificationSwitch(0);
    // Without a receiver this delivers the posted events of every object in this thread. It has to
    // come after the switch is off and before the node is read: a notice still waiting could
    // replace the node later and fail the comparison for the wrong reason.
    QCoreApplication::sendPostedEvents();
    CXmlNode* current = view.GetSpreadNode(0);
    view.GetWorker().AddJob(current, true);
    ASSERT_TRUE(WaitUntil([&] { return view.GetWorker().GetJobCount() == 0; }));
    // The job has ended by now, so the same pointer means that its result came back and was not
    // taken.
    EXPECT_EQ(view.GetSpreadNode(0), current);
    spread->SetNotificationSwitch(notify);

    // Selecting another entry stores the editor's node first.
    view.SelectSpread(2);
    EXPECT_EQ(view.GetCurrentSpread(), 2);
    EXPECT_NE(view.GetSpreadNode(0), current);
    // The current entry is 2, whose pages are 3 and 4, and the label asked for with 0 shows them.
    // The 0 is therefore not the index of a spread.
    EXPECT_EQ(view.GetPageLabel(0).toStdString().find("3 / 4") != std::string::npos, true);
    view.SelectNextSpread();
    EXPECT_EQ(view.GetCurrentSpread(), 2) << "next at the last entry does nothing";
    view.SelectPrevSpread();
    EXPECT_EQ(view.GetCurrentSpread(), 1);
    // The picture is for looking at and no check depends on it. It is written only when
    // BuildPicture gives a file name.
    if (const std::string file = fwtest::BuildPicture("productview.png"); !file.empty())
        view.grab().save(QString::fromStdString(file));
}

// The editor shows each spread in its own proportions: the container lays
// out again whenever the view does, though its own size stays.
TEST(ProductView, EditorKeepsEachSpreadsProportions)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew(2);
    // The sizes are read from the laid out widget, so the view is shown and the pending events are
    // run before the first measurement.
    view.show();
    ASSERT_TRUE(view.WaitForThumbnails());
    QCoreApplication::processEvents();
    // Going back to 0 checks the change in both directions: a layout made once for the inner
    // spread must not stay when the cover returns.
    for (int index : {0, 1, 0}) {
        view.SelectSpread(index);
        QCoreApplication::processEvents();
        CProdSpread* spread = view.GetSpread();
        ASSERT_NE(spread, nullptr);
        const double pages = spread->GetPageCount() == 2 ? 2.0 : 1.0;
        // Width over height of the whole spread. Two pages of 210 by 297, for instance, give 2 *
        // 210 / 297, about 1.41, and a single such page gives 0.71.
        const double wanted = pages * spread->GetPageWidth() / spread->GetPageHeight();
        const QSize shown = spread->size();
        // Stops before the division below if the editor has no height yet.
        ASSERT_GT(shown.height(), 0);
        // The tolerance is 2 percent of the wanted ratio, about 0.03 at 1.41, because the widget's
        // sides are whole pixels.
        EXPECT_NEAR(static_cast<double>(shown.width()) / shown.height(), wanted, 0.02 * wanted)
            << "spread " << index << " shown " << shown.width() << " x " << shown.height();
    }
}

// The first wait drains the worker, so that the job added after the pause is the one thing left to
// do and the second wait cannot succeed on earlier work.
TEST(ProductView, WaitResumesAWorkerPausedBehindAQueuedJob)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    // A re-plan queues behind a paused worker without waking it.
    view.GetWorker().Pause();
    auto extra = view.GetSpreadNode(2);
    ASSERT_TRUE(view.GetWorker().AddJob(extra, false));
    // The wait itself has to resume the worker. If it only watched the queue, the added job would
    // stay there and the count could not come down to 0.
    EXPECT_TRUE(view.WaitForThumbnails());
    EXPECT_EQ(view.GetWorker().GetJobCount(), 0);
}

TEST(ProductView, ProgressDialogShowsItsShareAndEndsWhenDone)
{
    fwtest::LabApp();
    CDlgSpreadProgress dialog;
    dialog.InitDialog();
    // A total of 0 is allowed and shows as 0, so the share must not be worked out by dividing by
    // it.
    dialog.SetProgress(0, 0);
    EXPECT_EQ(dialog.ProgressBar()->value(), 0);
    // The bar counts in ten-thousandths and drops the remainder: 1 of 3 gives 10000 / 3 = 3333,
    // while the label shows whole percents, 33.
    dialog.SetProgress(1, 3);
    EXPECT_EQ(dialog.ProgressBar()->value(), 3333);
    EXPECT_EQ(dialog.PercentLabel()->text(), QStringLiteral("33 %"));
    if (const std::string file = fwtest::BuildPicture("dlgspreadprogress.png"); !file.empty())
        dialog.grab().save(QString::fromStdString(file));
    // exec() blocks, so the last step is queued before it and runs from the dialog's own event
    // loop. With the dialog as context the call is dropped if the dialog goes first.
    QTimer::singleShot(0, &dialog, [&] { dialog.SetProgress(3, 3); });
    // Reaching 3 of 3 is what ends the dialog, with 1 as its result. Nobody presses a button here,
    // so a dialog that did not close itself would keep the test waiting.
    EXPECT_EQ(dialog.exec(), 1);
}

// Looks at each thing a save leaves behind: the state, the folder, the product file and the entry
// in the saved products list. Then it opens a copy under another fixture to see that the folder
// alone brings the product back.
TEST(ProductView, SaveWritesTheFileThumbnailsAndTheList)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    const fs::path folder = view.GetProductFolder();
    // A numbered picture that no spread names. The save has to clear it away, and the failed save
    // in the next test has to leave one like it.
    std::ofstream(folder / "000099.jpg") << "unused";
    // UTF-8 bytes for an accented word. Each hex escape ends where the next character is no hex
    // digit, so the plain t between the two letters needs no split in the literal.
    view.m_strProductName = "Holiday \xC3\xA9t\xC3\xA9";
    ASSERT_TRUE(view.SaveProduct());
    EXPECT_EQ(view.GetModifiedState(), 3);
    EXPECT_FALSE(fs::exists(folder / "000099.jpg"));
    // The files are named .jpg but hold PNG data, so the check reads the signature, byte 0x89
    // followed by PNG, and does not go by the extension.
    for (const char* file : {"thumb_0.jpg", "thumb_1.jpg", "thumb_2.jpg"})
        EXPECT_EQ(Head(folder / file, 4), "\x89PNG") << file;
    EXPECT_TRUE(fs::exists(folder / "thumbnail.jpg"));

    std::unique_ptr<CXmlNode> root;
    ASSERT_EQ(LoadProductFile(folder, false, root), 0);   // the sample lab writes plain files
    EXPECT_EQ(root->GetChildText("name"), view.m_strProductName);
    EXPECT_EQ(root->GetChildText("thumbnail"), "thumbnail.jpg");
    EXPECT_EQ(root->CollectElements("spread").size(), 3u);
    EXPECT_EQ(root->GetChildText("productguid"), view.GetProductGuid());

    CSavedProduct entry;
    // FindByFolder returns 1 and fills the entry when the folder is listed. It returns 0 when it
    // is not, as the failing saves below rely on.
    ASSERT_EQ(f.doc->GetSavedProducts().FindByFolder(folder.string(), entry), 1);
    EXPECT_EQ(entry.m_strName, view.m_strProductName);
    // A second save under another name renews the entry from the file.
    view.m_strProductName = "Renamed";
    ASSERT_TRUE(view.SaveProduct());
    ASSERT_EQ(f.doc->GetSavedProducts().FindByFolder(folder.string(), entry), 1);
    EXPECT_EQ(entry.m_strName, "Renamed");

    // The saved product opens again as it was.
    ViewFixture g;
    // The recursive copy makes the folder 000001 but not the folders above it, so the second
    // fixture's kind folder has to exist already. The product is then opened at another path than
    // the one it was saved to.
    fs::copy(folder, g.KindFolder(2) / "000001", fs::copy_options::recursive);
    TestProductView& again = g.OpenSaved((g.KindFolder(2) / "000001").string());
    EXPECT_EQ(again.GetSpreadCount(), 3);
    EXPECT_EQ(again.GetModifiedState(), 3);
    EXPECT_EQ(again.m_strProductName, "Renamed");
    // Opening keeps the guid from the file. A new one is given for a new product and for a save as
    // new, as other tests here show.
    EXPECT_EQ(again.GetProductGuid(), view.GetProductGuid());
}

// Checks the order inside a save: the product file is written first, and the clearing of unused
// pictures, the new state and the list entry follow only when that has worked.
TEST(ProductView, FailedWriteIsReportedAndChangesNothing)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    const fs::path folder = view.GetProductFolder();
    // Set by hand so that the check after the failed save can tell a state left at 2 from one
    // moved to 3.
    view.SetModifiedState(2);
    std::ofstream(folder / "000099.jpg") << "unused";
    // "product.dat" cannot be replaced: a folder with something in it.
    fs::create_directories(folder / "product.dat" / "x");
    EXPECT_FALSE(view.SaveProduct());
    ASSERT_FALSE(view.asked.empty());
    EXPECT_EQ(view.asked.back(), "PRODUCTVIEW_COULD_NOT_SAVE");
    EXPECT_EQ(view.GetModifiedState(), 2);
    // The unused picture is still there, so no picture is cleared before the product file is
    // written.
    EXPECT_TRUE(fs::exists(folder / "000099.jpg"));
    CSavedProduct entry;
    EXPECT_EQ(f.doc->GetSavedProducts().FindByFolder(folder.string(), entry), 0);
}

// A save on a full disk names the disk and the room to make on it and
// offers a retry, which saves once the room is made. A first save says
// nothing of a saved version; a later one says that it is unchanged.
TEST(ProductView, AFullDiskSaveNamesTheRoomAndSavesOnRetry)
{
    ViewFixture f;
    // The disk of 32 << 20 bytes, 32 MB, sits on the kind folder and must be there before OpenNew
    // makes the product folder inside it. Declared after the fixture, it is destroyed before it.
    fwtest::SmallDisk disk(f.KindFolder(2), 32 << 20);
    if (!disk.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    const fs::path folder = view.GetProductFolder();
    const std::string named = "The disk holding " + folder.string() + " is full: about 2 MB more are needed.\n" +
                              AppText("PRODUCTVIEW_SAVE_MAKE_ROOM").toStdString();
    view.m_strProductName = "Holiday";
    view.SetModifiedState(2);
    // Filled only now, once the product folder exists and the thumbnails are in, so that the save
    // is the first thing to meet the full disk.
    ASSERT_TRUE(disk.Fill(0));
    // The room is made while the question is open, before the retry answer is taken. The second
    // attempt inside the same SaveProduct call then succeeds, which is why one question and a true
    // result are expected.
    view.whileAsked = [&] { disk.FreeAll(); };
    view.answers = {IDRETRY};
    EXPECT_TRUE(view.SaveProduct());
    EXPECT_EQ(view.asked, std::vector<std::string> {"PRODUCTVIEW_COULD_NOT_SAVE_NEW"});
    EXPECT_EQ(view.details, std::vector<std::string> {named});
    EXPECT_EQ(view.GetModifiedState(), 3);
    std::unique_ptr<CXmlNode> saved;
    ASSERT_EQ(LoadProductFile(folder, false, saved), 0);
    EXPECT_EQ(saved->GetChildText("name"), "Holiday");

    // A later save, the disk full again and the retry declined: the saved
    // version stays as it was.
    const std::string before = Head(folder / "product.dat", 1 << 20);
    view.asked.clear();
    view.details.clear();
    view.m_strProductName = "Renamed";
    view.SetModifiedState(2);
    ASSERT_TRUE(disk.Fill(0));
    // Nothing frees the disk this time. A hook left over from the first save would make room
    // during the question and hide the failure.
    view.whileAsked = nullptr;
    view.answers = {IDCANCEL};
    EXPECT_FALSE(view.SaveProduct());
    EXPECT_EQ(view.asked, std::vector<std::string> {"PRODUCTVIEW_COULD_NOT_SAVE"});
    EXPECT_EQ(view.details, std::vector<std::string> {named});
    EXPECT_EQ(view.GetModifiedState(), 2);
    // Both reads take up to 1 MB, so the comparison covers the bytes of the product file and not
    // just its presence or its name field.
    EXPECT_EQ(Head(folder / "product.dat", 1 << 20), before);
}

// Saved as a new product on a full disk: the pictures the new product names
// must all be in its folder, so a copy that fails makes none, tells the room
// and leaves the product on show where it was; the retry makes it whole.
TEST(ProductView, AFullDiskSaveAsNewMakesNoProductWithoutItsPictures)
{
    ViewFixture f;
    fwtest::SmallDisk disk(f.KindFolder(2), 32 << 20);
    if (!disk.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    TestProductView& view = f.OpenSaved(f.CopySampleAlbum());
    ASSERT_TRUE(view.WaitForThumbnails());
    const std::string oldFolder = view.GetProductFolder();
    view.SetModifiedState(2);
    ASSERT_TRUE(disk.Fill(0));
    // The answer pairs a name with the way to save: 1 saves into the product's own folder, 2 makes
    // a new product, and 0 is no choice and saves nothing.
    view.saveAnswer = std::pair(std::string("Copy"), 2);
    view.answers = {IDCANCEL};
    view.OnSave();
    // This stops the test if nothing was asked, because the next line takes the first detail text.
    // Questions and details are filled side by side, one detail for each question.
    ASSERT_EQ(view.asked, std::vector<std::string> {"PRODUCTVIEW_COULD_NOT_SAVE_NEW"});
    EXPECT_NE(view.details.front().find("is full: about "), std::string::npos) << view.details.front();
    EXPECT_EQ(view.GetProductFolder(), oldFolder);
    EXPECT_EQ(f.doc->GetSavedProducts().Entries().size(), 1u);
    size_t folders = 0;
    // Counts directories only, so a loose file in the kind folder does not matter. The one
    // expected is the old product's; a second would be a half-made copy.
    for (const auto& entry : fs::directory_iterator(f.KindFolder(2)))
        folders += entry.is_directory();
    EXPECT_EQ(folders, 1u) << "the new folder went";

    view.asked.clear();
    view.whileAsked = [&] { disk.FreeAll(); };
    view.answers = {IDRETRY};
    ASSERT_TRUE(disk.Fill(0));
    view.saveAnswer = std::pair(std::string("Copy"), 2);
    view.OnSave();
    // Saved, it names the picture the sample lacks.
    EXPECT_EQ(view.asked,
              (std::vector<std::string> {"PRODUCTVIEW_COULD_NOT_SAVE_NEW", "PRODUCTVIEW_SAVE_PHOTOS_GONE_BODY"}));
    ASSERT_NE(view.GetProductFolder(), oldFolder);
    // Each picture it names is in its folder (the sample misses one on
    // purpose: what is not there is not copied).
    std::unique_ptr<CXmlNode> made;
    ASSERT_EQ(LoadProductFile(view.GetProductFolder(), false, made), 0);
    std::set<std::string> named;
    // Every child of the product is handed over, header fields as well as spreads, and the names
    // gather in a set, so a picture used on several pages is checked once.
    for (const auto& spread : made->Children())
        CollectPhotoFileNames(spread.get(), named);
    // With no names the loop below would pass without checking anything.
    EXPECT_FALSE(named.empty());
    // A picture counts as right when the new folder has it, or when the old folder lacks it too
    // and there was nothing to copy.
    for (const std::string& name : named)
        EXPECT_TRUE(fs::exists(fs::path(view.GetProductFolder()) / name) || !fs::exists(fs::path(oldFolder) / name))
            << name;
    EXPECT_EQ(f.doc->GetSavedProducts().Entries().size(), 2u);
}

// Saving under the name of another product replaces it only once the save
// has succeeded: a failed save keeps both.
TEST(ProductView, ReplacingASameNamedProductWritesTheNewOneFirst)
{
    ViewFixture f;
    TestProductView& first = f.OpenNew();
    ASSERT_TRUE(first.WaitForThumbnails());
    first.m_strProductName = "Holiday";
    ASSERT_TRUE(first.SaveProduct());
    // The path is taken as a value before the next OpenNew. From there on the test follows the
    // first product by its folder and no longer through its view.
    const fs::path firstFolder = first.GetProductFolder();

    TestProductView& second = f.OpenNew();
    ASSERT_TRUE(second.WaitForThumbnails());
    const fs::path secondFolder = second.GetProductFolder();
    ASSERT_NE(secondFolder, firstFolder);
    second.SetModifiedState(2);
    // "product.dat" cannot be replaced: a folder with something in it.
    fs::create_directories(secondFolder / "product.dat" / "x");
    // The way 1 with a name already taken by the first product is the replacing case. The same
    // answer is given again for the second try, once the obstacle is gone.
    second.saveAnswer = std::pair(std::string("Holiday"), 1);
    second.OnSave();
    EXPECT_EQ(second.asked.back(), "PRODUCTVIEW_COULD_NOT_SAVE");
    CSavedProduct entry;
    // The first product must be in the list and on the disk after the failure. Were it removed
    // before the write, the user would be left with neither product.
    EXPECT_EQ(f.doc->GetSavedProducts().FindByFolder(firstFolder.string(), entry), 1);
    EXPECT_TRUE(fs::exists(firstFolder / "product.dat"));

    fs::remove_all(secondFolder / "product.dat");
    second.saveAnswer = std::pair(std::string("Holiday"), 1);
    second.OnSave();
    EXPECT_EQ(second.GetModifiedState(), 3);
    EXPECT_EQ(f.doc->GetSavedProducts().FindByFolder(firstFolder.string(), entry), 0);
    // After a successful save the replaced product has gone from both places, the list and the
    // disk, while the new one keeps its own folder and does not move into the old one.
    EXPECT_FALSE(fs::exists(firstFolder));
    ASSERT_EQ(f.doc->GetSavedProducts().FindByFolder(secondFolder.string(), entry), 1);
    EXPECT_EQ(entry.m_strName, "Holiday");
}

// A save dialog that comes back without a name or a way to save saves
// nothing and takes nothing away, whichever command asked.
TEST(ProductView, ANamelessAnswerOfTheSaveDialogSavesNothing)
{
    ViewFixture f;
    TestProductView& first = f.OpenNew();
    ASSERT_TRUE(first.WaitForThumbnails());
    // This product is what an empty name could match. If the empty answer were treated as a name,
    // replacing the product of the same name would take this one away.
    ASSERT_TRUE(first.SaveProduct());   // a product left without a name
    const fs::path firstFolder = first.GetProductFolder();

    // Each answer lacks one half: an empty name with a valid way, then a valid name with the way
    // 0. With three commands each that makes six rounds, every one on a new product.
    for (const auto& answer : {std::pair(std::string(), 1), std::pair(std::string("Named"), 0)}) {
        for (int command = 0; command < 3; ++command) {
            TestProductView& view = f.OpenNew();
            ASSERT_TRUE(view.WaitForThumbnails());
            view.SetModifiedState(2);
            view.saveAnswer = answer;
            // The order check is made to pass, so that an empty cart can be put down to the save
            // dialog's answer and not to a refused order.
            view.checkBeforeOrder = 1;
            if (command == 0)
                view.OnSave();
            else if (command == 1)
                view.OnAddToCart();
            else
                EXPECT_EQ(view.QueryLeave(), -1);
            EXPECT_EQ(view.GetModifiedState(), 2) << command;
            EXPECT_FALSE(fs::exists(fs::path(view.GetProductFolder()) / "product.dat")) << command;
            // The nameless product is looked at after every command, since any of the three could
            // reach the replacing step.
            EXPECT_TRUE(fs::exists(firstFolder / "product.dat")) << command;
            EXPECT_EQ(f.doc->GetBasket().Find(view.BasketKey()).GetQuantity(), 0) << command;
        }
    }
}

TEST(ProductView, SavedSampleAlbumOpensFromItsFile)
{
    ViewFixture f;
    const std::string folder = f.CopySampleAlbum();
    TestProductView& view = f.OpenSaved(folder);
    // The sample names a picture that is not in its folder, yet nothing is asked here: that
    // question waits until the view is shown, and this test does not show it.
    EXPECT_TRUE(view.asked.empty());
    EXPECT_EQ(view.GetSpreadCount(), 3);
    EXPECT_EQ(view.m_strProductName, "Summer sample");
    EXPECT_EQ(view.GetModifiedState(), 3);
    EXPECT_EQ(view.GetWorker().GetJobCount(), 0) << "saved spreads need no worker";
    EXPECT_FALSE(view.GetPageLabel(0).isEmpty());
    if (const std::string file = fwtest::BuildPicture("productview_sample.png"); !file.empty())
        view.grab().save(QString::fromStdString(file));
}

// Each way a load can fail has to end alike: one message about it, no spreads, nothing written
// into the folder, and the view left through a posted message.
TEST(ProductView, LoadErrorsLeaveTheViewAndWriteNothing)
{
    struct Case {
        const char* what;
        // A function and not a path, because the folder has to be made inside the fixture of its
        // own case, which does not exist yet when the table is built.
        std::function<std::string(ViewFixture&)> folder;   // "" for a new product
        int kind;
    };
    const Case cases[] = {
        {"another classification", [](ViewFixture& f) { return f.CopySampleAlbum(); }, 6},
        {"no product file", [](ViewFixture& f) {
             fs::create_directories(f.KindFolder(2) / "000004");
             return (f.KindFolder(2) / "000004").string();
         }, 2},
        {"outside the kind folder", [](ViewFixture& f) {
             fs::create_directories(f.dir / "elsewhere" / "000001");
             return (f.dir / "elsewhere" / "000001").string();
         }, 2},
    };
    for (const Case& c : cases) {
        ViewFixture f;
        const std::string folder = c.folder(f);
        TestProductView& view = f.OpenSaved(folder, c.kind);
        // Stops here when nothing was asked, since the next line reads the first question.
        ASSERT_FALSE(view.asked.empty()) << c.what;
        EXPECT_EQ(view.asked[0], "PRODUCTVIEW_COULD_NOT_LOAD") << c.what;
        EXPECT_EQ(view.GetSpreadCount(), 0) << c.what;
        // The view is not left during the load itself. The message is posted and arrives here, so
        // a check of forgotten before this line would come too soon.
        QCoreApplication::sendPostedEvents(&view);
        EXPECT_EQ(view.forgotten, 1) << c.what << ": 0x5F4 leaves the view";
        EXPECT_FALSE(fs::exists(fs::path(folder) / "thumb_0.jpg")) << c.what;
    }
    // No folder for a new product: nothing is written anywhere.
    ViewFixture f;
    // A plain file takes the place of the kind folder, so no product folder can be made under that
    // path. GetProductFolder is then "" and not a path that does not exist.
    fs::remove_all(f.KindFolder(2));
    std::ofstream(f.KindFolder(2).string()) << "a file in the way";
    TestProductView& view = f.OpenNew();
    EXPECT_EQ(view.GetProductFolder(), "");
    ASSERT_FALSE(view.asked.empty());
    EXPECT_EQ(view.asked[0], "PRODUCTVIEW_COULD_NOT_LOAD");
    EXPECT_EQ(view.GetSpreadCount(), 0);
}

// A table of states and answers, each on a fresh product, followed by a run of leaves on a single
// view, where what one call did decides whether the next one asks.
TEST(ProductView, LeavingFollowsTheModifiedStateAndTheAnswers)
{
    struct Case {
        const char* what;
        int state;
        bool named;
        std::deque<int> answers;
        // 0 lets the view go and -1 keeps it open. The answers are the usual dialog codes: 2 for
        // Cancel, 6 for Yes, 7 for No.
        int result;
        bool folderKept;
        bool saved;
    };
    // The folder goes exactly where a product without a saved version is left: new and unchanged,
    // or unnamed and changed with No. Cancel keeps it since the view stays, and Yes keeps it since
    // the product is then saved into it.
    const Case cases[] = {
        {"new, unchanged", 1, false, {}, 0, false, false},
        {"saved, unchanged", 3, true, {}, 0, true, false},
        {"named, changed, cancel", 2, true, {2}, -1, true, false},
        {"named, changed, no", 2, true, {7}, 0, true, false},
        {"named, changed, yes", 2, true, {6}, 0, true, true},
        {"unnamed, changed, no", 2, false, {7}, 0, false, false},
        {"unnamed, changed, cancel", 2, false, {2}, -1, true, false},
        {"unnamed, changed, yes", 2, false, {6}, 0, true, true},
    };
    for (const Case& c : cases) {
        ViewFixture f;
        TestProductView& view = f.OpenNew();
        ASSERT_TRUE(view.WaitForThumbnails());
        const fs::path folder = view.GetProductFolder();
        if (c.named) {
            view.m_strProductName = "Named";
            ASSERT_TRUE(view.SaveProduct());
            // The first save wrote this file. Taking it away makes its presence after QueryLeave a
            // sign that the leave saved: "named, changed, no" ends with the folder but without the
            // file.
            fs::remove(folder / "product.dat");
        }
        // This has to follow the save above, which sets the state to 3 and would undo the value of
        // the case.
        view.SetModifiedState(c.state);
        view.answers = c.answers;
        // Used when an unnamed product is left with Yes, which needs a name from the save dialog
        // first. For the other cases it lies ready without being needed.
        view.saveAnswer = std::pair(std::string("From dialog"), 1);
        EXPECT_EQ(view.QueryLeave(), c.result) << c.what;
        EXPECT_EQ(fs::exists(folder), c.folderKept) << c.what;
        EXPECT_EQ(fs::exists(folder / "product.dat"), c.saved) << c.what;
    }
    // The skip flag (Back or Add photos to the cached photos) lets the view
    // go once, unasked and kept; an answered leave lets it go for good: it
    // leaves the cache and the roads that ask again on the way out get the
    // same answer.
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    view.SetModifiedState(2);
    view.SetSkipLeaveQuestion(true);
    EXPECT_EQ(view.QueryLeave(), 0);
    EXPECT_TRUE(view.asked.empty());
    EXPECT_EQ(view.forgotten, 0);
    EXPECT_FALSE(view.IsLetGo());
    // The flag was used up by the call before, so this leave asks again. Cancel keeps the view,
    // and forgotten stays at 0.
    view.answers = {2};
    EXPECT_EQ(view.QueryLeave(), -1);
    EXPECT_EQ(view.forgotten, 0);
    view.answers = {7};
    EXPECT_EQ(view.QueryLeave(), 0);
    // Two questions so far, the cancelled one and the one answered No; the leave with the skip
    // flag added none. The count is still 2 after the next call, which repeats the answer unasked.
    EXPECT_EQ(view.asked.size(), 2u);
    EXPECT_EQ(view.forgotten, 1);
    EXPECT_TRUE(view.IsLetGo());
    EXPECT_EQ(view.QueryLeave(), 0);
    EXPECT_EQ(view.asked.size(), 2u);
    EXPECT_FALSE(fs::exists(view.GetProductFolder()));
}

// A new product's folder goes with its view unless the product was saved
// into it, whatever dropped the view; a saved product's folder stays.
TEST(ProductView, ANewProductNeverSavedLeavesNoFolder)
{
    for (const bool save : {false, true}) {
        // A fixture for each round, as the folder is judged after its view has gone: without a
        // save it must be gone too, with a save it must still be there.
        ViewFixture f;
        TestProductView& view = f.OpenNew();
        ASSERT_TRUE(view.WaitForThumbnails());
        const fs::path folder = view.GetProductFolder();
        ASSERT_TRUE(fs::is_directory(folder));
        view.SetModifiedState(2);
        if (save) {
            ASSERT_TRUE(view.SaveProduct());
        }
        // The view is destroyed directly, with no QueryLeave before it, so the clearing of the
        // folder cannot depend on the leave question having been asked.
        f.view.reset();
        EXPECT_EQ(fs::exists(folder), save) << (save ? "saved" : "never saved");
    }
    ViewFixture f;
    const std::string folder = f.CopySampleAlbum(2);
    f.OpenSaved(folder);
    f.view.reset();
    EXPECT_TRUE(fs::exists(fs::path(folder) / "product.dat"));
}

// The change is made through the editor and not with SetModifiedState, so the test covers the way
// from the editor's notice to the product's state and on to the leave question.
TEST(ProductView, AnEditInTheEditorChangesTheProductAndSpreadStatusStaysAsRead)
{
    ViewFixture f;
    const std::string folder = f.CopySampleAlbum(2);
    TestProductView& view = f.OpenSaved(folder);
    ASSERT_EQ(view.GetSpreadCount(), 3);
    EXPECT_EQ(view.GetModifiedState(), 3);
    // A background put on a page by the editor itself (as a drop does).
    view.SelectSpread(1);
    ASSERT_EQ(view.GetSpread()->ApplyBackground(2, 3, std::string(), 0), 1);
    EXPECT_EQ(view.GetModifiedState(), 2);
    view.SelectSpread(2);
    // Moving to another spread stores the editor's node and must not put the state back to 3.
    EXPECT_EQ(view.GetModifiedState(), 2);
    // So leaving asks before the change is lost.
    view.answers = {2};
    EXPECT_EQ(view.QueryLeave(), -1);
    EXPECT_EQ(view.asked, (std::vector<std::string>{"PRODUCTVIEW_ASK_SAVE_CHANGE_BODY"}));
    ASSERT_TRUE(view.SaveProduct());
    EXPECT_EQ(view.GetModifiedState(), 3);
    // Every spread's "status" is written back as the file had it.
    std::unique_ptr<CXmlNode> product;
    ASSERT_EQ(LoadProductFile(folder, false, product), 0);
    int spreads = 0;
    for (const auto& child : product->Children())
        if (child->Name() == "spread") {
            ++spreads;
            EXPECT_EQ(child->GetChildInt("status"), 0) << spreads;
        }
    // Makes sure that the loop met all three spreads, as a file without any would pass its checks
    // unseen.
    EXPECT_EQ(spreads, 3);
}

// One product goes into the cart and out again, so each part starts from the state the part before
// it left behind.
TEST(ProductView, CartAndSaveDialogDecisions)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    CBasket& basket = f.doc->GetBasket();
    // A new product goes into the cart through the save dialog.
    view.saveAnswer = std::pair(std::string("Cart album"), 1);
    view.OnAddToCart();
    EXPECT_EQ(view.GetModifiedState(), 3);
    ASSERT_EQ(view.pages, std::vector<std::string>{"shoppingcart.htm"});
    EXPECT_EQ(view.forgotten, 1);
    CBasketProduct stored = basket.Find(view.BasketKey());
    EXPECT_EQ(stored.GetQuantity(), 1);
    EXPECT_EQ(stored.GetTitle(), "Cart album");
    EXPECT_EQ(stored.GetPath(), view.GetProductFolder());
    // Three spreads count as 5 pages here: the two inner ones have two pages each, and the cover
    // adds 1.
    EXPECT_EQ(stored.GetPages(), 5);

    // Saving a product in the cart that fails the check: out of the cart
    // only once the save dialog says OK.
    view.checkBeforeOrder = 0;
    view.SetModifiedState(2);
    // An empty answer stands for a cancelled save dialog, while the 6 below says Yes to the
    // question about the cart that comes before it.
    view.saveAnswer.reset();
    view.answers = {6};
    view.OnSave();
    // The second dialog since the start: the first belonged to OnAddToCart. It did open, so Yes to
    // the cart question alone does not take the product out.
    EXPECT_EQ(view.saveDialogs, 2);
    EXPECT_EQ(basket.Find(view.BasketKey()).GetQuantity(), 1) << "cancelled: still in the cart";
    view.saveAnswer = std::pair(std::string("Cart album"), 1);
    view.answers = {6};
    view.OnSave();
    EXPECT_EQ(basket.Find(view.BasketKey()).GetQuantity(), 0);
    EXPECT_EQ(view.GetModifiedState(), 3);
}

// The order check answers 1 when the product may be ordered (no warning, or
// Yes to one) and 0 when it was refused (No to a warning, or nothing to
// order): only the first goes into the cart, new or saved.
TEST(ProductView, IntoTheCartFollowsTheOrderChecksAnswer)
{
    struct Case {
        const char* what;
        int answer;
        bool inCart;
    };
    for (const Case c : {Case{"may order", 1, true}, Case{"refused", 0, false}}) {
        // State 2 goes to the cart through the save dialog and state 3 goes straight there, so two
        // answers and two states make four rounds.
        for (int state : {2, 3}) {
            ViewFixture f;
            TestProductView& view = f.OpenNew();
            ASSERT_TRUE(view.WaitForThumbnails());
            view.checkBeforeOrder = c.answer;
            view.saveAnswer = std::pair(std::string("Cart album"), 1);
            if (state == 3) {
                view.OnSave();
                ASSERT_EQ(view.GetModifiedState(), 3);
            } else {
                view.SetModifiedState(2);
            }
            view.OnAddToCart();
            // Find is also called for a product that is not in the basket, and the quantity is
            // then 0.
            EXPECT_EQ(f.doc->GetBasket().Find(view.BasketKey()).GetQuantity(), c.inCart ? 1 : 0)
                << c.what << ", state " << state;
            // The shopping cart page opens only with a product put in. A refusal leaves the user
            // on the product, with no page recorded.
            EXPECT_EQ(view.pages.size(), c.inCart ? 1u : 0u) << c.what << ", state " << state;
        }
    }
}

TEST(ProductView, SaveAsNewKeepsTheOldProductAndFreesAnOrphan)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    view.m_strProductName = "Old";
    ASSERT_TRUE(view.SaveProduct());
    const std::string oldFolder = view.GetProductFolder();
    const std::string oldGuid = view.GetProductGuid();
    // An obligation and a parent are planted after the save, so that the checks below show both
    // cleared for the new product. Left at their defaults they would prove nothing.
    view.m_nProductObliged = 1;
    view.m_strParentGuid = "PARENT";
    view.SetModifiedState(2);
    view.saveAnswer = std::pair(std::string("New"), 2);
    view.OnSave();
    EXPECT_NE(view.GetProductFolder(), oldFolder);
    EXPECT_NE(view.GetProductGuid(), oldGuid);
    EXPECT_EQ(view.GetParentGuid(), "");
    EXPECT_EQ(view.GetProductObliged(), 0) << "no parent, nothing obliged";
    // The application setting has to follow the move to the new folder, or whatever reads it would
    // still find the old product.
    EXPECT_EQ(fwtest::LabApp().GetSetting("product_folder"), view.GetProductFolder());
    std::unique_ptr<CXmlNode> old;
    // Read from the old folder again: the new name must not have been written into the old
    // product's file on the way.
    ASSERT_EQ(LoadProductFile(oldFolder, false, old), 0);
    EXPECT_EQ(old->GetChildText("name"), "Old");
    EXPECT_EQ(f.doc->GetSavedProducts().Entries().size(), 2u);
}

// A name keeps every Latin letter through the product file and the saved
// products list, and the file holds only bytes its declared ISO-8859-1 has.
TEST(ProductView, ANameKeepsItsLettersThroughTheFile)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    // The last part of the literal is split because d is a hex digit: written together, \xB3d
    // would be read as one escape and not as a byte followed by a letter.
    const std::string name = "S\xC3\xB8ndervig 2024 \xE2\x80\x93 \xC5\x81\xC3\xB3" "d\xC5\xBA";
    view.m_strProductName = name;
    ASSERT_TRUE(view.SaveProduct());
    std::ifstream in(fs::path(view.GetProductFolder()) / "product.dat", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Letters that ISO-8859-1 has are single bytes, F8 and F3. The others become character
    // references to their code points: U+2013 is 8211, U+0141 is 321 and U+017A is 378.
    EXPECT_NE(bytes.find("<name>S\xF8ndervig 2024 &#8211; &#321;\xF3" "d&#378;</name>"), std::string::npos);
    // The bytes 80 to 9F are control codes in ISO-8859-1, while Windows-1252 puts printable signs
    // there, the en dash at 96 among them. One of them in the file would mean the text was written
    // in the wrong code page.
    EXPECT_EQ(bytes.find_first_of(std::string("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
                                              "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F")),
              std::string::npos);
    std::unique_ptr<CXmlNode> back;
    ASSERT_EQ(LoadProductFile(view.GetProductFolder(), false, back), 0);
    EXPECT_EQ(back->GetChildText("name"), name);
    CSavedProducts& saved = f.doc->GetSavedProducts();
    // The rescan builds the entries from the product files, so the name compared below has been
    // read back and is not the one the save handed over.
    saved.Rescan();
    int found = 0;
    for (const SavedProductPtr& entry : saved.Entries())
        if (entry->m_strFolder == view.GetProductFolder()) {
            ++found;
            EXPECT_EQ(entry->m_strName, name);
        }
    EXPECT_EQ(found, 1);
}

TEST(ProductView, LowestDpiAndEmptyShareOverTheSpreads)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    const int high = view.GetProductType().m_highDpi.m_value;
    const int low = view.GetProductType().m_lowDpi.m_value;
    // The cases use high - 1 and low as different grades, which works only when the two limits
    // differ.
    ASSERT_GT(high, low);
    struct Case { int dpi1, dpi2, result, selected; };
    // A value equal to the high limit is still good, and one equal to the low limit already counts
    // as too low. In the third case entry 1 has high - 1 and entry 2 has low: the result is -2 and
    // entry 2 is selected, so the worst spread wins and not the first poor one.
    for (const Case& c : {Case{high, high + 5, 0, 0}, Case{high - 1, high, -1, 1}, Case{high - 1, low, -2, 2},
                          Case{low, low + 1, -2, 1}}) {
        // Back to the cover before each case, so that a selected index of 0 in the first one means
        // that the check did not move the selection.
        view.SelectSpread(0);
        for (int i : {1, 2}) {
            CXmlNode* node = view.GetSpreadNode(i);
            // The old value goes first, or the node would hold two of them and the planted one
            // might not be the one read.
            node->RemoveChildren("lowestdpi");
            node->AddChildInt("lowestdpi", i == 1 ? c.dpi1 : c.dpi2);
        }
        EXPECT_EQ(view.CheckLowestDpi(true), c.result) << c.dpi1 << " " << c.dpi2;
        EXPECT_EQ(view.GetCurrentSpread(), c.selected) << c.dpi1 << " " << c.dpi2;
    }
    EXPECT_GE(view.GetEmptyPhotoShare(), 0.0);
    // Months run from 1 to 12. The numbers just outside, 0 and 13, give an empty name for either
    // value of the flag.
    EXPECT_EQ(CProductBaseView::GetMonthName(0, true), "");
    EXPECT_EQ(CProductBaseView::GetMonthName(13, false), "");
}

TEST(ProductView, MarksTheUsedPhotosOfTheList)
{
    ViewFixture f;
    fwtest::FakePhotoList photos;
    const std::string folder = f.CopySampleAlbum();
    std::unique_ptr<CXmlNode> root;
    ASSERT_EQ(LoadProductFile(folder, false, root), 0);
    std::set<std::string> used;
    // The marks go by the name a photo had before it was copied into the product. Frames without
    // one are passed over, as an empty name would match nothing in the list.
    for (const CXmlNode* photo : root->CollectElements("spread/page/photo"))
        if (std::string name = photo->GetChildText("originalfilename"); !name.empty())
            used.insert(name);
    ASSERT_FALSE(used.empty());
    // The used photo stands between two the product does not know, at index 1.
    photos.files = {"/nowhere/a.jpg", *used.begin(), "/nowhere/b.jpg"};
    // A mark left on a photo that is not used. It has to be gone afterwards, so marking must
    // replace the earlier marks and not add to them.
    photos.marked = {0};
    fwtest::LabApp().SetSetting("product_folder", folder);
    // Built by hand and not with OpenSaved, because the photo list has to be set before the view
    // loads.
    f.view = std::make_unique<TestProductView>(2);
    f.view->photos = &photos;
    f.view->resize(900, 700);
    f.view->OnInitialUpdate();
    f.view->LoadProduct();
    f.view->MarkUsedPhotos();
    EXPECT_EQ(photos.marked, std::set<int>{1});
}

TEST(ProductView, AnotherCoverIsAChangeAndThePreviewGetsCopies)
{
    ViewFixture f;
    const std::string folder = f.CopySampleAlbum();
    TestProductView& view = f.OpenSaved(folder);
    ASSERT_EQ(view.GetModifiedState(), 3);
    const int before = view.GetConstellation().m_id.m_value;
    view.coverAnswer.reset();
    view.OnChooseConstellation();
    EXPECT_EQ(view.GetModifiedState(), 3) << "cancelled";
    view.coverAnswer = before;
    view.OnChooseConstellation();
    EXPECT_EQ(view.GetModifiedState(), 3) << "the same cover";
    // Picks whichever of 1 and 2 is not the present cover, so that the choice is a real change
    // whatever the product starts with.
    view.coverAnswer = before == 1 ? 2 : 1;
    view.OnChooseConstellation();
    EXPECT_EQ(view.GetConstellation().m_id.m_value, *view.coverAnswer);
    EXPECT_EQ(view.GetModifiedState(), 2);
    view.OnPreview();
    EXPECT_EQ(view.previews, 1);
    EXPECT_EQ(view.previewSpreads, 3u);
}

TEST(ProductView, MissingThumbnailKeepsItsSpread)
{
    ViewFixture f;
    const std::string folder = f.CopySampleAlbum();
    {
        // Save once so the thumbnails exist, then lose one and spoil another.
        TestProductView& first = f.OpenSaved(folder);
        // A save writes the thumbnails, which gives the second opening below something to lose.
        ASSERT_TRUE(first.SaveProduct());
    }
    fs::remove(fs::path(folder) / "thumb_1.jpg");
    // A file that is there but is no picture takes another way than one that is gone: it opens and
    // then fails to decode. Both entries must still show an image.
    std::ofstream(fs::path(folder) / "thumb_2.jpg") << "not a picture";
    TestProductView& view = f.OpenSaved(folder);
    ASSERT_EQ(view.GetSpreadCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(view.GetSpreadList()->GetItem(i)->HasImage()) << i;
}

TEST(ProductView, TheDocumentOwnsThePublishedSavedProducts)
{
    ViewFixture f;
    // Copied straight into the kind folder without telling the document, so the list stays empty
    // until the document scans the folder itself.
    fs::copy(fwtest::LabFolder() / "Products" / "Album" / "000001", f.KindFolder(2) / "000001",
             fs::copy_options::recursive);
    EXPECT_TRUE(f.doc->GetSavedProducts().Entries().empty());
    f.doc->LoadProductContent();   // rescans after the catalogue
    ASSERT_EQ(f.doc->GetSavedProducts().Entries().size(), 1u);
    EXPECT_EQ(f.doc->GetSavedProducts().Entries()[0]->m_strWarningDate, "20301101");
    // The two addresses are compared: the pages get the document's own list and not a copy that
    // would miss later saves.
    EXPECT_EQ(f.doc->GetPageObject("savedProducts").get(), &f.doc->GetSavedProducts());
}

TEST(ProductView, TheCurrentProductReadsTypeNameAndModifiedState)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    // Read through the interface, as a user of the current product would, while the view itself is
    // changed below. The values must therefore be live and not taken once.
    const IProductViewInfo& info = view;
    EXPECT_EQ(info.GetProductTypeTitle(), "Photo album A4");
    EXPECT_EQ(info.GetProductTypeClassification(), 2);
    EXPECT_EQ(info.GetProductSaveStatus(), 1);
    view.m_strProductName = "Named";
    view.SetModifiedState(2);
    EXPECT_EQ(info.GetProductName(), "Named");
    EXPECT_EQ(info.GetProductSaveStatus(), 2);
}

namespace {

// Turns dragging on and records what the two overridden calls receive, so that the test sees the
// indexes at the drop and the template message without either being carried out.
class DraggingView : public TestProductView {
public:
    DraggingView() : TestProductView(2) { m_bDragEnabled = true; }
    std::vector<std::pair<int, int>> moves;
    std::vector<std::pair<uintptr_t, intptr_t>> templates;
    void MoveDraggedSpread() override { moves.emplace_back(GetDraggedIndex(), GetDropIndex()); }
    void OnApplyTemplate(uintptr_t mode, intptr_t id) override { templates.emplace_back(mode, id); }
};

// Stands in for the tool panel: it notes the number of every window message that reaches it and
// leaves all other events to QWidget.
class ToolPanel : public QWidget {
public:
    std::vector<uint32_t> got;
    bool event(QEvent* e) override
    {
        if (auto* m = AsMessageEvent(e)) {
            got.push_back(m->Message());
            return true;
        }
        return QWidget::event(e);
    }
};

QPoint CellCentre(DunmereListCtrl* list, int index)
{
    // The item's rectangle counts from the top of the scrolled content, so the scroll position is
    // taken off first: a centre at y = 500 with the list scrolled by 300 lies at y = 200 in the
    // list.
    return list->mapToGlobal(list->GetItem(index)->GetRectInHost().center() - list->GetScrollPosition());
}

} // namespace

TEST(ProductView, DraggingAnEntryDropsItOnAMovableOne)
{
    ViewFixture f;
    ToolPanel panel;
    // Set before the view is made, so that the messages sent while it loads reach the panel. It is
    // cleared again below because the panel is a local and the application outlives it.
    fwtest::LabApp().m_hKeyTarget = &panel;
    fwtest::LabApp().SetSetting("productcode", "ALB-A4");
    fwtest::LabApp().SetSetting("predefprodid", "3");
    auto owned = std::make_unique<DraggingView>();
    DraggingView& view = *owned;
    // Moving the pointer hands over the ownership and leaves the object where it is, so the
    // reference taken above stays valid.
    f.view = std::move(owned);
    view.resize(1000, 760);
    view.show();
    view.OnInitialUpdate();
    view.LoadProduct();
    ASSERT_EQ(view.GetSpreadCount(), 3);
    ASSERT_FALSE(view.IsSpreadMovable(0)) << "the cover stays in front";
    ASSERT_TRUE(view.IsSpreadMovable(1));
    ASSERT_TRUE(view.IsSpreadMovable(2));

    // The cover is not movable, so the drag must not even begin. Entry 1 then starts one from the
    // same untouched state.
    view.OnSpreadListBeginDrag(0);
    EXPECT_FALSE(view.IsDragging());
    view.OnSpreadListBeginDrag(1);
    ASSERT_TRUE(view.IsDragging());
    const QPoint over = CellCentre(view.GetSpreadList(), 2);
    // For a move no button is the cause, but the left one is held, so the first is NoButton and
    // the second LeftButton. The release further down has them the other way round.
    QMouseEvent move(QEvent::MouseMove, view.mapFromGlobal(over), over, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_EQ(view.GetDropIndex(), 2);
    const QPoint cover = CellCentre(view.GetSpreadList(), 0);
    QMouseEvent onCover(QEvent::MouseMove, view.mapFromGlobal(cover), cover, Qt::NoButton, Qt::LeftButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &onCover);
    // Over the cover there is no place to drop, and the index falls back to -1 instead of staying
    // at the last good entry.
    EXPECT_EQ(view.GetDropIndex(), -1);
    // The first move is sent again so that the release has a target: the pass over the cover had
    // cleared it.
    QCoreApplication::sendEvent(&view, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, view.mapFromGlobal(over), over, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &up);
    EXPECT_FALSE(view.IsDragging());
    EXPECT_EQ(view.moves, (std::vector<std::pair<int, int>>{{1, 2}}));

    // The tool panel heard of the view, the product and the spread.
    QCoreApplication::sendPostedEvents(&panel);
    // Each number has to be among those received, in whatever order and however often. Other
    // messages in between do no harm.
    for (uint32_t m : {0x5BEu, 0x4DAu, 0x4DDu, 0x4DEu})
        EXPECT_NE(std::find(panel.got.begin(), panel.got.end(), m), panel.got.end()) << std::hex << m;
    fwtest::LabApp().m_hKeyTarget = nullptr;

    // The tool panel's messages reach their places.
    PostWindowMessage(&view, viewmsg::kTemplate, 8, 5);
    QCoreApplication::sendPostedEvents(&view);
    EXPECT_EQ(view.templates, (std::vector<std::pair<uintptr_t, intptr_t>>{{8, 5}}));
}

// A package guid in the settings decides whether the rest counts. Without one, the parent and the
// obligation are ignored and a new package guid is made; with one, all three are taken over.
TEST(ProductView, NewProductIdentityFromThePagesVariables)
{
    struct Case { const char* package; const char* parent; const char* obliged; bool fresh; };
    for (const Case& c : {Case{"", "SOMEONE", "1", true}, Case{"PKG", "PARENT", "1", false}}) {
        ViewFixture f;
        // The variables are set before OpenNew, because the load reads them once and empties them.
        fwtest::LabApp().SetSetting("packageguid", c.package);
        fwtest::LabApp().SetSetting("parentguid", c.parent);
        fwtest::LabApp().SetSetting("productobliged", c.obliged);
        TestProductView& view = f.OpenNew();
        if (c.fresh) {
            EXPECT_FALSE(view.GetPackageGuid().empty());
            EXPECT_NE(view.GetPackageGuid(), c.package);
            EXPECT_EQ(view.GetParentGuid(), "");
            EXPECT_EQ(view.GetProductObliged(), 0);
        } else {
            EXPECT_EQ(view.GetPackageGuid(), "PKG");
            EXPECT_EQ(view.GetParentGuid(), "PARENT");
            EXPECT_EQ(view.GetProductObliged(), 1);
        }
        EXPECT_FALSE(view.GetProductGuid().empty());
        // Taken over once: the variables are emptied.
        EXPECT_EQ(fwtest::LabApp().GetSetting("packageguid"), "");
        EXPECT_EQ(fwtest::LabApp().GetSetting("parentguid"), "");
        // The obligation is a number, so its empty value is "0" and not an empty string.
        EXPECT_EQ(fwtest::LabApp().GetSetting("productobliged"), "0");
    }
}

TEST(ProductView, OneSpreadHidesTheListAndNoSpreadsSaveTheHeaderOnly)
{
    ViewFixture f;
    const std::string folder = f.CopySampleAlbum();
    std::unique_ptr<CXmlNode> root;
    ASSERT_EQ(LoadProductFile(folder, false, root), 0);
    const auto spreads = root->CollectElements("spread");
    ASSERT_EQ(spreads.size(), 3u);
    // The pointers were collected beforehand, so taking one child out does not shift the others.
    // The first spread, the cover, is the one left.
    root->RemoveChild(spreads[2]);
    root->RemoveChild(spreads[1]);
    ASSERT_EQ(WriteProductFile(folder, *root, false), 0);
    TestProductView& view = f.OpenSaved(folder);
    ASSERT_EQ(view.GetSpreadCount(), 1);
    EXPECT_FALSE(view.GetSpreadList()->isVisible());
    EXPECT_TRUE(view.GetPageLabel(0).isEmpty());
    view.SelectSpread(0);
    EXPECT_EQ(view.GetCurrentSpread(), 0) << "selecting the current entry does nothing";
    view.SelectPrevSpread();
    EXPECT_EQ(view.GetCurrentSpread(), 0);

    // Without spreads: children 1 to 13 only, and no numbered picture kept.
    view.ClearSpreadList();
    ASSERT_TRUE(view.SaveProduct());
    ASSERT_EQ(LoadProductFile(folder, false, root), 0);
    // The 13 header children are all that is left: with no spreads there is no "thumbnail" child
    // either.
    EXPECT_EQ(root->Children().size(), 13u);
    EXPECT_EQ(root->FindChild("thumbnail"), nullptr);
    // The album came with numbered pictures. With no spread left to name them, the save counts
    // them as unused and clears them.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(IsNumberedPictureName(entry.path().filename().string())) << entry.path();
}

TEST(ProductView, HoldsTheOpenDialogCountWhileItLives)
{
    ViewFixture f;
    // The application is shared by all tests, so the count is compared with its value here and not
    // with 0.
    const int before = fwtest::LabApp().m_nOpenDialogs;
    f.OpenNew();
    EXPECT_EQ(fwtest::LabApp().m_nOpenDialogs, before + 1);
    f.view.reset();
    EXPECT_EQ(fwtest::LabApp().m_nOpenDialogs, before);
}

TEST(ProductView, PageZoomSliderZoomsTheEditor)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_NE(view.m_pPageZoom, nullptr);
    view.m_pPageZoom->SetValue(150);
    // Compared with the slider's own value and not with 150, so the test holds even if the slider
    // does not take that number exactly. The next check makes sure that the zoom has moved at all.
    EXPECT_EQ(view.GetContainer()->GetZoom(), view.m_pPageZoom->GetValue());
    EXPECT_GT(view.GetContainer()->GetZoom(), 100);
}

TEST(ProductView, ScrambledProductFilesRoundTripThroughTheView)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    const std::string saved = app.GetConfigValue("ENCRYPT_PROD_XML");
    // Puts the setting back when the test returns, even early through a failed ASSERT. The
    // application is shared, so tests that run later would otherwise write scrambled files.
    struct Restore {
        fw::CFramewrightApp& app;
        std::string value;
        ~Restore() { app.m_Config.SetValue("ENCRYPT_PROD_XML", value); }
    } restore{app, saved};
    // Both values lead to a scrambled file here, the word and the empty setting alike.
    for (const char* value : {"No", ""}) {
        ViewFixture f;   // the sample catalogue is read plain first
        app.m_Config.SetValue("ENCRYPT_PROD_XML", value);
        TestProductView& view = f.OpenNew();
        ASSERT_TRUE(view.WaitForThumbnails());
        view.m_strProductName = "Scrambled";
        ASSERT_TRUE(view.SaveProduct()) << value;
        const fs::path folder = view.GetProductFolder();
        // A plain product file would begin with the XML declaration. The entry found below shows
        // that the list can read the scrambled form too.
        EXPECT_NE(Head(folder / "product.dat", 5), "<?xml") << value;
        CSavedProduct entry;
        ASSERT_EQ(f.doc->GetSavedProducts().FindByFolder(folder.string(), entry), 1) << value;
        EXPECT_EQ(entry.m_strName, "Scrambled");
        TestProductView& again = f.OpenSaved(folder.string());
        EXPECT_TRUE(again.asked.empty()) << value;
        EXPECT_EQ(again.GetSpreadCount(), 3) << value;
        app.m_Config.SetValue("ENCRYPT_PROD_XML", saved);   // before the document goes
    }
}

TEST(ProductView, DestroyedWhileTheWorkerRendersIsQuiet)
{
    // How far the worker gets before the view goes differs from run to run, so three rounds give
    // it more than one chance to be caught in the middle.
    for (int round = 0; round < 3; ++round) {
        ViewFixture f;
        f.OpenNew();
        f.view.reset();   // its jobs queued or in work
        // Delivers what was posted while the view was alive. Nothing among it may reach the
        // destroyed view.
        QCoreApplication::sendPostedEvents();
    }
}

namespace {
// Records the request to fill and does nothing else, so the moment between the load and the
// filling can be looked at.
class FillingView : public TestProductView {
public:
    FillingView() : TestProductView(2) {}
    std::vector<uintptr_t> fills;
    void OnAutoFill(uintptr_t ask) override { fills.push_back(ask); }
};
} // namespace

TEST(ProductView, ANewProductFilledFromThePhotoListGetsItsPicturesFromTheWorker)
{
    ViewFixture f;
    fwtest::FakePhotoList photos;
    for (int i = 0; i < 6; ++i) {
        const fs::path file = f.dir / "photos" / ("holiday" + std::to_string(i) + ".jpg");
        fs::create_directories(file.parent_path());
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor(40 * i, 120, 200 - 20 * i));
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG"));
        photos.files.push_back(file.string());
    }
    fwtest::LabApp().SetSetting("productcode", "ALB-A4");
    fwtest::LabApp().SetSetting("predefprodid", "1");
    // A global flag read by the next load, which also clears it, so that a product opened later is
    // not filled by accident.
    g_autoFillNewProduct = 1;
    auto owned = std::make_unique<FillingView>();
    FillingView& view = *owned;
    f.view = std::move(owned);
    // The list has to be in place before the load, which takes the photos for the new product from
    // it.
    view.photos = &photos;
    view.resize(1000, 760);
    view.OnInitialUpdate();
    view.LoadProduct();
    EXPECT_EQ(g_autoFillNewProduct, 0) << "cleared by the load";
    ASSERT_GE(view.GetSpreadCount(), 2);
    // The worker stays paused for the filling that was asked for.
    QCoreApplication::sendPostedEvents(&view);
    EXPECT_EQ(view.fills, std::vector<uintptr_t>{1});
    // The override did not do the filling, and so nothing resumed the worker. The wait below does
    // that.
    EXPECT_TRUE(view.GetWorker().IsPaused());
    // Once resumed it copies the pictures into the product folder.
    ASSERT_TRUE(view.WaitForThumbnails());
    int numbered = 0;
    for (const auto& entry : fs::directory_iterator(view.GetProductFolder()))
        numbered += IsNumberedPictureName(entry.path().filename().string());
    EXPECT_GT(numbered, 0);
    // The other spreads' nodes came back finished from the worker; the
    // current one is written by the editor.
    view.RefreshCurrentSpread();
    // Refreshing the current spread first brings the editor's content into its node, so one loop
    // can hold every spread to the same rule: no photo may still be marked as in creation.
    for (int i = 0; i < view.GetSpreadCount(); ++i)
        for (const CXmlNode* photo : view.GetSpreadNode(i)->CollectElements("page/photo"))
            EXPECT_NE(photo->GetChildInt("creating"), 1) << i;
}

// The hard cover's product pictures frame each spread with a narrow rim:
// the spread keeps most of the editor's room, for the cover and the inner
// pages alike, and follows the picture when the spread changes.
TEST(ProductView, HardCoverFramesEverySpreadWithANarrowRim)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew(2);   // its default constellation is the hard cover
    view.resize(1100, 800);
    view.show();
    ASSERT_TRUE(view.WaitForThumbnails());
    for (int index : {0, 1, 0}) {
        view.SelectSpread(index);
        QCoreApplication::processEvents();
        const CProdSpreadContainer* container = view.GetContainer();
        const QRect image = container->ImageRect();
        const QRect spread = container->SpreadRect();
        ASSERT_FALSE(image.isEmpty()) << index;
        EXPECT_TRUE(image.contains(spread)) << index;
        // At least nine tenths of the picture in each direction: a picture 1000 wide must hold a
        // spread of 900 or more.
        EXPECT_GE(spread.width(), image.width() * 9 / 10) << index;
        EXPECT_GE(spread.height(), image.height() * 9 / 10) << index;
        // The picture keeps its proportions, so it can fill the container in one direction only,
        // and the larger of the two shares counts. A picture 1000 wide in a container of 1100
        // gives 90, above the 85 asked for.
        EXPECT_GE(std::max(image.width() * 100 / container->width(), image.height() * 100 / container->height()), 85)
            << index << ": " << image.width() << " x " << image.height() << " in " << container->width() << " x "
            << container->height();
        // The rectangle the container worked out has to be where the editor widget really sits, or
        // the picture would frame empty space.
        EXPECT_EQ(view.GetSpread()->geometry(), spread) << index;
    }
    if (const std::string file = fwtest::BuildPicture("productview_hardcover.png"); !file.empty())
        view.grab().save(QString::fromStdString(file));
}

// The pictures saved with a filled product show its photos in their frames,
// not the grey boxes of empty frames.
TEST(ProductView, SavedThumbnailsShowThePhotosOfAFilledProduct)
{
    ViewFixture f;
    fwtest::FakePhotoList photos;
    for (int i = 0; i < 8; ++i) {
        const fs::path file = f.dir / "photos" / ("green" + std::to_string(i) + ".jpg");
        fs::create_directories(file.parent_path());
        // Each photo is 8 pixels wider than the one before, 640 to 696, so the files differ
        // although all are the same green. The first goes to the cover's list and the others to
        // the list for the pages.
        QImage image(640 + 8 * i, 480, QImage::Format_RGB32);
        image.fill(QColor(0, 255, 0));
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG"));
        (i == 0 ? photos.coverFiles : photos.files).push_back(file.string());
    }
    fwtest::LabApp().SetSetting("productcode", "ALB-A4");
    fwtest::LabApp().SetSetting("predefprodid", "1");
    g_autoFillNewProduct = 1;
    auto owned = std::make_unique<TestProductView>(2);
    TestProductView& view = *owned;
    f.view = std::move(owned);
    view.photos = &photos;
    view.resize(1000, 760);
    view.OnInitialUpdate();
    view.LoadProduct();
    // The fill asked for by the load is a posted message, so it runs here, before the save. No
    // wait for the thumbnails comes between, so the save has to cope with the worker's unfinished
    // jobs.
    QCoreApplication::sendPostedEvents(&view);
    ASSERT_TRUE(view.SaveProduct());
    const fs::path folder = view.GetProductFolder();
    // The share of clearly green pixels, from 0 to 1. A picture that cannot be read gives -1,
    // which fails the checks below instead of dividing by a size of 0.
    const auto greenShare = [](const fs::path& file) {
        const QImage image(QString::fromStdString(file.string()));
        if (image.isNull())
            return -1.0;
        int green = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The limits leave room for what JPEG and scaling do to the pure colour. Grey has
                // equal parts of red, green and blue and so can never count.
                green += c.green() > 200 && c.red() < 80 && c.blue() < 80;
            }
        return double(green) / (image.width() * image.height());
    };
    EXPECT_GT(greenShare(folder / "thumbnail.jpg"), 0.1);
    for (int i = 0; i < view.GetSpreadCount(); ++i) {
        const fs::path thumb = folder / ("thumb_" + std::to_string(i) + ".jpg");
        EXPECT_GT(greenShare(thumb), 0.1) << thumb;
    }
}

// A card's front photo taken out of the selection on the photos page leaves
// the card at Continue, so a fill with the one photo chosen now places it.
TEST(ProductView, APhotoTakenOutOfTheChoiceLeavesTheCardForTheOneChosenNow)
{
    ViewFixture f;
    fwtest::FakePhotoList photos;
    std::vector<std::string> files;
    for (const char* name : {"front.jpg", "other.jpg"}) {
        const fs::path file = f.dir / "photos" / name;
        fs::create_directories(file.parent_path());
        QImage image(640, 480, QImage::Format_RGB32);
        // The list is still empty for the first file only, so front.jpg becomes red and other.jpg
        // blue.
        image.fill(files.empty() ? QColor(220, 20, 20) : QColor(20, 20, 220));
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG"));
        files.push_back(file.string());
    }
    photos.files = {files[0]};
    fwtest::LabApp().SetSetting("productcode", "CARD-A6");
    fwtest::LabApp().SetSetting("predefprodid", "1");
    g_autoFillNewProduct = 1;
    auto owned = std::make_unique<TestProductView>(6);
    TestProductView& view = *owned;
    f.view = std::move(owned);
    view.photos = &photos;
    view.resize(1000, 760);
    view.OnInitialUpdate();
    view.LoadProduct();
    QCoreApplication::sendPostedEvents(&view);
    ASSERT_TRUE(view.WaitForThumbnails());
    // Lists the source files of the filled frames. The refresh comes first because the spread on
    // show lives in the editor, and its node could still hold the photo from before.
    const auto originals = [&view] {
        view.RefreshCurrentSpread();
        std::vector<std::string> held;
        for (int i = 0; i < view.GetSpreadCount(); ++i)
            for (const CXmlNode* photo : view.GetSpreadNode(i)->CollectElements("page/photo"))
                if (!photo->GetChildText("filename").empty())
                    held.push_back(photo->GetChildText("originalfilename"));
        return held;
    };
    ASSERT_EQ(originals(), std::vector<std::string>{files[0]});

    // Renamed in its folder, the photo leaves the list but not the choice: the front keeps it.
    const std::string renamed = files[0] + ".renamed.jpg";
    fs::rename(files[0], renamed);
    // The earlier and the present choice are compared here. The first file is no longer at its old
    // path, so its absence from the list is taken for a rename and not for a photo given up.
    view.TakeOutPhotosNoLongerChosen({{files[0], 0}}, {{renamed, 0}});
    EXPECT_EQ(originals(), std::vector<std::string>{files[0]});
    // Back under its old name, the file exists again. The next call then differs in just this
    // point: a photo still on the disk but no longer chosen, which has to leave the card.
    fs::rename(renamed, files[0]);

    view.TakeOutPhotosNoLongerChosen({{files[0], 0}}, {{files[1], 0}});
    EXPECT_TRUE(originals().empty());
    // Emptying the frame is a change to the product like any edit, so leaving would ask before it
    // is lost.
    EXPECT_EQ(view.GetModifiedState(), 2);
    photos.files = {files[1]};
    view.asked.clear();
    // Called directly this time, as the load's flag was used up by the first fill. The front is
    // empty now, so the one photo in the list has a frame to go to and nothing needs asking.
    view.OnAutoFill(1);
    ASSERT_TRUE(view.WaitForThumbnails());
    EXPECT_EQ(originals(), std::vector<std::string>{files[1]});
    EXPECT_TRUE(view.asked.empty()) << view.asked.front();
}
