// A file prompt asked on a worker thread while the user-interface thread
// stops (joins) that worker: the prompt gives the cautious answer at once
// instead of waiting for a box the joining thread can never show.

#include "controls/dlgmessagebox.h"
#include "delivery/engine/workerthread.h"

#include "common/labappenv.h"
#include "common/qtapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Asks once: after its wake, or only once it is told to stop.
class Asker : public fw::CWorkerThread {
public:
    explicit Asker(fw::PromptButtons buttons) : m_buttons(buttons) {}
    ~Asker() override { Stop(); }
    std::atomic<bool> asking {false};
    std::atomic<int> answer {-1};

protected:
    void Run() override
    {
        WaitForWork();
        asking = true;
        fw::CMessageBoxFilePrompt prompt;
        fw::FilePromptRequest request;
        request.buttons = m_buttons;
        request.message = "Replace the file?";
        answer = static_cast<int>(prompt.Ask(request));
    }

private:
    fw::PromptButtons m_buttons;
};

int TopLevelBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<fw::DlgMessageBox*>(w) && w->isVisible())
            ++n;
    return n;
}

TEST(WorkerPrompt, AWorkerBeingStoppedGetsTheCautiousAnswerWithoutABox)
{
    fwtest::LabApp();
    // Should a prompt wait after all, its box is closed so that the test ends.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<fw::DlgMessageBox*>(w); box && box->isVisible())
                box->done(fw::IDCANCEL);
    });
    closer.start(50);

    struct Case {
        fw::PromptButtons buttons;
        bool stopBeforeAsking;
        fw::PromptAnswer expected;
    };
    for (const Case& c : {Case{fw::PromptButtons::YesNo, true, fw::PromptAnswer::No},
                          Case{fw::PromptButtons::RetryCancel, false, fw::PromptAnswer::Cancel},
                          Case{fw::PromptButtons::YesNo, false, fw::PromptAnswer::No},
                          Case{fw::PromptButtons::AbortRetryIgnore, false, fw::PromptAnswer::Abort}}) {
        auto worker = fw::CWorkerThread::Create<Asker>(c.buttons);
        ASSERT_NE(worker, nullptr);
        if (!c.stopBeforeAsking) {
            worker->Wake();
            for (int i = 0; i < 2000 && !worker->asking; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(worker->asking);
        }
        // The user-interface thread joins without running its loop, as a
        // window's destructor does.
        const bool stopped = worker->Stop(std::chrono::seconds(5));
        EXPECT_TRUE(stopped) << "the prompt waited for the joining thread";
        if (stopped) {
            EXPECT_EQ(worker->answer, static_cast<int>(c.expected));
            // The question that was given up never comes up later.
            QCoreApplication::processEvents();
            EXPECT_EQ(TopLevelBoxes(), 0);
        }
        while (worker->IsRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

TEST(WorkerPrompt, AWorkerNotStoppedStillGetsTheUsersAnswer)
{
    fwtest::LabApp();
    auto worker = fw::CWorkerThread::Create<Asker>(fw::PromptButtons::YesNo);
    ASSERT_NE(worker, nullptr);
    QTimer yes;
    QObject::connect(&yes, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<fw::DlgMessageBox*>(w); box && box->isVisible())
                box->done(fw::IDYES);
    });
    yes.start(20);
    worker->Wake();
    for (int i = 0; i < 1000 && worker->answer < 0; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(worker->answer, static_cast<int>(fw::PromptAnswer::Yes));
    EXPECT_TRUE(worker->Stop(std::chrono::seconds(10)));
}

} // namespace
