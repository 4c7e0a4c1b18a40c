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

class MessageReceiver : public QObject {
public:
    struct Msg {
        uint32_t message;
        fw::MsgWParam w;
        fw::MsgLParam l;
    };
    std::vector<Msg> got;

    bool event(QEvent* e) override
    {
        if (auto* m = fw::AsMessageEvent(e)) {
            got.push_back({m->Message(), m->WParam(), m->LParam()});
            return true;
        }
        return QObject::event(e);
    }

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
