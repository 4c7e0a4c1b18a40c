#pragma once
// Waiting on a delivery view and saving its picture into the build folder.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

namespace fwtest {

// Runs the event loop until pred holds or the time is up; answers pred.
template <class Pred>
bool WaitUntil(Pred pred, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

inline void SaveShot(QWidget& w, const char* name)
{
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        w.grab().save(QString::fromStdString((std::filesystem::path(build) / name).string()));
}

} // namespace fwtest
