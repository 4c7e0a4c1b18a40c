#pragma once
// One running copy per user: the first copy holds an flock on a lock file
// and listens on a local socket beside it; a later start finds it there,
// leaves its argument in "agent.txt" of the program folder and asks it to
// come to the front.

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

    // True when a running copy answered and was asked to come forward.
    bool ActivateRunningInstance();
    // Takes the lock (then listens for later starts) or brings the running
    // copy forward; tries several times while a copy that holds the lock is
    // still starting up. 0: this is the first copy; 1: a running copy was
    // brought forward; -1: neither.
    int ActivatePreviousInstance(int tries = 5, int waitMs = 500);
    bool IsFirst() const { return m_lockFd >= 0 && m_pServer; }
    // Stops listening and lets go of the lock.
    void Release();

    const std::string& SocketName() const { return m_socketName; }

signals:
    // A later start asked this copy to come to the front.
    void activateRequested();

private:
    bool TryLock();
    bool Listen();
    void OnNewConnection();

    std::filesystem::path m_folder;
    std::string m_socketName;
    int m_lockFd = -1;
    QPointer<QLocalServer> m_pServer;
};

// Writes the hand-over file <program folder>/"agent.txt" (plain) with "file"
// = argument and "path" = its folder, replacing an older one. A relative
// argument is taken from the current folder, as the running copy has
// another one. False when the file could not be written.
bool WriteHandOverFile(const std::filesystem::path& programFolder, const std::string& argument);

// A left-over "agent.txt" is deleted unless it holds the camera agent's
// "twaincameramanufacturer", which the tool panel still has to read.
void CleanUpHandOverFile(const std::filesystem::path& programFolder);

} // namespace fw
