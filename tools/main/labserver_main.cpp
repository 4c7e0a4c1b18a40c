// The sample lab server as a program, for trying the programs by hand.
//
//   labserver [--port N] [--store FOLDER] [--publish FOLDER] [--order-method M]
//             [--fail-next N [--fail-status S]]
//   labserver --stamp-times DATA_FOLDER
//
// Listens on 127.0.0.1 only, prints every request (its path, never a login
// or a session), and stops on Ctrl+C.

#include "catalogue/catalogtimes.h"
#include "tools/calc/labcalculation.h"
#include "tools/laborder.h"
#include "tools/labserver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include <pthread.h>

namespace {

// Prints the help to the error stream and hands back 2, so that main can end with "return Usage()"
// on a bad command line; failures after the arguments were accepted end with 1 instead.
int Usage()
{
    std::cerr << "Usage: labserver [--port N] [--store FOLDER] [--publish FOLDER] [--order-method M]\n"
                 "                 [--fail-next N [--fail-status S]]\n"
                 "       labserver --stamp-times DATA_FOLDER\n"
                 "  --port N        listen on 127.0.0.1:N (default: 8765, the sample lab's\n"
                 "                  configured port; 0: a free port)\n"
                 "  --store FOLDER  write received pictures to FOLDER/<session>/<file name>,\n"
                 "                  and keep each order taken and paid (FOLDER/order-N): started\n"
                 "                  again on FOLDER, the server still knows them; the store is\n"
                 "                  this account's alone, and one server's at a time\n"
                 "  --publish FOLDER serve the files of FOLDER (version.xml, packages, content\n"
                 "                  files) with byte ranges; \"{server}\" in version.xml becomes\n"
                 "                  this server's address; its pricelist.xml prices the\n"
                 "                  orders posted to /calculate; its content folder is the\n"
                 "                  content package /content.zip\n"
                 "  --order-method M how orders are delivered: upload (default), burnoncd\n"
                 "                  or burnonusb\n"
                 "  --fail-next N   answer the next N requests with an error\n"
                 "  --fail-status S the status of those answers (default 503)\n"
                 "  --stamp-times DATA_FOLDER give the content files of a copied lab the times\n"
                 "                  its catalogues record, as an installed lab has them, and exit\n";
    return 2;
}

// Takes the text only if all of it is a decimal number from 0 to 65535. "80x" leaves end at the x
// and is refused, an empty text leaves end at its start, and a number too big for long comes back
// from strtol as its limit, beyond the range. value is untouched on false. The fail count goes
// through here too, so it shares the port's upper limit.
bool ParseNumber(const char* text, int& value)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Recognised only as the first argument, and done before a store is locked or a port opened;
    // anywhere else it ends in the usage text.
    if (argc >= 2 && std::string(argv[1]) == "--stamp-times") {
        if (argc != 3)
            return Usage();
        const fw::CatalogueTimesResult result = fw::StampCatalogueTimes(argv[2]);
        if (!result.Ok()) {
            std::cerr << "labserver: " << result.failure << "\n";
            return 1;
        }
        std::cout << "Content files set to the catalogues' times (" << result.stamped << " entries)\n";
        return 0;
    }
    int port = fw::kSampleLabPort;
    int failNext = 0;
    int failStatus = 503;
    std::string store;
    std::string publish;
    fw::LabOrderOptions orderOptions;
    // An option that takes a value moves i past it. As the last argument it has no value, so its
    // branch is skipped and the final else answers with the usage text. A repeated option
    // overrides the earlier one.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            if (!ParseNumber(argv[++i], port))
                return Usage();
        } else if (arg == "--store" && hasValue) {
            store = argv[++i];
        } else if (arg == "--publish" && hasValue) {
            publish = argv[++i];
        } else if (arg == "--order-method" && hasValue) {
            orderOptions.orderMethod = argv[++i];
            if (orderOptions.orderMethod != "upload" && orderOptions.orderMethod != "burnoncd" &&
                orderOptions.orderMethod != "burnonusb")
                return Usage();
        } else if (arg == "--fail-next" && hasValue) {
            if (!ParseNumber(argv[++i], failNext))
                return Usage();
        } else if (arg == "--fail-status" && hasValue) {
            // ParseNumber alone would let 0 through, which in a LabFault means a normal answer.
            if (!ParseNumber(argv[++i], failStatus) || failStatus < 100 || failStatus > 599)
                return Usage();
        } else {
            return Usage();
        }
    }

    // Signals are taken by the main thread only; the server threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to come before lab.Start: a thread started earlier would keep the signals unblocked, and
    // Ctrl+C could then end the process there without reaching sigwait. A signal during start-up
    // stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // One lab a store: a second would hand out the first one's order numbers.
    fw::CLabStoreLock storeLock;
    if (!store.empty() && !storeLock.Take(store)) {
        // Copied at once, since writing to the stream may change errno.
        const int error = errno;
        if (error == EWOULDBLOCK)
            std::cerr << "labserver: another sample lab server uses the store " << store
                      << "; stop it first, or give this one another store\n";
        else
            std::cerr << "labserver: cannot use the store " << store << ": " << std::strerror(error) << "\n";
        return 1;
    }

    fw::CLabServer lab;
    std::mutex out;
    lab.SetLogger([&out](const std::string& line) {
        std::lock_guard lock(out);
        std::cout << line << std::endl;
    });
    if (!store.empty())
        lab.SetStoreFolder(store);
    if (!publish.empty())
        lab.SetPublishFolder(publish);
    // Without a publish folder the path stays empty; joining anyway would give "/pricelist.xml", a
    // file at the file system's root.
    fw::AddCalculationRoute(lab, publish.empty() ? std::string() : publish + "/pricelist.xml");
    // Set before the options are handed to AddOrderRoutes below.
    if (!publish.empty())
        orderOptions.amount = fw::OrderAmountOf(publish + "/pricelist.xml");
    const auto desk =
        fw::AddOrderRoutes(lab, publish.empty() ? std::string() : publish + "/content", orderOptions);
    if (!store.empty())
        desk->SetStoreFolder(store);
    // No path is given, so the fault counts requests to every path: with --fail-next 2 the first
    // two get failStatus, whatever they ask for. It is in place before Start, so the very first
    // request counts.
    if (failNext > 0) {
        fw::LabFault fault;
        fault.status = failStatus;
        fault.body = "Failure on request";
        lab.FailNext(failNext, fault);
    }
    if (!lab.Start(port)) {
        std::cerr << "labserver: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    {
        // The server is already running, so a request may be logged meanwhile; sharing the
        // logger's mutex keeps these lines together. Url shows the port really taken, which
        // matters with --port 0.
        std::lock_guard lock(out);
        std::cout << "Lab server listening on " << lab.Url("") << "\n"
                  << "  picture uploads: " << lab.Url("/upload") << "\n"
                  << "  finalize:        " << lab.Url("/finalize") << "\n"
                  << "  price calculation: " << lab.Url("/calculate") << "\n"
                  << "  online order:    " << lab.Url("/register") << ", " << lab.Url("/import") << "\n";
        if (!publish.empty())
            std::cout << "  version record:  " << lab.Url("/version.xml") << "\n";
        std::cout.flush();
    }
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    // Stopped explicitly while out and desk still exist: both are declared after lab and so are
    // destroyed before it.
    lab.Stop();
    return 0;
}
