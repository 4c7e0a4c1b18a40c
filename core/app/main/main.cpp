// Framewright, the desktop program.

#include "core/app/appstartup.h"
#include "core/framewrightapp.h"

int main(int argc, char** argv)
{
    fw::CFramewrightApp app(argc, argv);
    fw::CAppStartup startup(app);
    const int rc = startup.InitInstance() ? app.exec() : startup.ExitCode();
    startup.ExitInstance();
    return rc;
}
