// Environment every test program runs in: offscreen Qt, no web engine sandbox
// (CI runs as root), and where the sources and the build are.

#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        setenv("FW_SOURCE_DIR", FW_TEST_SOURCE_DIR, 0);
        setenv("FW_BINARY_DIR", FW_TEST_BINARY_DIR, 0);
    }
};

const TestEnvironment g_testEnvironment;

} // namespace
