#pragma once
// A test environment that makes the shared application (LabApp) before the
// first test of the program. Any test file that needs the application may
// register it; more than one registration is harmless.

#include "common/qtapp.h"

#include <gtest/gtest.h>

namespace fwtest {

class LabAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LabApp(); }
};

} // namespace fwtest
