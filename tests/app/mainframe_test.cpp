/*
 * Drives a real main frame, its document and its web view through pane layout, view switching,
 * page commands and closing, and checks what stays alive afterwards. Small test views count how
 * often they are built, shown again and asked to leave, and can refuse to go. The fixture builds a
 * fresh document and frame over a temporary data folder for each test and puts the shared
 * application settings back. Tests call the frame directly or through queued page commands, then
 * deliver pending events before looking at the counters. QPointers tell whether a view was really
 * destroyed or merely hidden.
 */
#include "app/mainframe.h"
#include "app/documentdelivery.h"
#include "app/pagecommands.h"

#include "common/qtapp.h"
#include "common/tempdir.h"
#include "common/webwait.h"
#include "app/appprofile.h"
#include "app/framewrightdoc.h"
#include "controls/dlgmessagebox.h"
#include "delivery/renderpagesview.h"
#include "platform/qt/nestedloops.h"
#include "platform/qt/postmessage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPointer>

#include <cstdlib>
#include <functional>
#include <memory>

namespace fwtest_views {

// A view that counts the "shown again" messages and can refuse to be left.
class CountingView : public fw::CBaseView {
    Q_OBJECT
public:
    // Q_INVOKABLE lets Qt build the view from its meta-object alone, which is all that SwitchView
    // is handed. The counter rises for derived views too, since their constructors run this one.
    Q_INVOKABLE explicit CountingView(QWidget* parent) : fw::CBaseView(parent) { ++created; }
    // A non-zero result means "do not leave", the opposite sense of the frame's CanLeaveMainView,
    // which gives 0 for a refusal.
    int QueryLeave() override
    {
        ++asked;
        return refuseLeave ? 1 : 0;
    }
    int shownAgain = 0;
    int asked = 0;
    bool refuseLeave = false;
    // One counter shared by the derived view classes and kept between tests, so a test that reads
    // it must reset it first.
    static inline int created = 0;

protected:
    bool event(QEvent* e) override
    {
        // Messages that are not the awaited one fall through to the base class; the counted one
        // stops here, so the base class does not see it.
        if (fw::CMessageEvent* m = fw::AsMessageEvent(e); m && m->Message() == fw::kMsgViewShownAgain) {
            ++shownAgain;
            return true;
        }
        return fw::CBaseView::event(e);
    }
};

class SelectPhotosTestView : public CountingView {
    Q_OBJECT
public:
    Q_INVOKABLE explicit SelectPhotosTestView(QWidget* parent) : CountingView(parent) {}
    int GetViewKind() override { return 42; }
};

class AlbumTestView : public CountingView {
    Q_OBJECT
public:
    Q_INVOKABLE explicit AlbumTestView(QWidget* parent) : CountingView(parent) {}
    int GetViewKind() override { return 20; }
};

// Registered for the same cache slot as the album view. The one test that switches to it has an
// album cached, so no card view gets built.
class CardTestView : public CountingView {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CardTestView(QWidget* parent) : CountingView(parent) {}
    int GetViewKind() override { return 32; }
};

// Not registered for a cache slot, which makes it the view that pushes the cached ones out when it
// is switched to.
class EditorTestView : public CountingView {
    Q_OBJECT
public:
    Q_INVOKABLE explicit EditorTestView(QWidget* parent) : CountingView(parent) {}
    // With kind 6 in the main view, the frame is expected to report an active photo editor and no
    // product view.
    int GetViewKind() override { return 6; }
};

// A product designer as the current-product object reads it.
class ProductInfoTestView : public CountingView, public fw::IProductViewInfo {
    Q_OBJECT
public:
    // The view base comes first in the inheritance list because moc needs the QObject-derived base
    // there; the product interface is a plain second base.
    Q_INVOKABLE explicit ProductInfoTestView(QWidget* parent) : CountingView(parent) {}
    // Same kind as the album view, so the frame takes it for its product view even though the
    // class is not registered for caching.
    int GetViewKind() override { return 20; }
    std::string GetProductTypeTitle() const override { return "Album type"; }
    std::string GetProductName() const override { return "Summer"; }
    int32_t GetProductSaveStatus() const override { return 0; }
    int32_t GetProductTypeClassification() const override { return 2; }
};

// Not a view at all: the switch must refuse it.
class NotAView : public QWidget {
    Q_OBJECT
public:
    // Can be built through its meta-object just like the views, so a refusal has to come from its
    // not being a CBaseView.
    Q_INVOKABLE explicit NotAView(QWidget* parent) : QWidget(parent) {}
};

} // namespace fwtest_views

