// Dockferry: the upload service program (systemd service, terminal run with
// "-debug", and its own install, uninstall and control switches).

#include "service/myservice.h"

int main(int argc, char** argv)
{
    fw::CMyService service;
    return fw::RunServiceProgram(service, argc, argv);
}
