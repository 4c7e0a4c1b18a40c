#pragma once
// Background threads below the user-interface thread: on a busy machine the
// scheduler then gives the window's thread the cores first.

namespace fw {

// Makes the calling thread steps nicer than it is (at most 19).
void LowerCurrentThreadPriority(int steps);

} // namespace fw
