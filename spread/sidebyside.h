#pragma once
// Short bursts of work side by side (a page cleared in bands, encoded in
// strips): the threads are kept in a pool, since starting and ending threads
// for every page costs more than the work where freeing a thread's stack
// stops every core to flush it.

#include <cstddef>
#include <functional>

namespace fw {

// Runs task(0) .. task(count - 1) on at most `threads` threads at once, the
// calling one among them, and returns once every one has run. A task that is
// still waiting for a pool thread when the caller is free runs on the caller.
void RunSideBySide(size_t count, unsigned threads, const std::function<void(size_t)>& task);

// The threads the pool keeps: one a core, at least one.
unsigned SideBySideThreads();

// The window's own pictures (a spread's previews, the full pictures of its
// frames) are decoded on threads of their own, one a core, kept for the
// program's life and started only from the window's thread, so that they
// run at its priority whatever thread used the pool above first: on a busy
// machine a nicer decoder would leave the window waiting.
// Starts task on one of them (when one is free) and returns at once; false
// off the window's thread, where nothing is started and the caller does the
// work itself. A task is not certain to run: work it takes must also be
// taken by the caller where no task came for it.
bool StartWindowPictureWork(std::function<void()> task);
// RunSideBySide on those threads; off the window's thread, on the pool above.
void RunWindowPicturesSideBySide(size_t count, unsigned threads, const std::function<void(size_t)>& task);

} // namespace fw
