// The application object of the spread windows' tests, made before any
// other test environment (this file sorts first) so the one QApplication is
// a CFramewrightApp on the sample lab.

#include "common/labappenv.h"

namespace {

const auto* const kLabAppEnvironment = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

} // namespace
