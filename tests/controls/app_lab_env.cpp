// The application object of the controls' tests, made before any other test
// environment (this file sorts first) so the one QApplication is a
// CFramewrightApp on the sample lab.

#include "common/qtapp.h"

#include <gtest/gtest.h>

namespace {

class LabAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { fwtest::LabApp(); }
};

const auto* const kLabAppEnvironment = ::testing::AddGlobalTestEnvironment(new LabAppEnvironment);

} // namespace
