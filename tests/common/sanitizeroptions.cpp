// Sanitizer options of every test program of a sanitizer build: the
// suppression files and whole stacks, so a test run by hand reports as under
// ctest. ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS in the
// environment still win.

#define FW_SUPP(kind) FW_TEST_SOURCE_DIR "/tests/sanitizers/" kind ".supp"
#define FW_DEFAULT_OPTIONS extern "C" __attribute__((used, visibility("default"))) const char*

FW_DEFAULT_OPTIONS __asan_default_options()
{
    return "suppressions=" FW_SUPP("asan") ":check_initialization_order=1:detect_stack_use_after_return=1"
           ":strict_init_order=1";
}

FW_DEFAULT_OPTIONS __lsan_default_options()
{
    return "suppressions=" FW_SUPP("lsan") ":print_suppressions=0";
}

FW_DEFAULT_OPTIONS __ubsan_default_options()
{
    return "suppressions=" FW_SUPP("ubsan") ":print_stacktrace=1:halt_on_error=1";
}

FW_DEFAULT_OPTIONS __tsan_default_options()
{
    return "suppressions=" FW_SUPP("tsan") ":halt_on_error=1:second_deadlock_stack=1";
}
