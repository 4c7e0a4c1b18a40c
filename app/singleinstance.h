#pragma once
// One running copy per user: the first copy holds an flock on a lock file
// and listens on a local socket beside it; a later start finds it there,
// asks it to come to the front, leaves its argument in "agent.txt" beside
// the lock and tells it so. The lock's folder is the user's profile folder,
// which the user can write even where the program folder is read-only.

#include <QLocalServer>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <string>

namespace fw {

class CSingleInstance : public QObject {
    Q_OBJECT

public:
    // The lock file and socket live in folder (the profile's folder by
    // default, see DefaultFolder).
    explicit CSingleInstance(std::filesystem::path folder = DefaultFolder(), QObject* parent = nullptr);
    ~CSingleInstance() override;

    static std::filesystem::path DefaultFolder();
    // Where the lock, the socket and the hand-over files are.
    const std::filesystem::path& Folder() const { return m_folder; }

    // Takes the lock, or brings forward the copy that holds it. A copy
    // that holds the lock is running, however long it takes to answer (still
    // starting, or a busy machine): it is asked again until boundMs have
    // passed. 0: this is the first copy and holds the lock; 1: the running
    // copy answered; -1: a copy holds the lock and did not answer in time.
    int Claim(int boundMs = kClaimBoundMs);
    // Tells the running copy that a hand-over file waits for it; true when
    // it answered.
    bool NotifyHandOver();
    // Listens for later starts; the lock must be held (Claim returned 0).
    bool StartListening();
    static constexpr int kClaimBoundMs = 60000;
    bool IsFirst() const { return m_lockFd >= 0 && m_pServer; }
    // Stops listening and lets go of the lock.
    void Release();

    const std::string& SocketName() const { return m_socketName; }

signals:
    // A later start asked this copy to come to the front.
    void activateRequested();
    // A later start has written its hand-over file.
    void handOverWritten();

private:
    bool TryLock();
    bool Ask(const char* request, int waitMs);
    bool Listen();
    void OnNewConnection();

    std::filesystem::path m_folder;
    std::string m_socketName;
    int m_lockFd = -1;
    QPointer<QLocalServer> m_pServer;
};

// The files through which other processes hand pictures to the running
// copy, in the folder of its lock (CSingleInstance::Folder): "agent.txt",
// written by a second start ("file" and "path") and by the camera agent (its
// "twaincameramanufacturer" form), and the camera agent's "noagent.txt",
// present while automatic detection is off. Writers and readers reach them
// only through these two functions.
std::filesystem::path HandOverFilePath(const std::filesystem::path& folder = CSingleInstance::DefaultFolder());
std::filesystem::path CameraAgentMarkerPath(const std::filesystem::path& folder = CSingleInstance::DefaultFolder());

// Writes the hand-over file (plain) with "file" = argument and "path" = its
// folder, replacing an older one. A relative argument is taken from the
// current folder, as the running copy has another one. False, with the
// reason in why, when the file could not be written.
bool WriteHandOverFile(const std::filesystem::path& folder, const std::string& argument, std::string* why = nullptr);

// A second start's hand-over: read and deleted. False when there is none;
// the camera agent's form stays for the tool panel.
bool TakeHandOverFile(const std::filesystem::path& folder, std::string& file, std::string& path);

// A left-over hand-over file is deleted unless it holds the camera agent's
// "twaincameramanufacturer", which the tool panel still has to read.
void CleanUpHandOverFile(const std::filesystem::path& folder);

} // namespace fw
