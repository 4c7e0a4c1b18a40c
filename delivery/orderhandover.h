#pragma once
// Handing a rendered order to the upload service: the order folder goes into
// the service's "input" folder, first as "<name>.tmp", then as "<name>", and
// the service is woken with code 200. The name is drawn at random, never the
// session's: nobody can make it first or learn from "input" which sessions
// wait (the job file names the session).
//
// The shared "input" folder lets any local user make an entry and nobody
// list another's; the service takes only a plain folder of regular files,
// and only after it has moved it out of "input". So the hand-over builds
// "<name>.tmp" with mode 2770 (the service's group comes from "input"),
// files with mode 0660 in the service's group, and renames it last. Until
// that rename the order stays the program's: on any failure the files go
// back to the order folder and nothing is left in "input".

#include <atomic>
#include <cstdint>
#include <string>

namespace fw {

enum class HandOverResult {
    Done,
    BadSession,     // a session that is no plain name or that the service would not take
    NoInputFolder,  // the service folder or its "input" cannot be made
    MoveFailed,     // the order is back in its folder
    RenameFailed,   // the order is back in its folder
};

// A session the service takes as an order's folder name: a plain file name,
// not hidden and not ending in ".tmp".
bool IsUsableUploadSession(const std::string& session);

// Moves orderFolder to <serviceFolder>/input/<name>, name drawn at random,
// for an order of that session. Done only when the order lies there under
// its final name; then orderFolder is gone. finalName, when given, gets the
// name used.
HandOverResult HandOverOrderFolder(const std::string& orderFolder, const std::string& serviceFolder,
                                   const std::string& session, std::string* finalName = nullptr);

// Sends code 200 to the service; 0 or an errno value (not running: ENOENT
// or ECONNREFUSED, the order then waits for the service's next look).
// Either call ends soon once *cancel is set.
int WakeUploadService(const std::atomic<bool>* cancel = nullptr);

// Tells the running service that the lab issued this upload session to the
// user running the program, so that no other local user's order is ever
// sent under it. 0 (it is this user's), EEXIST (another user's), or an
// errno value as WakeUploadService (not running: the hand-over binds it).
int BindUploadSession(const std::string& session, const std::atomic<bool>* cancel = nullptr);

// Whether the running service has the order handed over as session: its
// list of the asker's jobs names it (Listed); it answers without it, its
// list whole or cut short by its time (NotYet: a hand-over it has not come
// to, never a fault); it answers without it and names a folder it cannot
// open (CannotOpen); or it gives no answer in time (NoAnswer: busy with
// other work or other askers). logPlace, when given, gets where the service
// says its events go (a file, "journal", "syslog" or "").
enum class ServiceOrderAnswer { Listed, NotYet, CannotOpen, NoAnswer };
ServiceOrderAnswer AskUploadServiceForOrder(const std::string& session, const std::atomic<bool>* cancel = nullptr,
                                            std::string* logPlace = nullptr);
inline bool UploadServiceHasOrder(const std::string& session, const std::atomic<bool>* cancel = nullptr)
{
    return AskUploadServiceForOrder(session, cancel) == ServiceOrderAnswer::Listed;
}

} // namespace fw
