// The upload service started on data folders it cannot open: the customer
// pays meanwhile, the folders are mended while the service runs, and the lab
// receives the order once, without a restart of the service.

#include "scenario.h"

#include "platform/servicecontrol.h"

#include "common/handedover.h"
#include "common/tempdir.h"

#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class ServiceFolders : public Scenario {
protected:
    // An earlier run left a file where the service keeps the orders it takes
    // (something it cannot open as a folder, whatever its user).
    void BeforeTheServiceStarts() override
    {
        setenv("FW_EVENT_LOG_FILE", EventLog().c_str(), 1);
        ASSERT_TRUE(fwtest::WriteFileBytes(Spoiled(), "not a folder"));
    }
    void TearDown() override
    {
        Scenario::TearDown();
        unsetenv("FW_EVENT_LOG_FILE");
    }

    fs::path Spoiled() const { return Root() / "service" / "upload"; }
    fs::path EventLog() const { return Root() / "events.log"; }
    // Lines of the service's log that name the folder it cannot open.
    int NamesOfTheSpoiledFolder() const
    {
        std::istringstream log(fwtest::ReadFileBytes(EventLog()));
        const std::string named = "The folder " + Spoiled().string() + " cannot be opened";
        int n = 0;
        for (std::string line; std::getline(log, line);)
            n += line.find(named) != std::string::npos;
        return n;
    }
};

TEST_F(ServiceFolders, AnOrderPaidWhileTheServiceCannotOpenItsFoldersGoesOnceTheyAreMended)
{
    ASSERT_TRUE(WaitUntil([&] { return NamesOfTheSpoiledFolder() > 0; }, 30000)) << fwtest::ReadFileBytes(EventLog());
    ASSERT_TRUE(StartProgram());

    // The customer pays for the sample cart.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() >= 1; }, 30000));
    ASSERT_TRUE(CheckOut(true)) << PageName();

    // The order is handed over; the service cannot take it from there.
    std::vector<std::string> sessions;
    ASSERT_TRUE(WaitUntil([&] { return (sessions = LabSessions()).size() == 1; }, 180000)) << PageName();
    const std::string session = sessions[0];
    const fs::path service = Root() / "service";
    ASSERT_TRUE(WaitUntil([&] { return !fwtest::HandedOverFolder(service / "input", session).empty(); }, 180000))
        << PageName();
    EXPECT_TRUE(LabReceived(session).empty());

    // Mended while the service runs: what stood in the folder's place goes.
    // The service's next look (asked for here as the program asks at its
    // start) makes the folder again and takes the order.
    ASSERT_TRUE(fs::remove(Spoiled()));
    ASSERT_EQ(0, fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS));
    ExpectTheServiceSentTheOrderOnce(session);

    // The folder was named in the log once, however often the service looked.
    EXPECT_EQ(1, NamesOfTheSpoiledFolder()) << fwtest::ReadFileBytes(EventLog());
}

} // namespace
