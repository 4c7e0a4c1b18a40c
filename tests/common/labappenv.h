#pragma once
// A test environment that makes the shared application (LabApp) before the
// first test of the program and ends it after the last one. Any test file
// that needs the application may register it; more than one registration is
// harmless.

#include "common/qtapp.h"

#include <gtest/gtest.h>

namespace fwtest {

class LabAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LabApp(); }
    // The web engine shuts down with the application object; left running,
    // its threads race the process exit and corrupt the heap.
    void TearDown() override { EndLabApp(); }
};

} // namespace fwtest
