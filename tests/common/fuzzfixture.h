#pragma once
// Inputs the fuzz targets (tests/fuzz/) found faults with, kept as fixtures
// in tests/fixtures/fuzz/<parser>/ so that each fault stays mended.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/tempdir.h"

namespace fwtest {

inline std::filesystem::path FuzzFixturePath(std::string_view relative)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/fixtures/fuzz" / relative;
}

// The fixture's bytes; "" when it is missing (the test then fails on its content).
inline std::string FuzzFixture(std::string_view relative)
{
    return ReadFileBytes(FuzzFixturePath(relative));
}

} // namespace fwtest
