// The in-program upload against the lab server: every picture posted once
// and a mask after its picture, a failed picture retried at once and then
// after the question (answered by its countdown), the last picture ending
// while the abort question is open, cancelling and leaving, the worker's
// sent bytes and its abort, and the view's private folder.

#include "delivery/deliverydocument.h"
#include "delivery/uploadview.h"

#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "tools/labserver.h"

#include "common/labappenv.h"
#include "common/messagereceiver.h"
#include "common/randombytes.h"
#include "common/scopedenv.h"
#include "common/tempdir.h"
#include "fakedeliverydoc.h"
#include "viewtestutil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <numeric>

namespace {

namespace fs = std::filesystem;
using fwtest::FakeDeliveryDoc;

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

using fwtest::SaveShot;
using fwtest::WaitUntil;

// Starts its clock when a message box is told to close, the moment the
// view starts its wait before leaving.
class BoxCloseClock : public QObject {
public:
    // Invalid until started, which also serves as the sign that no close message has been seen.
    QElapsedTimer closed;
    bool eventFilter(QObject* target, QEvent* e) override
    {
        const fw::CMessageEvent* m = fw::AsMessageEvent(e);
        // Only the first close message starts the clock; a later one must not shorten the measured
        // wait.
        if (m && m->Message() == fw::kMsgBoxClose && !closed.isValid())
            closed.start();
        // The filter just watches. Passing the event on lets the box really close.
        return QObject::eventFilter(target, e);
    }
};

// Replaces the view's questions so that tests run without a user. Each question is recorded, then
// answered by the real box, the countdown's result or the prepared answers, in that order of
// choice.
class TestUploadView : public fw::CUploadView {
public:
    std::vector<fw::CMessageBoxParams> asked;
    std::deque<int> answers;
    bool realAbortBox = false;
    BoxCloseClock abortBox;
    bool abortBoxOver = false;
    int Ask(const fw::CMessageBoxParams& p) override
    {
        // Recorded before any box opens, so a test can see that a question has been put while it
        // is still unanswered.
        asked.push_back(p);
        if (realAbortBox && p.body == "UPLOAD_ABORT") {
            // The filter sits on the application because the box is created inside the call and
            // cannot be reached from here beforehand.
            qApp->installEventFilter(&abortBox);
            const int a = fw::CUploadView::Ask(p);
            qApp->removeEventFilter(&abortBox);
            abortBoxOver = true;
            return a;
        }
        if (p.countdown > 0)
            return p.countdownResult;   // nobody answers: the countdown does
        // With no prepared answer left, every plain question is answered with yes.
        if (answers.empty())
            return fw::IDYES;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<std::string> Bodies() const
    {
        std::vector<std::string> out;
        for (const auto& p : asked)
            out.push_back(p.body);
        return out;
    }
};

class UploadViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lab.Start());
        doc.deliveryKind = fw::kDeliveryKindUpload;
        doc.uploadUrl = lab.Url("/upload");
        doc.session = "S-42";
        // Each entry gives name, bytes, item id, whether there is a mask, and the mask's bytes.
        // Only P2 has one, so three pictures make four posts.
        doc.files = {{"A.jpg", fwtest::XorShiftBytes(300000, 21), "A", false, ""},
                     {"P2.jpg", fwtest::XorShiftBytes(50000, 22), "P2", true, fwtest::XorShiftBytes(20000, 23)},
                     {"C.jpg", fwtest::XorShiftBytes(1 << 20, 24), "C", false, ""}};
        fw::SetDeliveryDocument(&doc);
    }
    // Runs before the fixture's members are destroyed, so the global pointer never refers to a
    // document that is gone.
    void TearDown() override { fw::SetDeliveryDocument(nullptr); }

    // A post without a file part shows up as an empty name, so it fails the comparison of names
    // and does not crash the test.
    std::vector<std::string> UploadedNames() const
    {
        std::vector<std::string> names;
        for (const fw::LabRequest& r : lab.Uploads())
            names.push_back(r.FilePart() ? r.FilePart()->fileName : "");
        return names;
    }

    fw::CLabServer lab;
    FakeDeliveryDoc doc;
};

