// Sanitizer options of every test program of a sanitizer build: the
// suppression files and whole stacks, so a test run by hand reports as under
// ctest. The same options go into the environment for the programs a test
// starts (the desktop program, the service). ASAN_OPTIONS, LSAN_OPTIONS,
// UBSAN_OPTIONS and TSAN_OPTIONS already in the environment still win.

#include <stdlib.h>

#define FW_SUPP(kind) "suppressions=" FW_TEST_SOURCE_DIR "/tests/sanitizers/" kind ".supp"

// The web engine deletes some of its own objects with another type's size;
// AddressSanitizer can suppress that report only by turning its check off, so
// only programs that load the engine do.
#ifdef FW_SANITIZE_WEBENGINE
#define FW_ASAN_WEBENGINE ":new_delete_type_mismatch=0"
#else
#define FW_ASAN_WEBENGINE ""
#endif

// SANE's backends are opened and closed again by sane_exit: what they leave
// behind has no module left to name in a suppression, so programs that use
// them run without the leak check.
#ifdef FW_SANITIZE_SANE
#define FW_LSAN_SANE ":detect_leaks=0"
#else
#define FW_LSAN_SANE ""
#endif

namespace {

constexpr const char* kAsanOptions =
    FW_SUPP("asan") ":check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
    FW_ASAN_WEBENGINE FW_LSAN_SANE;
constexpr const char* kLsanOptions = FW_SUPP("lsan") ":print_suppressions=0" FW_LSAN_SANE;
constexpr const char* kUbsanOptions = FW_SUPP("ubsan") ":print_stacktrace=1:halt_on_error=1";
constexpr const char* kTsanOptions = FW_SUPP("tsan") ":halt_on_error=1:second_deadlock_stack=1";

struct ChildOptions {
    ChildOptions()
    {
        setenv("ASAN_OPTIONS", kAsanOptions, 0);
        setenv("LSAN_OPTIONS", kLsanOptions, 0);
        setenv("UBSAN_OPTIONS", kUbsanOptions, 0);
        setenv("TSAN_OPTIONS", kTsanOptions, 0);
    }
};

const ChildOptions g_childOptions;

} // namespace

#define FW_DEFAULT_OPTIONS extern "C" __attribute__((used, visibility("default"))) const char*

FW_DEFAULT_OPTIONS __asan_default_options() { return kAsanOptions; }
FW_DEFAULT_OPTIONS __lsan_default_options() { return kLsanOptions; }
FW_DEFAULT_OPTIONS __ubsan_default_options() { return kUbsanOptions; }
FW_DEFAULT_OPTIONS __tsan_default_options() { return kTsanOptions; }
