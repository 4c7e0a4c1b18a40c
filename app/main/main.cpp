// Framewright, the desktop program.

#include "app/appstartup.h"
#include "app/wiring/programwiring.h"
#include "core/framewrightapp.h"
#include "platform/qt/nestedloops.h"

#include <QLoggingCategory>

int main(int argc, char** argv)
{
    // The web engine describes its GL context on every start; a desktop
    // program started from a terminal says nothing there. QT_LOGGING_RULES
    // still brings it back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    fw::WireProgram();
    fw::CFramewrightApp app(argc, argv);
    fw::CAppStartup startup(app);
    const int rc = startup.InitInstance() ? fw::RunMainLoop() : startup.ExitCode();
    startup.ExitInstance();
    return rc;
}
