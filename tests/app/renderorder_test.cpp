// The document's order placement: the private order folder, the order file,
// the render job behind the document and the rendered-page queue.

#include "app/documentdelivery.h"
#include "app/framewrightdoc.h"

#include "common/labcopy.h"
#include "common/messagereceiver.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/shared/scramble.h"
#include "controls/dlgmessagebox.h"
#include "delivery/burnview.h"
#include "delivery/deliverydocument.h"
#include "delivery/orderrender.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QImage>

#include <algorithm>
#include <set>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using fwtest::MessageReceiver;

// Reads the file byte for byte in binary mode. A file that cannot be opened gives an empty string
// rather than an error, so callers that need the file to exist compare it with known text or check
// its size.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A render run reports its end in one of three ways: done, stopped or failed. All three count
// here, so a failing run ends the wait at once and the test then fails on the message it checks.
bool HasEnd(const MessageReceiver& r)
{
    for (const auto& m : r.got)
        if (m.message == fw::kMsgRenderDone || m.message == fw::kMsgRenderStopped || m.message == fw::kMsgRenderFailed)
            return true;
    return false;
}

// Runs the Qt event loop in short slices until an end message is in the receiver, for at most 60
// seconds. The result is looked up once more after the loop, because the message may have come in
// the last slice before the deadline.
bool WaitForEnd(MessageReceiver& r)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!HasEnd(r) && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return HasEnd(r);
}

// The cast lets the result be compared with the signed page counts that RenderOrder and
// PrepareOrderFolder return.
int Count(const MessageReceiver& r, uint32_t message)
{
    return static_cast<int>(std::count_if(r.got.begin(), r.got.end(), [&](const auto& m) { return m.message == message; }));
}

