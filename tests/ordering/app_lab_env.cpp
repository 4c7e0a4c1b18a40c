// The application object of the program's tests: made before the first test
// and deleted after the last, so the web engine ends before the process does.

#include "common/labappenv.h"
#include "ordering/windows/scriptbridge.h"

namespace {

// The pages' bridge scheme: the engine must know it before the application
// object exists.
const bool g_bridgeSchemeRegistered = [] {
    fw::RegisterScriptBridgeScheme();
    return true;
}();

const auto* const kLabAppEnvironment = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

} // namespace
