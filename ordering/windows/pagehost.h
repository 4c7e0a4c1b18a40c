#pragma once
// What a window that shows the lab's pages holds: its page command host,
// the external object whose commands go to that host, and the profile and
// content folder its pages come from.

#include "ordering/scriptexternal.h"
#include "ordering/scripthost.h"

#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWebEngineProfile;

namespace fw {

// The external object's commands into a CScriptHost's queue.
class CHostCommandQueue : public IScriptCommandQueue {
public:
    explicit CHostCommandQueue(CScriptHost& host) : m_Host(host) {}
    void QueueCommand(const std::string& name, const std::vector<std::string>& args) override
    {
        m_Host.QueueCommand(CScriptCommand{name, args});
    }
    void Redraw() override { m_Host.Redraw(); }

private:
    CScriptHost& m_Host;
};

// The external object of a host; it stops queueing when the link goes.
struct CPageHostLink {
    explicit CPageHostLink(CScriptHost& host);
    ~CPageHostLink();
    CHostCommandQueue queue;
    std::shared_ptr<CScriptExternal> external;
};

// The hosts of the lab's addresses in the configuration (calculation,
// register, import, price list, version record): the servers its pages may
// reach. config: the configuration's values; none: the application's.
QStringList LabHosts(const std::function<std::string(std::string_view)>& config = {});

// The folders the pages show pictures from by their file addresses: the
// data folder (catalogue) and the user's saved products.
std::vector<std::filesystem::path> PictureFolders();

// <data folder>/content; empty without an application or data folder.
std::filesystem::path ContentFolder();
// The shared profile of the HTML dialogs' pages: nothing cached. Made on
// first use, ends with the application.
QWebEngineProfile* DialogPageProfile();
// alert and confirm of the pages in the skinned box, without a loop of
// their own (once per process; again does nothing).
void InstallScriptMessageBox();

} // namespace fw
