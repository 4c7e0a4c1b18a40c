#pragma once
// A window for code that reports by posting private messages: it keeps what
// it is posted, and the test runs the event loop until enough has come.

#include "platform/qt/postmessage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace fwtest {

// A private message as a test keeps it.
struct PostedMessage {
    uint32_t message;
    fw::MsgWParam w;
    fw::MsgLParam l;
};

// Keeps the event in got when it is a private message; whether it was one.
inline bool KeepMessage(QEvent* e, std::vector<PostedMessage>& got)
{
    auto* m = fw::AsMessageEvent(e);
    if (m)
        got.push_back({m->Message(), m->WParam(), m->LParam()});
    return m != nullptr;
}

class MessageReceiver : public QObject {
public:
    using Msg = PostedMessage;
    std::vector<Msg> got;

    bool event(QEvent* e) override { return KeepMessage(e, got) || QObject::event(e); }

    // False when fewer than count messages came within the time.
    bool WaitFor(size_t count, int timeoutMs = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return got.size() >= count;
    }
};

} // namespace fwtest
