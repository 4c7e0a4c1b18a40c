#include "platform/qt/nestedloops.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace fw {

namespace {

// The loop level of the main loop: 0 while no main loop runs (the start-up,
// the shut-down, a test driving the program with processEvents).
int g_baseLevel = 0;
int g_scopes = 0;

int LoopLevel()
{
    return QThread::currentThread()->loopLevel();
}

// How often a deferred close looks whether the loops have returned.
constexpr int kLoopPollMs = 20;

} // namespace

int RunMainLoop()
{
    CMainLoopScope main;
    return QApplication::exec();
}

CNestedLoopScope::CNestedLoopScope()
{
    ++g_scopes;
}

CNestedLoopScope::~CNestedLoopScope()
{
    --g_scopes;
}

CMainLoopScope::CMainLoopScope() : m_previousBase(g_baseLevel)
{
    // Created just before the loop starts, so the loop will run one level up.
    g_baseLevel = LoopLevel() + 1;
}

CMainLoopScope::~CMainLoopScope()
{
    g_baseLevel = m_previousBase;
}

int NestedLoopDepth()
{
    // Loops ended by a quit may already have returned below the base.
    const int above = LoopLevel() - g_baseLevel;
    return (above > 0 ? above : 0) + g_scopes;
}

void EndNestedLoops()
{
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (popup == QApplication::activePopupWidget())
            break;   // refused
    }
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (modal == QApplication::activeModalWidget())
            break;   // refused: it ends on its own
    }
}

void WhenNestedLoopsEnd(QObject* context, std::function<void()> done)
{
    if (!IsNestedLoopRunning()) {
        done();
        return;
    }
    QPointer<QObject> guard(context);
    QTimer::singleShot(kLoopPollMs, context, [guard, context, done = std::move(done)]() mutable {
        if (guard)
            WhenNestedLoopsEnd(context, std::move(done));
    });
}

} // namespace fw
