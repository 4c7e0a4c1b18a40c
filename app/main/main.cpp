// Framewright, the desktop program.

#include "app/appstartup.h"
#include "app/wiring/programwiring.h"
#include "core/framewrightapp.h"
#include "platform/qt/nestedloops.h"

int main(int argc, char** argv)
{
    fw::WireProgram();
    fw::CFramewrightApp app(argc, argv);
    fw::CAppStartup startup(app);
    const int rc = startup.InitInstance() ? fw::RunMainLoop() : startup.ExitCode();
    startup.ExitInstance();
    return rc;
}
