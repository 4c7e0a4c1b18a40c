#pragma once
// Loops that run inside the application's main loop: a dialog's or message
// box's exec(), a menu's, a drag's, a progress loop of our own. The code
// that started such a loop, and often the dialog it shows, live on the stack
// of a window's handler: that window must not be destroyed until the loop
// has returned. Closing and quitting ask here first and wait.

#include <functional>

class QObject;

namespace fw {

// The application's main loop; the level it runs at is the base above which
// every loop is nested. Returns what QApplication::exec() returns.
int RunMainLoop();

// Marks a stretch of code that pumps events itself (processEvents in a loop)
// as a nested loop for as long as the scope lives.
class CNestedLoopScope {
public:
    CNestedLoopScope();
    ~CNestedLoopScope();
    CNestedLoopScope(const CNestedLoopScope&) = delete;
    CNestedLoopScope& operator=(const CNestedLoopScope&) = delete;
};

// Makes the loop in which it is created count as the main loop while it
// lives (a caller that runs the program's events in a loop of its own).
class CMainLoopScope {
public:
    CMainLoopScope();
    ~CMainLoopScope();
    CMainLoopScope(const CMainLoopScope&) = delete;
    CMainLoopScope& operator=(const CMainLoopScope&) = delete;

private:
    int m_previousBase;
};

// How many loops run above the main loop right now.
int NestedLoopDepth();
inline bool IsNestedLoopRunning() { return NestedLoopDepth() > 0; }

// Ends what keeps the nested loops running, as the user's Cancel or Escape
// would: open menus are hidden and modal windows closed. The loops return
// once control goes back to them.
void EndNestedLoops();

// Calls done once every nested loop has returned (at once when none runs).
// Nothing happens when context is destroyed first.
void WhenNestedLoopsEnd(QObject* context, std::function<void()> done);

} // namespace fw
