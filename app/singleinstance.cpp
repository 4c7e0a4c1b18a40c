#include "app/singleinstance.h"

#include "app/appprofile.h"
#include "core/filehelpers.h"
#include "core/shared/keyvaluefile.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kActivateRequest = "activate\n";
constexpr const char* kHandOverRequest = "handover\n";
constexpr const char* kActivateAnswer = "ok\n";
constexpr int kAnswerWaitMs = 2000;
constexpr int kRetryPauseMs = 100;
// Room for a socket path (sockaddr_un holds 108 bytes with its zero).
constexpr size_t kMaxSocketPath = 100;

constexpr int kHandOverTries = 5;
constexpr auto kHandOverPause = std::chrono::milliseconds(200);

bool Exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Deletes the file, retrying while another process still holds on to it.
void DeleteWithRetries(const fs::path& file)
{
    for (int i = 0; i < kHandOverTries && Exists(file); ++i) {
        std::error_code ec;
        if (fs::remove(file, ec) || !Exists(file))
            return;
        std::this_thread::sleep_for(kHandOverPause);
    }
}

} // namespace

CSingleInstance::CSingleInstance(fs::path folder, QObject* parent) : QObject(parent), m_folder(std::move(folder))
{
    const fs::path socket = m_folder / "Framewright.socket";
    if (socket.string().size() <= kMaxSocketPath) {
        m_socketName = socket.string();
    } else {
        // Too long for a socket path: a name in the temporary folder, unique
        // per lock folder and user.
        m_socketName = "framewright-" + std::to_string(getuid()) + "-" +
                       std::to_string(std::hash<std::string>{}(m_folder.string()));
    }
}

CSingleInstance::~CSingleInstance()
{
    Release();
}

fs::path CSingleInstance::DefaultFolder()
{
    return UserProfilePath(kProfileFirm, kApplicationName).parent_path();
}

int CSingleInstance::Claim(int boundMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    auto left = [deadline] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    };
    for (;;) {
        if (TryLock())
            return 0;
        if (left() <= 0)
            return -1;
        if (Ask(kActivateRequest, left()))
            return 1;
        // Not listening yet, or it has just ended and lets go of the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(left(), 0, kRetryPauseMs)));
    }
}

bool CSingleInstance::NotifyHandOver()
{
    return Ask(kHandOverRequest, kAnswerWaitMs);
}

bool CSingleInstance::Ask(const char* request, int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    auto left = [&] { return std::max(1, waitMs - static_cast<int>(clock.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(m_socketName));
    if (!socket.waitForConnected(left()))
        return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(left()))
        return false;
    while (!socket.canReadLine()) {
        if (clock.elapsed() >= waitMs || !socket.waitForReadyRead(left()))
            return false;
    }
    return socket.readLine() == kActivateAnswer;
}

bool CSingleInstance::TryLock()
{
    if (m_lockFd >= 0)
        return true;
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    const int fd = ::open((m_folder / "Framewright.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

bool CSingleInstance::Listen()
{
    if (m_pServer)
        return true;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, any socket of that name is a dead copy's.
    QLocalServer::removeServer(QString::fromStdString(m_socketName));
    if (!server->listen(QString::fromStdString(m_socketName))) {
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    m_pServer = server;
    return true;
}

bool CSingleInstance::StartListening()
{
    return m_lockFd >= 0 && Listen();
}

void CSingleInstance::Release()
{
    if (m_pServer) {
        m_pServer->close();
        delete m_pServer.data();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void CSingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_pServer ? m_pServer->nextPendingConnection() : nullptr) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A peer that never ends its line gets nothing but a closed socket.
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == kActivateRequest || line == kHandOverRequest) {
                socket->write(kActivateAnswer);
                socket->flush();
                if (line == kActivateRequest)
                    emit activateRequested();
                else
                    emit handOverWritten();
            }
            socket->disconnectFromServer();
        });
    }
}

fs::path HandOverFilePath(const fs::path& folder)
{
    return folder / "agent.txt";
}

fs::path CameraAgentMarkerPath(const fs::path& folder)
{
    return folder / "noagent.txt";
}

bool WriteHandOverFile(const fs::path& folder, const std::string& argument, std::string* why)
{
    auto fail = [why](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (argument.empty())
        return fail("no picture");
    std::error_code ec;
    fs::path file = fs::path(argument);
    if (file.is_relative())
        file = fs::absolute(file, ec);
    const std::string fullName = ec ? argument : file.string();

    const fs::path handOver = HandOverFilePath(folder);
    fs::create_directories(folder, ec);
    // Written beside and renamed into place: the running copy polls for the
    // file and must never read it half written.
    const fs::path temporary = handOver.string() + "." + std::to_string(::getpid()) + ".tmp";
    fs::remove(temporary, ec);
    CKeyValueFile table;
    bool created = false;
    for (int i = 0; i < kHandOverTries; ++i) {
        if (table.Create(temporary) == 0) {
            created = true;
            break;
        }
        std::this_thread::sleep_for(kHandOverPause);
    }
    if (!created)
        return fail(handOver.string() + " cannot be created");
    table.AddValue("path", GetPathFolder(fullName));
    table.AddValue("file", fullName);
    const bool saved = table.Save() == 0;
    table.Close();
    if (saved) {
        fs::rename(temporary, handOver, ec);
        if (!ec)
            return true;
    }
    fs::remove(temporary, ec);
    return fail(handOver.string() + " cannot be written");
}

bool TakeHandOverFile(const fs::path& folder, std::string& file, std::string& path)
{
    const fs::path handOver = HandOverFilePath(folder);
    if (!Exists(handOver))
        return false;
    CKeyValueFile table;
    table.Load(handOver);
    table.Close();
    if (table.HasKey("twaincameramanufacturer") || !table.HasKey("file"))
        return false;
    file = table.GetValue("file");
    path = table.GetValue("path");
    DeleteWithRetries(handOver);
    return !file.empty();
}

void CleanUpHandOverFile(const fs::path& folder)
{
    const fs::path handOver = HandOverFilePath(folder);
    if (!Exists(handOver))
        return;
    CKeyValueFile table;
    table.Load(handOver);
    table.Close();
    if (!table.HasKey("twaincameramanufacturer"))
        DeleteWithRetries(handOver);
}

} // namespace fw
