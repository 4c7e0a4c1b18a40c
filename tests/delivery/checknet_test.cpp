// The connection check against the lab server on 127.0.0.1.

#include "delivery/checknet.h"

#include "platform/qt/postmessage.h"
#include "tools/labserver.h"

#include "common/labappenv.h"
#include "common/messagereceiver.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

TEST(CheckNet, ServerAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"lab.example", "http://lab.example"},
        {"HTTP://lab.example", "HTTP://lab.example"},
        {"hTTpS://lab.example/x", "hTTpS://lab.example/x"},
        {"httpx.example", "http://httpx.example"},
        {"", ""},
    };
    fw::CCheckNet net;
    for (const auto& [given, expected] : cases) {
        net.SetServer(given);
        EXPECT_EQ(expected, net.GetServer()) << given;
    }
}

TEST(CheckNet, AnswersOnlineOfflineAndAfterTheTimeOut)
{
    fw::CLabServer lab;
    ASSERT_TRUE(lab.Start());
    // Started only to obtain an address that was just in use; once it is stopped, nobody listens
    // there. The URL is taken while the server still runs.
    fw::CLabServer gone;
    ASSERT_TRUE(gone.Start());
    const std::string closedUrl = gone.Url("/");
    gone.Stop();
    fw::LabFault slow;
    // Far longer than the 400 ms time-out set below, so an answer can't arrive first.
    slow.delayMs = 20000;
    lab.SetFault("/slow", slow);

    struct Case {
        const char* name;
        std::string server;
        int online;
    };
    const Case cases[] = {
        {"any answer, even 404", lab.Url("/nothing-here"), 1},
        {"nobody listening", closedUrl, 0},
        {"no answer within the time-out", lab.Url("/slow"), 0},
        {"no server", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::MessageReceiver first, second;
        fw::CCheckNet net;
        net.SetTimeout(400);
        net.SetServer(c.server);
        net.AddListener(&first, 0x111);
        net.AddListener(&first, fw::kMsgConnectionResult);   // replaces the first number
        net.AddListener(&second, fw::kMsgConnectionResult);
        const auto started = std::chrono::steady_clock::now();
        // The number given here comes back as the l value of the result message, next to the
        // online flag in w.
        net.Start(7);
        ASSERT_TRUE(first.WaitFor(1, 10000));
        ASSERT_TRUE(second.WaitFor(1, 10000));
        // Staying below the 20 s delay shows that the check gives up by itself instead of waiting
        // for the server.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        ASSERT_EQ(1u, first.got.size());
        EXPECT_EQ(fw::kMsgConnectionResult, first.got[0].message);
        EXPECT_EQ(static_cast<fw::MsgWParam>(c.online), first.got[0].w);
        EXPECT_EQ(7, first.got[0].l);
        EXPECT_EQ(fw::CHECKNET_STATE_STOPPED, net.GetState());
        // One answer per start, however often it is polled.
        net.Poll();
        // This wait is expected to run out; it gives a wrongly repeated message time to arrive
        // before the count is checked.
        first.WaitFor(2, 100);
        EXPECT_EQ(1u, first.got.size());
    }
}

TEST(CheckNet, StoppingEndsAPendingCheckWithoutAnswer)
{
    fw::CLabServer lab;
    ASSERT_TRUE(lab.Start());
    fw::LabFault slow;
    slow.delayMs = 20000;
    lab.SetFault("/slow", slow);
    // Declared outside the block so that it outlives net and would also catch a message sent
    // during its destruction.
    fwtest::MessageReceiver listener;
    {
        fw::CCheckNet net;
        net.SetServer(lab.Url("/slow"));
        net.AddListener(&listener, fw::kMsgConnectionResult);
        net.Start(0);
        // Ensures the request has reached the server, so that Stop meets a check really in
        // progress.
        ASSERT_TRUE(lab.WaitForStarted(1, 30000));
        EXPECT_NE(fw::CHECKNET_STATE_STOPPED, net.GetState());
        net.Poll();   // before the time-out: nothing
        const auto started = std::chrono::steady_clock::now();
        net.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(fw::CHECKNET_STATE_STOPPED, net.GetState());
    }
    listener.WaitFor(1, 200);
    EXPECT_TRUE(listener.got.empty());
}

} // namespace
