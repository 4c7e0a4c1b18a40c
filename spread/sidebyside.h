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

} // namespace fw