TEST_F(UploadViewTest, PostsEveryPictureOnceWithTheMaskAfterItsPictureAndFinalizes)
{
    // Kept outside the inner block, as the folder can only be checked for removal after the view
    // has been destroyed there.
    std::string folder;
    {
        TestUploadView view;
        view.resize(800, 650);
        view.show();
        view.OnInitialUpdate();
        folder = view.GetTempFolder();
        ASSERT_FALSE(folder.empty());
        // rfind with position 0 can match only at the start, so this tests the prefix of the name.
        EXPECT_EQ(fs::path(folder).filename().string().rfind("MVCD", 0), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);   // nobody else may put files there

        ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
        // 3 is the step that finalizes the order; the cancelled runs below expect 2, the way back
        // to the import.
        EXPECT_EQ(doc.navigations, (std::vector<int>{3}));
        EXPECT_EQ(UploadedNames(), (std::vector<std::string>{"A.jpg", "P2.jpg", "P2.png", "C.jpg"}));
        const auto uploads = lab.Uploads();
        ASSERT_EQ(uploads.size(), 4u);
        // In posting order: the mask stands at index 2, right after its picture, which is why
        // ismask is "1" for i == 2 alone.
        const std::string expected[] = {doc.files[0].bytes, doc.files[1].bytes, doc.files[1].maskBytes,
                                        doc.files[2].bytes};
        for (size_t i = 0; i < uploads.size(); ++i) {
            EXPECT_TRUE(uploads[i].FilePart()->content == expected[i]) << i;
            EXPECT_EQ(uploads[i].Field("uploadsessionid"), "S-42");
            EXPECT_EQ(uploads[i].Field("ismask"), i == 2 ? "1" : "0");
            EXPECT_EQ(uploads[i].Header("user-agent"), "Framewright");
        }
        EXPECT_EQ(uploads[0].Field("originalfilename"), "/pictures/A.jpg");
        EXPECT_EQ(uploads[1].Field("externalItemid"), "P2");
        EXPECT_EQ(view.GetUploadedCount(), 3);   // the mask is part of its picture
        // The bar counts in hundredths of a percent, so 10000 is the full 100 %.
        EXPECT_EQ(view.Progress()->value(), 10000);
        EXPECT_EQ(view.PercentLabel()->text(), "100 %");
        EXPECT_EQ(view.StatusLabel()->text(), "All pictures have been sent.");
        EXPECT_EQ(doc.pictureListsCleared, 1);
        EXPECT_TRUE(view.asked.empty());
        EXPECT_EQ(view.CanLeave(), 0);
        SaveShot(view, "upload_view.png");
    }
    // The private folder goes with the view; the pictures in it are not left on the disk.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UploadViewTest, AFailedPictureIsTriedAgainAtOnceThenAfterTheQuestionsCountdown)
{
    fw::LabFault fault;
    fault.status = 500;
    // Two faults use up the first attempt and the immediate retry of A.jpg. The question then
    // appears, its countdown answers yes, and the third attempt succeeds. Uploads() does not list
    // the two refused posts, so the names below come out as in a run without faults.
    lab.FailNext(2, fault, "/upload");
    TestUploadView view;
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
    EXPECT_EQ(doc.navigations, (std::vector<int>{3}));
    ASSERT_EQ(view.Bodies(), (std::vector<std::string>{"UPLOAD_ERROR_RETRY"}));
    EXPECT_EQ(view.asked[0].countdown, 60);
    EXPECT_EQ(view.asked[0].countdownResult, fw::IDYES);
    EXPECT_EQ(view.asked[0].defaultButton, 1);
    EXPECT_EQ(view.asked[0].buttonSet, fw::MB_YESNO);
    EXPECT_EQ(UploadedNames(), (std::vector<std::string>{"A.jpg", "P2.jpg", "P2.png", "C.jpg"}));
}

TEST_F(UploadViewTest, TheLastPictureEndingDuringTheAbortQuestionClosesItAndFinalizesLater)
{
    // A single picture is also the last one, so its end finishes the whole upload while the
    // question is open.
    doc.files.resize(1);
    fw::LabFault slow;
    // Only the answer is delayed, the post itself is accepted. The second gives the question time
    // to open while the view is still busy.
    slow.delayMs = 1000;
    lab.FailNext(1, slow, "/upload");
    TestUploadView view;
    view.realAbortBox = true;
    view.show();
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitUntil([&] { return fw::CUploadView::IsUploadBusy(); }));
    // Cancel while the picture goes out: the question opens and the upload
    // goes on under it.
    QTimer::singleShot(0, &view, [&] { view.OnCancel(); });
    ASSERT_TRUE(WaitUntil([&] { return !view.asked.empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return view.abortBoxOver; }));
    // The clock runs only if a close message was seen, so this tells a box closed by the view from
    // one that ended by itself.
    ASSERT_TRUE(view.abortBox.closed.isValid()) << "the question ended unclosed";
    EXPECT_TRUE(doc.navigations.empty());
    // The result is already settled as 3, yet no navigation has happened: the view first waits a
    // while after closing the box.
    EXPECT_EQ(view.GetEndState(), 3);
    ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
    // Its wait may end up to 5 % early, as a coarse timer may fire.
    EXPECT_GE(view.abortBox.closed.elapsed(), 1400);
    EXPECT_EQ(doc.navigations, (std::vector<int>{3}));
    EXPECT_EQ(lab.Uploads().size(), 1u);
}