// A document whose basket holds the sample card.
class RenderOrderTest : public ::testing::Test {
protected:
    // Saves the application's settings before changing any of them, since the application object
    // is shared between tests. The folders and the basket must be in place before the document is
    // created and builds its order from them.
    void SetUp() override
    {
        fw::CFramewrightApp& app = fwtest::LabApp();
        m_savedData = app.m_strDataFolder;
        m_savedUser = app.m_strUserFolder;
        m_savedEncrypt = app.GetConfigValue("ENCRYPT_ORDER_XML");
        setenv("FW_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        // A copy: the document writes its update queue into the data folder.
        app.m_strDataFolder = fwtest::CopyLabData(m_dir.path()).string();
        app.m_strUserFolder = (m_dir / "user").string();
        const fs::path products = m_dir / "user" / "Products";
        const fs::path card = products / "Card" / "000001";
        // Only the parent is created, because the recursive copy makes the last folder itself but
        // not the ones above it.
        fs::create_directories(card.parent_path());
        fs::copy(fwtest::LabFolder() / "Products" / "Card" / "000001", card, fs::copy_options::recursive);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the document is created.
        std::ofstream(products / "basket.dat")
            << "<basket><product><productcode>CARD-A6</productcode><classification>6</classification>"
               "<productid>1</productid><path>" + card.string() + "</path><quantity>5</quantity>"
               "<productguid>card-1</productguid></product></basket>";
        doc = std::make_unique<fw::CFramewrightDoc>(app);
        doc->OnNewDocument();
        ASSERT_TRUE(doc->BuildOrderXml());
    }
    // The document goes first, while the application still points at the folders it was created
    // with. The test folder itself is removed later, when the fixture is destroyed.
    void TearDown() override
    {
        doc.reset();
        fw::CFramewrightApp& app = fwtest::LabApp();
        app.m_strDataFolder = m_savedData;
        app.m_strUserFolder = m_savedUser;
        app.m_Config.SetValue("ENCRYPT_ORDER_XML", m_savedEncrypt);
        unsetenv("FW_CONFIG_DIR");
    }

    // Declared before the document, so that it is destroyed after it.
    fwtest::TempDir m_dir;
    std::string m_savedData, m_savedUser, m_savedEncrypt;
    std::unique_ptr<fw::CFramewrightDoc> doc;
};

// Popping returns 0 and the oldest page, or -1 on an empty queue, in which case the output must
// stay as it was. Copying takes nothing out: both copies hold two pages, and a and b can still be
// popped afterwards.
TEST_F(RenderOrderTest, TheQueueIsFirstInFirstOut)
{
    fw::COrderImage out;
    out.m_strExternalId = "untouched";
    EXPECT_EQ(-1, doc->PopRenderedPage(out));
    EXPECT_EQ("untouched", out.m_strExternalId);
    fw::COrderImage a;
    a.m_strExternalId = "a";
    fw::COrderImage b;
    b.m_strExternalId = "b";
    doc->QueueRenderedPage(a);
    doc->QueueRenderedPage(b);
    std::deque<fw::COrderImage> first;
    std::deque<fw::COrderImage> second;
    doc->CopyRenderedPages(first);
    doc->CopyRenderedPages(second);
    ASSERT_EQ(2u, first.size());
    ASSERT_EQ(2u, second.size());
    EXPECT_EQ("a", second[0].m_strExternalId);
    EXPECT_EQ(0, doc->PopRenderedPage(out));
    EXPECT_EQ("a", out.m_strExternalId);
    EXPECT_EQ(0, doc->PopRenderedPage(out));
    EXPECT_EQ("b", out.m_strExternalId);
    EXPECT_EQ(-1, doc->PopRenderedPage(out));
}

// The upload view's end and the order's end let go of the delivered files.
TEST_F(RenderOrderTest, TheDeliveredOrdersFilesLeaveTheQueue)
{
    fw::COrderImage page;
    page.m_strExternalId = "page";
    const std::unique_ptr<fw::IDeliveryDocument> delivery = fw::MakeDeliveryDocument(*doc);
    std::deque<fw::COrderImage> left;
    // Step 0 empties the queue through the delivery interface, step 1 through the document's own
    // end of order. Two pages are queued each time, so dropping just the first one would be
    // noticed.
    for (int step = 0; step < 2; ++step) {
        doc->QueueRenderedPage(page);
        doc->QueueRenderedPage(page);
        if (step == 0)
            delivery->ClearOrderPicturePaths();
        else
            doc->OnOrderDone();
        doc->CopyRenderedPages(left);
        EXPECT_TRUE(left.empty()) << step;
        // The delivery interface answers with true or false where the document's own method
        // returns 0 or -1.
        EXPECT_FALSE(delivery->PopRenderedPage(page)) << step;
    }
}

TEST_F(RenderOrderTest, ThePlacedOrderIsRenderedIntoAPrivateFolder)
{
    MessageReceiver view;
    // The return value is the number of pages to render. The job goes on after the call, so its
    // results may be checked only after WaitForEnd.
    const int count = doc->PrepareOrderFolder(&view);
    ASSERT_GT(count, 0);
    const fs::path folder = doc->m_strOrderTempFolder;
    EXPECT_EQ(0u, folder.filename().string().find("MVCD-"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    // The mask also covers the set-user, set-group and sticky bits, so the mode must be exactly
    // 0700 with none of those set.
    EXPECT_EQ(0700u, st.st_mode & 07777);   // nobody else may look in or take the name
    // The sample lab keeps the order file plain.
    EXPECT_EQ(doc->GetOrderXmlText(), ReadAll(folder / fw::kOrderFileName));

    ASSERT_TRUE(WaitForEnd(view));
    // The order of messages is part of the contract: the page count comes first with the number in
    // w, then one ready message for each page, and the end message last.
    EXPECT_EQ(fw::kMsgRenderCount, view.got.front().message);
    EXPECT_EQ(static_cast<uintptr_t>(count), view.got.front().w);
    EXPECT_EQ(count, Count(view, fw::kMsgRenderImageReady));
    EXPECT_EQ(fw::kMsgRenderDone, view.got.back().message);
    std::deque<fw::COrderImage> pages;
    doc->CopyRenderedPages(pages);
    ASSERT_EQ(static_cast<size_t>(count), pages.size());
    for (const fw::COrderImage& page : pages)
        EXPECT_TRUE(fs::exists(folder / page.m_strTargetFile)) << page.m_strTargetFile;

    // The next order gets a new folder; the old one goes.
    MessageReceiver next;
    ASSERT_GT(doc->PrepareOrderFolder(&next), 0);
    EXPECT_NE(folder, fs::path(doc->m_strOrderTempFolder));
    EXPECT_FALSE(fs::exists(folder));
    // The receivers are locals and go before TearDown drops the document, so the run has to end
    // while they still exist.
    ASSERT_TRUE(WaitForEnd(next));
}

TEST_F(RenderOrderTest, TheOrderFileIsScrambledUnlessTheLabSaysNo)
{
    // Set after the document was created, so the setting has to be read when the order is
    // rendered. TearDown puts the old value back.
    fwtest::LabApp().m_Config.SetValue("ENCRYPT_ORDER_XML", "yes");
    const fs::path folder = m_dir / "scrambled";
    fs::create_directories(folder);
    MessageReceiver view;
    ASSERT_GT(doc->RenderOrder(folder.string(), true, &view), 0);
    const std::string text = doc->GetOrderXmlText();
    std::string plain(text.size() + 1, '\0');
    // The order file is read before waiting for the render to end, so it must be complete when
    // RenderOrder returns.
    const std::string stored = ReadAll(folder / fw::kOrderFileName);
    // Scrambling keeps the length. This has to stop the test on failure, because the output buffer
    // is sized from the text while the call below works on the stored size.
    ASSERT_EQ(text.size(), stored.size());
    // Running the same function with the same two keys over the stored bytes must give the text
    // back.
    fw::ScrambleBuffer(stored.data(), plain.data(), fw::FirstKeyText(), fw::SecondKeyText(),
                       static_cast<int32_t>(stored.size()));
    // Cuts off the spare byte at the end, which would make the comparison fail.
    plain.resize(stored.size());
    EXPECT_EQ(text, plain);
    ASSERT_TRUE(WaitForEnd(view));

    // The in-program upload renders without scrambling.
    MessageReceiver again;
    // The setting is still "yes" here, so the false argument alone must keep the file plain. The
    // folder is the same one, so the scrambled file has to be replaced.
    ASSERT_GT(doc->RenderOrder(folder.string(), false, &again), 0);
    EXPECT_EQ(text, ReadAll(folder / fw::kOrderFileName));
    ASSERT_TRUE(WaitForEnd(again));
}

TEST_F(RenderOrderTest, ANewRenderEndsTheOldOneAndEmptiesTheQueue)
{
    const fs::path a = m_dir / "a";
    const fs::path b = m_dir / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    MessageReceiver first;
    MessageReceiver second;
    // There is no wait before the next call, so the second render may start while the first is
    // still running.
    const int count = doc->RenderOrder(a.string(), false, &first);
    ASSERT_GT(count, 0);
    ASSERT_EQ(count, doc->RenderOrder(b.string(), false, &second));
    // The replaced run must still report its end to its own receiver, not to the new one.
    ASSERT_TRUE(WaitForEnd(first));
    ASSERT_TRUE(WaitForEnd(second));
    // The old run ended once (stopped, or done when it was quicker); its
    // records are gone from the queue, the new run's are all there.
    EXPECT_EQ(1, Count(first, fw::kMsgRenderStopped) + Count(first, fw::kMsgRenderDone));
    EXPECT_EQ(fw::kMsgRenderDone, second.got.back().message);
    std::deque<fw::COrderImage> pages;
    doc->CopyRenderedPages(pages);
    // Both runs have the same number of pages, so records left over from the first would make the
    // queue longer than count.
    EXPECT_EQ(static_cast<size_t>(count), pages.size());

    // Nothing to order: no file, no job.
    doc->GetOrder().Clear();
    MessageReceiver none;
    EXPECT_EQ(-1, doc->RenderOrder(a.string(), false, &none));
    // The first run rendered into this folder, so the check also covers an older order file lying
    // there, not just the writing of a new one.
    EXPECT_FALSE(fs::exists(a / fw::kOrderFileName));
    EXPECT_EQ(-1, doc->PrepareOrderFolder(&none));
    // A refused order must not leave the name of an earlier or half-made folder in the document.
    EXPECT_TRUE(doc->m_strOrderTempFolder.empty());
}

TEST_F(RenderOrderTest, TheSampleDeliveryProductsRender)
{
    // The sample card with a background file on the left inside page only,
    // and the sample set of cut pictures.
    const fs::path products = m_dir / "user" / "Products";
    const fs::path card = products / "Card" / "000002";
    const fs::path set = products / "Card" / "000003";
    fs::copy(fwtest::LabFolder() / "Products" / "Card" / "000004", card, fs::copy_options::recursive);
    fs::copy(fwtest::LabFolder() / "Products" / "Card" / "000003", set, fs::copy_options::recursive);
    // Opening the file for writing empties it, so the card from SetUp is no longer in the basket.
    std::ofstream(products / "basket.dat")
        << "<basket><product><productcode>CARD-A6</productcode><classification>6</classification>"
           "<productid>2</productid><path>" + card.string() + "</path><quantity>5</quantity>"
           "<productguid>card-2</productguid></product>"
           "<product><productcode>SET-A6</productcode><classification>6</classification>"
           "<productid>3</productid><path>" + set.string() + "</path><quantity>1</quantity>"
           "<productguid>set-3</productguid></product></basket>";
    // A new document is needed to start from the new basket. The right side is evaluated first, so
    // the old document is destroyed only after the new one exists.
    doc = std::make_unique<fw::CFramewrightDoc>(fwtest::LabApp());
    doc->OnNewDocument();
    ASSERT_TRUE(doc->BuildOrderXml());

    MessageReceiver view;
    // Three card pages; two cuts of one picture (the view used twice is one
    // image) and the whole second picture.
    ASSERT_EQ(6, doc->PrepareOrderFolder(&view));
    ASSERT_TRUE(WaitForEnd(view));
    EXPECT_EQ(fw::kMsgRenderDone, view.got.back().message);
    const fs::path folder = doc->m_strOrderTempFolder;
    std::deque<fw::COrderImage> pages;
    doc->CopyRenderedPages(pages);
    ASSERT_EQ(6u, pages.size());
    // The inside's left page has its background file, the right one a mask.
    EXPECT_TRUE(pages[0].m_bMask);
    EXPECT_FALSE(pages[1].m_bMask);
    EXPECT_FALSE(fs::exists(folder / (pages[1].m_strExternalId + ".png")));
    EXPECT_TRUE(pages[2].m_bMask);
    EXPECT_TRUE(fs::exists(folder / (pages[2].m_strExternalId + ".png")));
    std::vector<QSize> sizes;
    for (size_t i = 3; i < pages.size(); ++i) {
        // Records 3 to 5 are the pictures, which belong to no card page and so have an empty page
        // key.
        EXPECT_TRUE(pages[i].m_strPageKey.empty());
        sizes.push_back(QImage(QString::fromStdString((folder / pages[i].m_strTargetFile).string())).size());
    }
    // Sorted by width, so the check does not depend on the order of the pictures. A picture that
    // could not be loaded would have size 0 by 0 and fail the comparison.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ((std::vector<QSize> {{100, 100}, {200, 200}, {300, 300}}), sizes);
    // The whole picture went as it is.
    for (size_t i = 3; i < pages.size(); ++i) {
        if (pages[i].m_strSourcePath.find("000002.jpg") != std::string::npos) {
            // Comparing the bytes shows that the file was copied and not decoded and saved again.
            EXPECT_EQ(ReadAll(set / "000002.jpg"), ReadAll(folder / pages[i].m_strTargetFile));
        }
    }
}

// The USB view on the document itself: the stick gets the order as the
// document rendered it, and the rendered-file queue is read through the
// delivery interface.
class UsbViewOnTheDocument : public fw::CBurnView {
public:
    std::vector<std::string> asked;
    // Stands in for the message box: it notes the text and answers yes at once, so no dialog can
    // hold up the test.
    int Ask(const std::string& body, const std::string&, uint32_t, bool) override
    {
        asked.push_back(body);
        return fw::IDYES;
    }
};

TEST_F(RenderOrderTest, TheUsbViewCopiesTheDocumentsRenderOntoTheStick)
{
    // Takes no document as argument, yet must reach the fixture's one; the kind and folder read
    // back below prove that it does.
    fw::IDeliveryDocument* delivery = fw::GetDeliveryDocument();
    ASSERT_NE(delivery, nullptr);
    const fs::path stick = m_dir / "stick" / "ZivOrder";
    fs::create_directories(stick);
    // The delivery kind and target folder must be set before the view starts. A plain folder in
    // the test folder plays the stick.
    doc->GetOnlineOrderState().deliveryKind = fw::kDeliveryKindUsb;
    doc->GetOnlineOrderState().usbOrderFolder = stick.string();
    EXPECT_EQ(delivery->GetDeliveryKind(), fw::kDeliveryKindUsb);
    EXPECT_EQ(delivery->GetUsbOrderFolder(), stick.string());

    UsbViewOnTheDocument view;
    view.resize(800, 650);
    // The test never calls PrepareOrderFolder itself; starting the view must bring about both the
    // render and the copying.
    view.OnInitialUpdate();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!view.IsFinished() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(view.IsFinished());
    // The text after the check is evaluated only when it fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(view.asked.empty()) << view.asked.front();

    // Every file of the order folder lies on the stick as rendered.
    const fs::path folder = delivery->GetOrderFolder();
    ASSERT_FALSE(folder.empty());
    std::set<std::string> rendered;
    for (const auto& entry : fs::directory_iterator(folder)) {
        rendered.insert(entry.path().filename().string());
        // A file missing from the stick reads as empty and so differs from a rendered file that
        // has content.
        EXPECT_EQ(ReadAll(stick / entry.path().filename()), ReadAll(entry.path())) << entry.path();
    }
    std::set<std::string> copied;
    for (const auto& entry : fs::directory_iterator(stick))
        copied.insert(entry.path().filename().string());
    // The loop above finds missing or changed files; comparing the names also finds extra files on
    // the stick.
    EXPECT_EQ(copied, rendered);
    EXPECT_TRUE(rendered.count(fw::kOrderFileName));
    // The view took the records as they came; the queue is empty.
    fw::COrderImage left;
    EXPECT_FALSE(delivery->PopRenderedPage(left));
}

} // namespace
