// Framewright, the desktop program.

#include "app/appstartup.h"
#include "core/framewrightapp.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // The web views need it set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    fw::CFramewrightApp app(argc, argv);
    fw::CAppStartup startup(app);
    const int rc = startup.InitInstance() ? app.exec() : startup.ExitCode();
    startup.ExitInstance();
    return rc;
}