namespace {

namespace fs = std::filesystem;
using namespace fwtest_views;

// Delivers what is queued without running an event loop. Call it before reading shownAgain or
// checking that a view is gone.
void Flush()
{
    QCoreApplication::sendPostedEvents();
    // Objects released with deleteLater() need this explicit call: outside a running event loop
    // the general call above leaves their deletion pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives null when the view is null or of another class.
template <class T>
T* As(fw::CBaseView* view)
{
    return dynamic_cast<T*>(view);
}

// Owns the document and frame of one test. The application object is shared, so whatever SetUp
// changes in it has to be undone in TearDown.
class MainFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The key is the class name with its namespace, as moc records it. Photo selection has one
        // slot; album and card share the product slot, so at most one designer is cached at a
        // time.
        fw::RegisterCachedViewClass(SelectPhotosTestView::staticMetaObject.className(),
                                    fw::CachedViewSlot::PhotoSelection);
        fw::RegisterCachedViewClass(AlbumTestView::staticMetaObject.className(), fw::CachedViewSlot::Product);
        fw::RegisterCachedViewClass(CardTestView::staticMetaObject.className(), fw::CachedViewSlot::Product);
        // As the program's start-up does.
        fw::RegisterDeliveryViews();
    }

    // The folders and the configured height must be in place before the document and frame are
    // built, because creating the client already loads the start page from the data folder. If the
    // final assertion fails, the test body is skipped but TearDown still runs.
    void SetUp() override
    {
        fw::CFramewrightApp& app = fwtest::LabApp();
        m_savedData = app.m_strDataFolder;
        m_savedUser = app.m_strUserFolder;
        // Sends the profile to the temporary folder, so the recent folders a closing frame writes
        // do not end up in the real settings.
        setenv("FW_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        fs::create_directories(m_dir / "data" / "content");
        fwtest::WriteFileBytes(m_dir / "data" / "content" / "default.htm", "<p>start</p>");
        app.m_strDataFolder = (m_dir / "data").string();
        app.m_strUserFolder = (m_dir / "user").string();
        // Fixes the height of the top pane; the layout test relies on it, expecting the panes
        // below to start at y = 120.
        app.m_Config.SetValue("TOP_HEIGHT", "120");
        m_doc = std::make_unique<fw::CFramewrightDoc>(app);
        m_frame = new fw::CMainFrame(m_doc.get());
        // Sized by hand and without showing the window, so the expected rectangles do not depend
        // on the desktop.
        m_frame->Client()->resize(1024, 768);
        ASSERT_TRUE(m_frame->OnCreateClient());
    }
    void TearDown() override
    {
        // The frame goes before the document it was given a raw pointer to. A test may already
        // have deleted the frame; the QPointer is null then, and deleting null does nothing.
        delete m_frame.data();
        m_doc.reset();
        // Finishes deletions still pending from the frame while the test's folders are still
        // configured.
        Flush();
        fw::CFramewrightApp& app = fwtest::LabApp();
        app.m_Config.SetValue("TOP_HEIGHT", "");
        app.m_strDataFolder = m_savedData;
        app.m_strUserFolder = m_savedUser;
        unsetenv("FW_CONFIG_DIR");
    }

    fwtest::TempDir m_dir;
    std::string m_savedData, m_savedUser;
    std::unique_ptr<fw::CFramewrightDoc> m_doc;
    // Clears itself when the frame is deleted, which lets the nested-loop test delete and rebuild
    // frames without leaving TearDown a stale pointer.
    QPointer<fw::CMainFrame> m_frame;
};

TEST_F(MainFrameTest, CreatesTopAndToolPanesWithOnlyTheTopShown)
{
    ASSERT_NE(m_frame->GetOnlineView(), nullptr);
    ASSERT_NE(m_frame->GetToolView(), nullptr);
    EXPECT_EQ(fw::ControlIdOf(m_frame->GetOnlineView()), fw::kOnlineViewId);
    EXPECT_EQ(fw::ControlIdOf(m_frame->GetToolView()), fw::kToolViewId);
    EXPECT_EQ(m_frame->GetToolView()->GetViewKind(), 9);
    EXPECT_EQ(m_frame->GetMainView(), nullptr);
    EXPECT_TRUE(m_frame->IsTopShown());
    EXPECT_FALSE(m_frame->IsLeftShown());
    // The start page of the content package is loaded.
    QWebEngineView* web = m_frame->GetOnlineView();
    // Waits for the page or for 30 seconds, whichever comes first. A timeout leaves loaded false,
    // so it shows up as a failed expectation and not as a hang.
    QEventLoop loop;
    bool loaded = false;
    QObject::connect(web, &QWebEngineView::loadFinished, &loop, [&](bool ok) {
        loaded = ok;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(web->url().fileName(), "default.htm");
    // Alone, the top pane covers the client area.
    EXPECT_EQ(m_frame->GetOnlineView()->geometry(), QRect(0, 0, 1024, 768));
}

TEST_F(MainFrameTest, PanesAreLaidOutAroundTheMainView)
{
    ASSERT_EQ(m_frame->SwitchView(&EditorTestView::staticMetaObject), 1);
    // The arguments are top pane, tool panel and main view, in that order.
    m_frame->ShowPanes(1, 1, 1);
    // QRect's two-point constructor counts the second point as inside, so right() is left + width
    // - 1. Adding the full width and height gives the outer edges: a pane at x = 20 that is 296
    // wide ends at 316.
    auto rect = [](QWidget* w) {
        const QRect g = w->geometry();
        return QRect(QPoint(g.left(), g.top()), QPoint(g.left() + g.width(), g.top() + g.height()));
    };
    // As (left, top)-(right, bottom), right and bottom outside.
    EXPECT_EQ(rect(m_frame->GetOnlineView()), QRect(QPoint(0, 0), QPoint(1024, 120)));
    // The client area is 1024 by 768 with a margin of 20 at the sides and bottom: 1024 - 20 = 1004
    // and 768 - 20 = 748. The tool panel is 296 wide, and a gap of 10 puts the main view at 326.
    EXPECT_EQ(rect(m_frame->GetToolView()), QRect(QPoint(20, 120), QPoint(316, 748)));
    EXPECT_EQ(rect(m_frame->GetMainView()), QRect(QPoint(326, 120), QPoint(1004, 748)));

    m_frame->ShowPanes(1, 0, 1);
    // Without the tool panel the main view takes over its space: the left edge moves from 326 to
    // 20, so the width grows from 678 to 984.
    EXPECT_EQ(rect(m_frame->GetMainView()), QRect(QPoint(20, 120), QPoint(1004, 748)));
    m_frame->ShowPanes(1, 1, 0);
    // Without a main view the tool panel runs to the client's right edge at 1024, with no side
    // margin, while the bottom margin stays.
    EXPECT_EQ(rect(m_frame->GetToolView()), QRect(QPoint(20, 120), QPoint(1024, 748)));
    EXPECT_TRUE(m_frame->IsPhotoEditorActive());
    EXPECT_EQ(m_frame->GetProductView(), nullptr);
}

TEST_F(MainFrameTest, PhotoSelectionAndProductViewsAreCachedBothWays)
{
    CountingView::created = 0;
    ASSERT_EQ(m_frame->SwitchView(&SelectPhotosTestView::staticMetaObject), 1);
    QPointer<fw::CBaseView> select = m_frame->GetMainView();
    ASSERT_EQ(m_frame->SwitchView(&AlbumTestView::staticMetaObject), 1);
    QPointer<fw::CBaseView> album = m_frame->GetMainView();
    EXPECT_EQ(fw::ControlIdOf(select), fw::kHiddenViewId);
    // The frame is not shown in this test, so isVisible() would be false for any view.
    // isVisibleTo() asks whether the view would appear if the client area did.
    EXPECT_FALSE(select->isVisibleTo(m_frame->Client()));

    m_frame->SwitchView(&SelectPhotosTestView::staticMetaObject);
    EXPECT_EQ(m_frame->GetMainView(), select.data());
    m_frame->SwitchView(&AlbumTestView::staticMetaObject);
    EXPECT_EQ(m_frame->GetMainView(), album.data());
    // The card designer class shows the cached album: it is the product in work.
    m_frame->SwitchView(&CardTestView::staticMetaObject);
    EXPECT_EQ(m_frame->GetMainView(), album.data());
    // The counters are read after the queued messages have been delivered.
    Flush();

    // Five switches build two views. The selection comes back once. The album comes back once by
    // its own class and once through the card class, which counts although the album was already
    // the main view.
    EXPECT_EQ(CountingView::created, 2);
    EXPECT_EQ(As<CountingView>(select)->shownAgain, 1);
    EXPECT_EQ(As<CountingView>(album)->shownAgain, 2);
    EXPECT_EQ(fw::ControlIdOf(album), fw::kMainViewId);
    EXPECT_EQ(m_frame->GetProductView(), album.data());

    // Null keeps a cached main view; another class drops both caches.
    EXPECT_EQ(m_frame->SwitchView(nullptr), 1);
    EXPECT_EQ(m_frame->GetMainView(), album.data());
    m_frame->SwitchView(&EditorTestView::staticMetaObject);
    Flush();
    EXPECT_TRUE(select.isNull());
    EXPECT_TRUE(album.isNull());
    EXPECT_EQ(m_frame->GetMainView()->GetViewKind(), 6);

    // Null removes a main view that is not cached.
    QPointer<fw::CBaseView> editor = m_frame->GetMainView();
    EXPECT_EQ(m_frame->SwitchView(nullptr), 1);
    Flush();
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(m_frame->GetMainView(), nullptr);
}

TEST_F(MainFrameTest, PagesOtherThanTheProductPagesDropTheCaches)
{
    m_frame->SwitchView(&SelectPhotosTestView::staticMetaObject);
    m_frame->SwitchView(&AlbumTestView::staticMetaObject);
    // A product page leaves both cached views alive, while the cart page below releases them and
    // leaves no main view.
    EXPECT_EQ(m_frame->ShowHtmlPage("product.htm"), 1);
    EXPECT_NE(m_frame->GetCachedProductView(), nullptr);
    EXPECT_NE(m_frame->GetCachedPhotoSelectionView(), nullptr);

    EXPECT_EQ(m_frame->ShowHtmlPage("cart.htm"), 1);
    EXPECT_EQ(m_frame->GetCachedProductView(), nullptr);
    EXPECT_EQ(m_frame->GetCachedPhotoSelectionView(), nullptr);
    EXPECT_EQ(m_frame->GetMainView(), nullptr);

    // A page name must stay inside the content folder.
    EXPECT_EQ(m_frame->ShowHtmlPage("../../etc/passwd"), 0);
    EXPECT_EQ(m_frame->ShowHtmlPage("/etc/passwd"), 0);
}

// A designer hidden behind the photo selection is shown and asked before
// another view, another page or the close drops it; while it stays, nothing
// is dropped.
TEST_F(MainFrameTest, ACachedDesignerIsAskedBeforeAnythingDropsIt)
{
    m_frame->show();
    m_frame->SwitchView(&SelectPhotosTestView::staticMetaObject);
    QPointer<fw::CBaseView> select = m_frame->GetMainView();
    m_frame->SwitchView(&AlbumTestView::staticMetaObject);
    QPointer<fw::CBaseView> album = m_frame->GetMainView();
    auto* designer = As<CountingView>(album);
    designer->refuseLeave = true;
    // Puts the designer back into the cache, hidden, before each attempt. This step must not ask
    // it anything, or the count checked in the loop would be off.
    auto hiddenBehindSelection = [&] {
        m_frame->SwitchView(&SelectPhotosTestView::staticMetaObject);
        ASSERT_EQ(m_frame->GetMainView(), select.data());
        ASSERT_FALSE(album->isVisibleTo(m_frame->Client()));
    };
    // Each entry returns true if the frame went ahead, so a refusal reads as false for all three,
    // whatever the call itself returns.
    const std::function<bool()> roads[] = {
        [&] { return m_frame->SwitchView(&EditorTestView::staticMetaObject) == 1; },
        [&] { return m_frame->ShowHtmlPage("cart.htm") == 1; },
        [&] { return m_frame->close(); },
    };
    int asked = 0;
    for (const auto& road : roads) {
        hiddenBehindSelection();
        EXPECT_FALSE(road());
        // Exactly one question per attempt: the count goes 1, 2, 3. Asking twice, or not at all,
        // fails here.
        EXPECT_EQ(designer->asked, ++asked);
        // The designer is what the customer sees again.
        EXPECT_EQ(m_frame->GetMainView(), album.data());
        EXPECT_EQ(fw::ControlIdOf(album), fw::kMainViewId);
        EXPECT_TRUE(album->isVisibleTo(m_frame->Client()));
        EXPECT_TRUE(m_frame->IsLeftShown());
        EXPECT_EQ(fw::ControlIdOf(select), fw::kHiddenViewId);
        EXPECT_EQ(m_frame->GetCachedProductView(), album.data());
        EXPECT_EQ(m_frame->GetCachedPhotoSelectionView(), select.data());
    }
    // The product pages keep it without a question.
    hiddenBehindSelection();
    EXPECT_EQ(m_frame->ShowHtmlPage("selectphotos.htm"), 1);
    EXPECT_EQ(designer->asked, asked);

    designer->refuseLeave = false;
    hiddenBehindSelection();
    EXPECT_EQ(m_frame->SwitchView(&EditorTestView::staticMetaObject), 1);
    Flush();
    EXPECT_TRUE(album.isNull());
    EXPECT_TRUE(select.isNull());
    EXPECT_EQ(m_frame->GetMainView()->GetViewKind(), 6);
}

TEST_F(MainFrameTest, ASwitchToSomethingThatIsNoViewFails)
{
    m_frame->SwitchView(&EditorTestView::staticMetaObject);
    EXPECT_EQ(m_frame->SwitchView(&NotAView::staticMetaObject), 0);
    // The editor is gone although the switch failed: the frame ends up without a main view and
    // does not fall back to the previous one.
    EXPECT_EQ(m_frame->GetMainView(), nullptr);
}

TEST_F(MainFrameTest, CloseIsRefusedWhileTheMainViewMustStay)
{
    m_frame->show();
    m_frame->SwitchView(&EditorTestView::staticMetaObject);
    auto* view = As<CountingView>(m_frame->GetMainView());
    view->refuseLeave = true;
    EXPECT_EQ(m_frame->CanLeaveMainView(), 0);
    EXPECT_FALSE(m_frame->close());
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_EQ(m_frame->GetMainView(), view);

    view->refuseLeave = false;
    EXPECT_EQ(m_frame->CanLeaveMainView(), 1);
    EXPECT_TRUE(m_frame->close());
    EXPECT_EQ(m_frame->GetMainView(), nullptr);
    // Closing takes down the views but not the frame object, which can still be queried and is
    // deleted in TearDown.
    EXPECT_EQ(m_frame->GetOnlineView(), nullptr);
}

// Closing: the document writes its state and stops the render job before
// the order folder goes; the views are gone afterwards.
TEST_F(MainFrameTest, ClosingShutsDownInOrder)
{
    // Kept outside the job because the document takes ownership of the job and may destroy it
    // before the results are read.
    struct Record {
        bool joined = false, folderAtJoin = false, viewAtJoin = false;
    } record;
    struct Job : fw::IRenderJob {
        Record* r;
        fs::path folder;
        fw::CMainFrame* frame;
        void RequestCancel() override {}
        // Reports a running job until Join() is called, so the document has something to wait for
        // when the window closes.
        bool IsFinished() const override { return r->joined; }
        void Join() override
        {
            // Takes a snapshot at the moment of joining: the order folder and the main view must
            // both still exist here, though both are gone once close() returns.
            r->joined = true;
            r->folderAtJoin = fs::exists(folder);
            r->viewAtJoin = frame->GetMainView() != nullptr;
        }
    };
    const fs::path order = m_dir / "order";
    fs::create_directories(order);
    auto job = std::make_unique<Job>();
    job->r = &record;
    job->folder = order;
    job->frame = m_frame;
    m_doc->SetRenderJob(std::move(job));
    m_doc->m_strOrderTempFolder = order.string();
    // Gives the closing document some state to write; it is read back from the profile as the
    // first recent folder.
    m_doc->AddRecentFolder(m_dir.path().string());
    m_frame->SwitchView(&EditorTestView::staticMetaObject);
    QPointer<fw::CBaseView> view = m_frame->GetMainView();

    m_frame->show();
    EXPECT_TRUE(m_frame->close());
    EXPECT_TRUE(record.joined);
    EXPECT_TRUE(record.folderAtJoin);
    EXPECT_TRUE(record.viewAtJoin);
    EXPECT_FALSE(fs::exists(order));
    EXPECT_TRUE(view.isNull());
    EXPECT_EQ(fw::GetAppProfile().GetString("RecentFolders", "mru0"), m_dir.path().string());
}

// Pumps events without a loop of its own (a loop would count as nested).
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() alone does not carry out deleteLater() at this level, so a condition
        // that waits for a deletion would never come true.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Whatever closes the window while a view's dialog, menu or progress loop
// runs (a quit, a second start, the desktop going away) waits for the loop:
// the view and the dialog on its stack outlive it, then the window closes.
TEST_F(MainFrameTest, CloseWaitsForEveryKindOfNestedLoopItsViewsRun)
{
    // One way for a view to keep events running. run() blocks until its loop ends, with the view
    // in use on its stack.
    struct Kind {
        const char* name;
        std::function<void(QWidget* view)> run;
    };
    // Tells the menu and pumping cases that the close has been attempted; reset before each kind.
    bool closeTried = false;
    // Neither the dialog nor the message box has a timer or a click to end it, so these cases
    // count on the refused close to make exec() return.
    const Kind kinds[] = {
        {"dialog", [](QWidget* view) { QDialog(view).exec(); }},
        {"message box",
         [](QWidget* view) { QMessageBox(QMessageBox::Question, "Q", "Go on?", QMessageBox::Yes | QMessageBox::No, view).exec(); }},
        // A menu the desktop closed on its own before the close came (a
        // window activated under it, late on a busy machine) is opened
        // again: events only run inside a menu's loop, so the close comes
        // in one.
        {"menu",
         [&closeTried](QWidget* view) {
             QElapsedTimer clock;
             clock.start();
             do {
                 QMenu menu(view);
                 menu.addAction("Rotate left");
                 menu.exec(view->mapToGlobal(QPoint(10, 10)));
             } while (!closeTried && clock.elapsed() < 20000);
         }},
        // A progress loop that ends on its own, later.
        {"event loop",
         [](QWidget* view) {
             QEventLoop loop;
             // Ends well after the close attempt, which comes about 50 ms in, so that attempt
             // falls inside the loop.
             QTimer::singleShot(300, view, [&loop] { loop.quit(); });
             loop.exec();
         }},
        // Pumped for a while, and at least until the close came: on a busy
        // machine the close's timer may come late.
        {"pumped events",
         [&closeTried](QWidget*) {
             // Pumping by hand starts no QEventLoop that could be noticed, so this scope object is
             // what marks the stretch as a nested loop.
             fw::CNestedLoopScope pumping;
             QElapsedTimer clock;
             clock.start();
             while (clock.elapsed() < 300 || !closeTried)
                 QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // The first kind uses the fixture's frame. Later kinds need a new one over the same
        // document, because each round ends by deleting its frame.
        if (!m_frame) {
            m_frame = new fw::CMainFrame(m_doc.get());
            m_frame->Client()->resize(1024, 768);
            ASSERT_TRUE(m_frame->OnCreateClient());
        }
        m_frame->show();
        ASSERT_EQ(m_frame->SwitchView(&EditorTestView::staticMetaObject), 1);
        QPointer<fw::CBaseView> view = m_frame->GetMainView();
        // The starting values are the failing ones: if the close is never attempted, closedInside
        // stays true and the expectation below fails.
        bool closedInside = true, viewAfterLoop = false, ran = false;
        closeTried = false;
        QTimer::singleShot(0, view, [&, view] {
            // Armed before run() blocks, so it can fire from inside the nested loop. The frame is
            // its context, so the timer is dropped if the frame dies first.
            QTimer::singleShot(50, m_frame, [&] {
                closedInside = m_frame->close();
                closeTried = true;
            });
            kind.run(view);
            // Checked as soon as the loop returns, before control goes back to the pump: the
            // postponed close must not have removed the view yet.
            viewAfterLoop = !view.isNull() && m_frame && m_frame->GetMainView() == view.data();
            ran = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return ran; }));
        EXPECT_FALSE(closedInside) << "the window closed under the running loop";
        EXPECT_TRUE(viewAfterLoop) << "the view went under its own loop";
        // Nobody calls close() again; the frame itself has to carry out the postponed close once
        // events run outside the loop.
        EXPECT_TRUE(PumpUntil([&] { return !m_frame->isVisible(); })) << "the window stays open after the loop";
        EXPECT_EQ(m_frame->GetMainView(), nullptr);
        EXPECT_FALSE(fw::IsNestedLoopRunning());
        // Empties the QPointer, which makes the next round build a new frame.
        delete m_frame.data();
    }
}

} // namespace

#include "mainframe_test.moc"

TEST_F(MainFrameTest, PageCommandsSwitchRegisteredViewsByName)
{
    const std::string editor = EditorTestView::staticMetaObject.className();
    // Makes the class known by name, because page commands carry a name and not a meta-object.
    fw::RegisterViewClass(&EditorTestView::staticMetaObject);
    fw::CFramePageCommands commands(m_frame);
    EXPECT_TRUE(commands.HasMainFrame());
    EXPECT_TRUE(commands.HasViewClass(editor));
    EXPECT_FALSE(commands.HasViewClass("fw::CNoSuchView"));
    EXPECT_EQ(commands.SwitchView(editor), 1);
    EXPECT_TRUE(m_frame->IsPhotoEditorActive());
    EXPECT_EQ(commands.SwitchView("fw::CNoSuchView"), 0);

    // The page's My pictures: the photo selection, without the tool panel.
    fw::COnlineViewHost host(commands);
    // Turns the tool panel on first, so that finding it hidden afterwards is the work of the
    // command.
    m_frame->ShowPanes(1, 1, 1);
    // A queued command has no effect until DispatchCommands() runs.
    host.QueueCommand("EPOpenSelectPhotos", {});
    host.DispatchCommands();
    ASSERT_NE(m_frame->GetMainView(), nullptr);
    EXPECT_STREQ(m_frame->GetMainView()->metaObject()->className(), "fw::CSelectPhotosView");
    EXPECT_FALSE(m_frame->IsLeftShown());
    host.QueueCommand("EPMaximizeHTMLPage", {});
    host.DispatchCommands();
    EXPECT_FALSE(m_frame->IsLeftShown());
    EXPECT_FALSE(m_frame->IsMainShown());

    // The current-product object reads the product view of the frame.
    EXPECT_EQ(m_doc->GetCurrentProduct().name(), "");
    ASSERT_EQ(m_frame->SwitchView(&ProductInfoTestView::staticMetaObject), 1);
    EXPECT_EQ(m_doc->GetCurrentProduct().name(), "Summer");
    EXPECT_EQ(m_doc->GetCurrentProduct().title(), "Album type");
    EXPECT_EQ(m_doc->GetCurrentProduct().saveStatus(), 0);
}

// Back in the top web view goes only while no request to the lab runs.
TEST_F(MainFrameTest, BrowserGoesBackOnlyWhileNoRequestRuns)
{
    fwtest::WriteFileBytes(m_dir / "data" / "content" / "second.htm", "<p>second</p>");
    fw::COnlineView* web = m_frame->GetOnlineView();
    ASSERT_NE(web, nullptr);
    // Looks at the loading flag as well as the address, since the address can change before the
    // page has finished loading.
    auto shown = [&](const QString& name, int timeoutMs) {
        return fwtest::WaitFor([&] { return web->url().fileName() == name && !web->Page()->isLoading(); },
                               timeoutMs);
    };
    ASSERT_TRUE(shown("default.htm", 30000));
    ASSERT_EQ(m_frame->ShowHtmlPage("second.htm"), 1);
    ASSERT_TRUE(shown("second.htm", 30000));

    // The finalize request (its address unknown here, so nothing is sent).
    web->Navigate("", fw::STATE_FINALIZE);
    m_frame->BrowserGoBack();
    // A negative check: it waits the full second for the start page and expects not to see it.
    EXPECT_FALSE(shown("default.htm", 1000));
    EXPECT_EQ(web->url().fileName(), "second.htm");

    // Clears the request state; the same BrowserGoBack() call that did nothing above now returns
    // to the start page.
    web->Navigate("", fw::STATE_NONE);
    m_frame->BrowserGoBack();
    EXPECT_TRUE(shown("default.htm", 30000));
}

TEST_F(MainFrameTest, RenderPagesCommandOpensTheRenderPagesView)
{
    // The page asking for it is shown first (showing a page closes the main view).
    QWebEngineView* web = m_frame->GetOnlineView();
    QEventLoop loop;
    QObject::connect(web, &QWebEngineView::loadFinished, &loop, [&](bool) { loop.quit(); });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // The load result is ignored; what matters is that the first page has finished, or 30 seconds
    // have passed, before the command is sent.
    loop.exec();

    // Without a placed order the view opens and says it cannot prepare it.
    fw::CFramePageCommands commands(m_frame);
    fw::COnlineViewHost host(commands);
    m_frame->ShowPanes(1, 1, 1);
    host.QueueCommand("EPOpenRenderPages", {});
    host.DispatchCommands();
    // The cast gives null if the command opened some other view. The QPointer also lets the loop
    // below notice that the view has closed.
    QPointer<fw::CRenderPagesView> view = qobject_cast<fw::CRenderPagesView*>(m_frame->GetMainView());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(m_frame->IsLeftShown());
    fw::DlgMessageBox* box = nullptr;
    // The message box is not reachable through the view, so it is looked for among the top-level
    // windows, for at most 50 rounds of event processing.
    for (int i = 0; i < 50 && !box && view; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<fw::DlgMessageBox*>(w))
                box = b;
    }
    ASSERT_TRUE(view);
    ASSERT_NE(box, nullptr);
    // With no order folder set there is nothing to render, so the total stays at 0 and opening the
    // view must not create a folder either.
    EXPECT_EQ(0, view->GetTotal());
    EXPECT_TRUE(m_doc->m_strOrderTempFolder.empty());
    box->close();
}
