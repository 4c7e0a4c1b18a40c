/*
 * Asks the server for an answer on a worker thread and posts the outcome to the listeners. Start
 * resets the shared atomics and launches Check, which records its result there and queues Poll on
 * the owner's thread; a timer calls Poll too. Poll alone turns a result or a time-out into a
 * message, after Stop has joined the worker.
 */
#include "delivery/checknet.h"

#include "platform/httpclient.h"
#include "platform/qt/postmessage.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

namespace fw {

namespace {

std::mutex g_lockGuard;
std::unique_ptr<std::mutex> g_checkNetLock;

// The prefix must be given in lower case, as only the text's letters are lowered.
bool StartsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

void InitCheckNetLock()
{
    std::lock_guard lock(g_lockGuard);
    if (!g_checkNetLock)
        g_checkNetLock = std::make_unique<std::mutex>();
}

void DeleteCheckNetLock()
{
    std::lock_guard lock(g_lockGuard);
    g_checkNetLock.reset();
}

CCheckNet::CCheckNet() : m_context(std::make_unique<QObject>()) {}

CCheckNet::~CCheckNet()
{
    // Check uses m_context and the atomics up to its last line, so it must have ended before they
    // are destroyed.
    Stop();
    m_listeners.clear();
}

void CCheckNet::SetServer(const std::string& server)
{
    if (server.empty())
        m_server.clear();
    else if (StartsWithNoCase(server, "http://") || StartsWithNoCase(server, "https://"))
        m_server = server;
    else
        m_server = "http://" + server;
}

void CCheckNet::AddListener(QObject* window, uint32_t message)
{
    if (!window)
        return;
    // Forget windows that are gone, so a new one at the same address is new.
    m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                     [](const auto& l) { return l.first.isNull(); }),
                      m_listeners.end());
    for (auto& l : m_listeners) {
        if (l.first.data() == window) {
            l.second = message;
            return;
        }
    }
    m_listeners.emplace_back(QPointer<QObject>(window), message);
}

void CCheckNet::Start(int flag)
{
    Stop();
    // Set ahead of the early exits, because NotifyListeners sends it even when no request is made.
    m_flag = flag;
    if (m_server.empty()) {
        NotifyListeners(0);
        return;
    }
    // All of this must stand before the thread starts: Check moves on only from OPENED, and a
    // cancel flag left set by Stop would silence it.
    m_connected = 0;
    m_cancel = false;
    m_state = CHECKNET_STATE_OPENED;
    m_started = std::chrono::steady_clock::now();
    try {
        m_thread = std::thread(&CCheckNet::Check, this, m_server, m_timeoutMs);
    } catch (const std::system_error&) {
        Stop();
        NotifyListeners(0);
        return;
    }
    // The answer comes by itself after the time-out even without an idle pass.
    QTimer::singleShot(std::chrono::milliseconds(m_timeoutMs + 1), m_context.get(), [this] { Poll(); });
}

void CCheckNet::Check(std::string url, unsigned timeoutMs)
{
    CHttpClient http;
    http.SetUserAgent("Framewright");
    http.AddHeader("Pragma: no-cache");
    http.AddHeader("Cache-Control: no-cache");
    http.SetCancelFlag(&m_cancel);
    http.SetConnectTimeoutMs(static_cast<long>(timeoutMs));
    http.SetTotalTimeoutMs(static_cast<long>(timeoutMs));
    // Only whether an answer comes matters, not its body.
    http.SetMaxAnswerBytes(64 * 1024);
    int expected = CHECKNET_STATE_OPENED;
    // Exchanged only from OPENED, so a Stop that came first is not overwritten.
    m_state.compare_exchange_strong(expected, CHECKNET_STATE_REQUESTING);
    const HttpResult r = http.Get(url);
    if (m_cancel)
        return;
    // Any status counts; an answer too long to keep is an answer as well.
    const bool answered = r.Completed() || r.stage == HttpStage::Abort;
    expected = CHECKNET_STATE_REQUESTING;
    if (m_state.compare_exchange_strong(expected, answered ? CHECKNET_STATE_CONNECTED : CHECKNET_STATE_ERROR))
        m_connected = answered ? 2 : -1;
    // Queued, never called directly: Poll joins this very thread.
    QMetaObject::invokeMethod(m_context.get(), [this] { Poll(); }, Qt::QueuedConnection);
}

// Reports once per Start, since Stop clears what the next call would see. A timer left from an
// earlier Start does no harm: with 30000 ms and a restart at 20000, it fires at 30001 and finds
// only about 10001 elapsed.
void CCheckNet::Poll()
{
    const int connected = m_connected.load();
    if (connected == 2) {
        Stop();
        NotifyListeners(1);
    } else if (connected == -1) {
        Stop();
        NotifyListeners(0);
    } else if (m_state.load() != CHECKNET_STATE_STOPPED && m_timeoutMs > 0 &&
               std::chrono::steady_clock::now() - m_started >= std::chrono::milliseconds(m_timeoutMs)) {
        Stop();
        NotifyListeners(0);
    }
}

void CCheckNet::Stop()
{
    // Stopped first, so a late result of the thread is ignored.
    m_state = CHECKNET_STATE_STOPPED;
    // Must come before the join, which would otherwise wait for the request to run its course.
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
    // Reset after the join, when the worker can no longer write it.
    m_connected = 0;
}

void CCheckNet::NotifyListeners(int online)
{
    for (const auto& [window, message] : m_listeners)
        if (!window.isNull())
            PostWindowMessage(window.data(), message, static_cast<MsgWParam>(online),
                              static_cast<MsgLParam>(m_flag));
}

} // namespace fw
