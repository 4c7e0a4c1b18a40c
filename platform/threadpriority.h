#pragma once
// Background threads below the user-interface thread: on a busy machine the
// scheduler then gives the window's thread the cores first.

namespace fw {

// Makes the calling thread steps nicer than it is (at most 19).
void LowerCurrentThreadPriority(int steps);

// Marks the calling thread as one that computes in long runs: with the
// same priority and share of the cores, it no longer takes a core from a
// thread that has just woken (the window's).
void MarkCurrentThreadBatch();

} // namespace fw
