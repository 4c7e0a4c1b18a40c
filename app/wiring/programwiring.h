#pragma once
// The one place the program is wired: main() calls WireProgram() before the
// application object exists, then the start-up; the scenario tests start the
// program through the same two steps.

namespace fw {

// Registers the pages' scheme, every main view class the frame and the page
// commands ask for, and installs the hooks the views use to reach the floors
// above them. Once per process; later calls do nothing.
void WireProgram();

} // namespace fw
