// Sanitizer options of every test program of a sanitizer build: the
// suppression files and whole stacks, so a test run by hand reports as under
// ctest. The same options go into the environment for the programs a test
// starts (the desktop program, the service). ASAN_OPTIONS, LSAN_OPTIONS,
// UBSAN_OPTIONS and TSAN_OPTIONS already in the environment still win.

#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The programs a test starts may run as another user (the service's own, a
// desktop user), who cannot read the sources when the clone lies in a
// private folder: they get copies of the suppression files in a folder that
// every user can read, removed again when the test program ends.
struct ChildOptions {
    ChildOptions()
    {
        std::string asan = kAsanOptions, lsan = kLsanOptions, ubsan = kUbsanOptions, tsan = kTsanOptions;
        char folder[] = "/tmp/fw-sanitizers-XXXXXX";
        if (mkdtemp(folder) && chmod(folder, 0755) == 0) {
            m_folder = folder;
            m_owner = getpid();
            const std::string sources = FW_TEST_SOURCE_DIR "/tests/sanitizers/";
            bool copied = true;
            for (const char* kind : {"asan", "lsan", "ubsan", "tsan"}) {
                const std::string from = sources + kind + ".supp", to = m_folder + "/" + kind + ".supp";
                std::error_code ec;
                copied = copied && std::filesystem::copy_file(from, to, ec) && chmod(to.c_str(), 0644) == 0;
            }
            if (copied)
                for (std::string* options : {&asan, &lsan, &ubsan, &tsan})
                    for (size_t at; (at = options->find(sources)) != std::string::npos;)
                        options->replace(at, sources.size(), m_folder + "/");
        }
        setenv("ASAN_OPTIONS", asan.c_str(), 0);
        setenv("LSAN_OPTIONS", lsan.c_str(), 0);
        setenv("UBSAN_OPTIONS", ubsan.c_str(), 0);
        setenv("TSAN_OPTIONS", tsan.c_str(), 0);
    }
    ~ChildOptions()
    {
        std::error_code ec;
        // Not from a forked child that ends through exit().
        if (!m_folder.empty() && getpid() == m_owner)
            std::filesystem::remove_all(m_folder, ec);
    }
    std::string m_folder;
    pid_t m_owner = 0;
};

const ChildOptions g_childOptions;

} // namespace

#define FW_DEFAULT_OPTIONS extern "C" __attribute__((used, visibility("default"))) const char*

FW_DEFAULT_OPTIONS __asan_default_options() { return kAsanOptions; }
FW_DEFAULT_OPTIONS __lsan_default_options() { return kLsanOptions; }
FW_DEFAULT_OPTIONS __ubsan_default_options() { return kUbsanOptions; }
FW_DEFAULT_OPTIONS __tsan_default_options() { return kTsanOptions; }
