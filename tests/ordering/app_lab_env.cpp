// The application object of the program's tests: made before the first test
// and deleted after the last, so the web engine ends before the process does.

#include "common/labappenv.h"

namespace {

const auto* const kLabAppEnvironment = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

} // namespace
