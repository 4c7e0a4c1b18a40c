#pragma once
// The one application object of a test program: a CFramewrightApp on the
// offscreen platform whose program folder is the sample lab (samples/lab),
// so texts, colours, fonts and button skins are those of the sample
// configuration. Created on first use and kept until the process ends;
// every test file of a program shares it (Qt allows one application).

#include "core/framewrightapp.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fwtest {

// The repository's samples/lab: from FW_SOURCE_DIR (set by ctest), else
// found upwards from the working folder, else (benchmarks) the checkout
// they were built from.
inline std::filesystem::path LabFolder()
{
    if (const char* source = std::getenv("FW_SOURCE_DIR"); source && *source)
        return std::filesystem::path(source) / "samples" / "lab";
    std::error_code ec;
    for (auto dir = std::filesystem::current_path(ec); !dir.empty(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "samples" / "lab" / "config.ini", ec))
            return dir / "samples" / "lab";
        if (dir == dir.parent_path())
            break;
    }
#ifdef FW_SOURCE_TREE
    if (std::filesystem::exists(std::filesystem::path(FW_SOURCE_TREE) / "samples" / "lab" / "config.ini", ec))
        return std::filesystem::path(FW_SOURCE_TREE) / "samples" / "lab";
#endif
    return {};
}

// The sample configuration's addresses of the lab's server (its fixed port).
// Tests start their own server on a free port and name what they use.
inline constexpr const char* kLabServerKeys[] = {"ONLINE_CALCULATION_URL", "UPDATE_PRICE_URL", "ONLINE_REGISTER_URL",
                                                 "ONLINE_IMPORTORDER_URL", "URL_VERSION_CONTROL"};

// Loads the sample lab as the program folder, without its server's addresses.
inline int LoadLabProgramFolder(fw::CFramewrightApp& app)
{
    const int result = app.LoadProgramFolder(LabFolder());
    for (const char* key : kLabServerKeys)
        app.m_Config.SetValue(key, "");
    return result;
}

inline fw::CFramewrightApp& LabApp()
{
    static fw::CFramewrightApp* app = [] {
        // Qt allows one application: a plain QApplication made first by
        // another test file would leave no room for ours.
        if (QCoreApplication::instance()) {
            fw::CFramewrightApp* existing = fw::GetFramewrightApp();
            if (!existing) {
                std::fprintf(stderr, "fwtest::LabApp: a QApplication that is not a CFramewrightApp exists\n");
                std::abort();
            }
            LoadLabProgramFolder(*existing);
            return existing;
        }
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fwtest";
        static char* argv[] = {name, nullptr};
        auto* created = new fw::CFramewrightApp(argc, argv);
        LoadLabProgramFolder(*created);
        return created;
    }();
    return *app;
}

// Deletes the application if there is one; after this LabApp() must not be
// called again.
inline void EndLabApp()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete app;
    }
}

} // namespace fwtest
