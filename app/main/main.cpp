// Framewright, the desktop program.

#include "app/appstartup.h"
#include "core/framewrightapp.h"
#include "ordering/windows/scriptbridge.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // The web views need it set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The pages' window.external calls the program through its own scheme,
    // which the engine must know before the application exists.
    fw::RegisterScriptBridgeScheme();
    fw::CFramewrightApp app(argc, argv);
    fw::CAppStartup startup(app);
    const int rc = startup.InitInstance() ? app.exec() : startup.ExitCode();
    startup.ExitInstance();
    return rc;
}
