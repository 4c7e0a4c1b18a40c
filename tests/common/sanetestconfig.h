#pragma once
// SANE's test backend for a test program. The library reads its configuration
// once, when it starts: a program makes one of these as a global, before
// anything else, so its dll.conf names only the test backend.

#include "common/tempdir.h"
#include "photos/twain.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace fwtest {

struct SaneTestConfig {
    std::filesystem::path folder;
    SaneTestConfig()
    {
        char tmpl[] = "/tmp/fwtest-sane-XXXXXX";
        if (char* p = mkdtemp(tmpl)) {
            folder = p;
            WriteFileBytes(folder / "dll.conf", "test\n");
            // The backend's own default resolution is unusable without its file.
            WriteFileBytes(folder / "test.conf", "number_of_devices 2\nresolution 50.0\n");
            setenv(fw::kSaneConfigDirVariable, p, 1);
        }
    }
    ~SaneTestConfig()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

} // namespace fwtest