TEST_F(UploadViewTest, CancelWhileRenderingStopsTheJobAndGoesBackToTheImport)
{
    // Without automatic rendering the job stays running, so the cancel meets the view before any
    // picture can be posted.
    doc.autoRender = false;
    TestUploadView view;
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitUntil([&] { return doc.running; }));
    // One prepared no makes CanLeave return -1. It is used up by that question, and later
    // questions get the default yes.
    view.answers = {fw::IDNO};
    EXPECT_EQ(view.CanLeave(), -1);   // asked, and told to stay
    view.OnCancel();
    ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
    // UPLOAD_ABORT appears once although both CanLeave and OnCancel ran; cancelling then adds only
    // the closing message.
    EXPECT_EQ(view.Bodies(), (std::vector<std::string>{"UPLOAD_ABORT", "TRANSFER_ABORTED"}));
    EXPECT_EQ(doc.navigations, (std::vector<int>{2}));
    EXPECT_GE(doc.cancels, 1);
    EXPECT_TRUE(lab.Uploads().empty());
}

TEST_F(UploadViewTest, WithoutATemporaryFolderNothingElseIsTaken)
{
    fwtest::TempDir dir;
    // Points the temporary folder at a path that does not exist, so creating the private folder
    // must fail.
    fwtest::ScopedEnv tmp("TMPDIR", (dir / "missing").string());
    TestUploadView view;
    view.OnInitialUpdate();
    EXPECT_TRUE(view.GetTempFolder().empty());
    ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
    EXPECT_EQ(view.Bodies(), (std::vector<std::string>{"UPLOAD_ERROR_CANT_CREATE_FOLDER", "TRANSFER_ABORTED"}));
    EXPECT_EQ(doc.navigations, (std::vector<int>{2}));
    // The view neither creates the missing folder nor falls back to a fixed one. On Linux the
    // second path is just a relative name with backslashes in it, looked up in the working
    // directory.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists("C:\\MV_ORDER_CD"));
}

TEST_F(UploadViewTest, TheWorkerReportsSentBytesAndEndsWithSevenWhenAborted)
{
    fwtest::TempDir dir;
    const std::string bytes = fwtest::XorShiftBytes(3 << 20, 31);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // worker opens it.
    std::ofstream(dir / "big.jpg", std::ios::binary) << bytes;
    fwtest::MessageReceiver receiver;

    // Shared ownership: the thread keeps its own copy of the pointer, and the test reads and sets
    // the same task's fields from outside.
    auto task = std::make_shared<fw::CUploadPictureTask>();
    // A plain pointer, so the receiver has to outlive the worker; joining the thread before the
    // end of the test ensures it.
    task->target = &receiver;
    task->uploadUrl = lab.Url("/upload");
    task->localPath = (dir / "big.jpg").string();
    task->fileName = "big.jpg";
    task->session = "S";
    task->agent = "Framewright";
    std::thread worker(fw::UploadPictureThread, task);
    auto hasResult = [&] {
        return std::any_of(receiver.got.begin(), receiver.got.end(),
                           [](const auto& m) { return m.message == fw::kMsgUploadResult; });
    };
    ASSERT_TRUE(WaitUntil(hasResult));
    worker.join();
    // The result has to be the last message, with no byte count following it. Its parameter 0
    // means success.
    ASSERT_EQ(receiver.got.back().message, fw::kMsgUploadResult);
    EXPECT_EQ(receiver.got.back().w, 0u);
    int64_t sent = 0;
    // Each message carries the bytes sent since the one before, not a running total, so the sum
    // must equal the file's 3 MB exactly, without the overhead of the form.
    for (const auto& m : receiver.got)
        if (m.message == fw::kMsgUploadBytesSent)
            sent += m.l;
    EXPECT_EQ(sent, static_cast<int64_t>(bytes.size()));

    // An abort while the answer is awaited.
    fw::LabFault slow;
    // The answer would take 60 seconds while the wait further down gives up after 30, so only the
    // abort can end the worker in time.
    slow.delayMs = 60000;
    lab.FailNext(1, slow, "/upload");
    receiver.got.clear();
    auto aborted = std::make_shared<fw::CUploadPictureTask>();
    aborted->target = &receiver;
    aborted->uploadUrl = task->uploadUrl;
    aborted->localPath = task->localPath;
    aborted->fileName = "big.jpg";
    std::thread second(fw::UploadPictureThread, aborted);
    // The count includes the first upload, so 2 means the second request has reached the lab and
    // is waiting for its answer.
    ASSERT_TRUE(lab.WaitForStarted(2, 20000));
    aborted->state = 1;
    aborted->abort = true;
    // Ended by the abort, long before the lab would answer.
    ASSERT_TRUE(WaitUntil([&] { return aborted->state.load() == 2; }, 30000));
    second.join();
    EXPECT_EQ(aborted->result.load(), 7);
    EXPECT_EQ(fw::IsMaskFileName("x.png"), 1);
    // A bare extension has no picture name before it and is not taken for a mask.
    EXPECT_EQ(fw::IsMaskFileName(".png"), 0);
    EXPECT_EQ(fw::IsMaskFileName("a.jpg"), 0);
}

} // namespace
