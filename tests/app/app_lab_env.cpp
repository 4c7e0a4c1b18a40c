// The application object of the program's tests: made before the first test
// and deleted after the last, so the web engine ends before the process does.

#include "common/labappenv.h"
#include "app/wiring/programwiring.h"

namespace {

// The program's own wiring, before the application object exists (the
// pages' scheme must be known by then).
const bool g_wired = [] {
    fw::WireProgram();
    return true;
}();

const auto* const kLabAppEnvironment = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

} // namespace
