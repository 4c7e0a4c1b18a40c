// The application object of the program's tests: made before the first test
// and deleted after the last, so the web engine ends before the process does.

#include "common/labappenv.h"
#include "ordering/windows/scriptbridge.h"

namespace {

// The pages' bridge scheme and the engine's switches, as the program has
// them: the engine must know them before the application object exists.
const bool g_bridgeSchemeRegistered = [] {
    fw::PrepareWebEngine();
    return true;
}();

const auto* const kLabAppEnvironment = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

} // namespace
