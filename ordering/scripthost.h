#pragma once
// The page commands: what the pages ask of the program through the external
// object and that opens views or dialogs is queued, under a lock, on the
// host of the window that shows the page, and the window is posted
// kMsgScriptCommand; when it handles that message the host runs at most ten
// queued commands. Two windows host pages: the top web view (COnlineViewHost,
// acting on the main frame through IPageCommandFrame) and the HTML dialog
// (CDialogScriptHost, which only closes).

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ordering/scriptobject.h"

namespace fw {

constexpr uint32_t kMsgScriptCommand = 0x4DC;
// What a host answers for a command it does not implement.
constexpr int kCommandNotImplemented = -1;

struct CScriptCommand {
    std::string name;
    std::vector<std::string> arguments;
};

class CScriptHost : public IScriptCommandQueue {
public:
    CScriptHost() = default;
    ~CScriptHost() override = default;
    CScriptHost(const CScriptHost&) = delete;
    CScriptHost& operator=(const CScriptHost&) = delete;

    virtual std::string GetHostName() const = 0;
    // Redraws the host window.
    void Redraw() override;
    // Posts the message to the host window: 0 when posted, 1 when not.
    virtual int PostToHost(uint32_t message);

    // The commands (a base host does nothing and answers kCommandNotImplemented).
    virtual int EPOpenProduct();
    virtual int EPMaximizeHTMLPage();
    virtual int EPOpenHTMLDialog(const std::string& page);
    virtual int EPCloseHTMLDialog();
    virtual int EPOpenHTMLPage(const std::string& page);
    virtual int EPOpenEditPhotos();
    virtual int EPOpenSelectPhotos();
    virtual int EPOpenPricelistDialog();
    virtual int EPOpenOptionsDialog();
    virtual int EPOpenAboutDialog();
    virtual int EPOpenBurning();
    virtual int EPOpenUpload();
    virtual int EPOpenRenderPages();

    // Appends a copy under the lock, then posts kMsgScriptCommand. Returns at
    // once; a failed post leaves the command for the next one.
    void QueueCommand(const CScriptCommand& command);
    void QueueCommand(const std::string& name, const std::vector<std::string>& args) override
    {
        QueueCommand(CScriptCommand {name, args});
    }
    bool PopCommand(CScriptCommand& out);
    // Runs up to ten queued commands; true when one ran. Unknown names and
    // wrong argument counts are dropped.
    bool DispatchCommands();

    // The window's redraw and post (set by the window that embeds the host).
    std::function<void()> m_fnRedraw;
    std::function<bool(uint32_t)> m_fnPost;

private:
    void Run(const CScriptCommand& command);

    std::mutex m_QueueLock;
    std::deque<CScriptCommand> m_Queue;
};

// The HTML dialog's host: only "EPCloseHTMLDialog" does something.
class CDialogScriptHost : public CScriptHost {
public:
    std::string GetHostName() const override { return "BrowserDialog"; }
    // Ends the dialog with result 1.
    int EPCloseHTMLDialog() override;

    std::function<void(int)> m_fnEndDialog;
};

// What the top web view's commands do with the main frame and the program.
class IPageCommandFrame {
public:
    virtual ~IPageCommandFrame() = default;
    // False when the program has no main window (then nothing happens).
    virtual bool HasMainFrame() const = 0;
    // Whether a view class of that name is there to be switched to.
    virtual bool HasViewClass(const std::string& className) const = 0;
    virtual int SwitchView(const std::string& className) = 0;
    virtual void ShowPanes(int top, int left, int main) = 0;
    virtual void DestroyCachedViews() = 0;
    // The top web view shows the content page (state 0).
    virtual int NavigatePage(const std::string& page) = 0;
    virtual void RunHtmlDialog(const std::string& page) = 0;
    virtual void RunPricelistDialog() = 0;
    virtual void RunOptionsDialog() = 0;
    virtual void RunAboutDialog() = 0;
    virtual int GetDeliveryKind() const = 0;
    virtual int GetOsVersionCode() const = 0;
    virtual std::string GetSetting(const std::string& name) const = 0;
    virtual void Log(const std::string& text) = 0;
};

// The main view classes the page commands switch to, by registered name.
const std::vector<std::string>& PageCommandViewClasses();

class COnlineViewHost : public CScriptHost {
public:
    explicit COnlineViewHost(IPageCommandFrame& frame) : m_Frame(frame) {}

    std::string GetHostName() const override { return "COnlineView"; }
    int EPOpenProduct() override;
    int EPMaximizeHTMLPage() override;
    int EPOpenHTMLDialog(const std::string& page) override;
    int EPOpenHTMLPage(const std::string& page) override;
    int EPOpenEditPhotos() override;
    int EPOpenSelectPhotos() override;
    int EPOpenPricelistDialog() override;
    int EPOpenOptionsDialog() override;
    int EPOpenAboutDialog() override;
    int EPOpenBurning() override;
    int EPOpenUpload() override;
    int EPOpenRenderPages() override;

private:
    // Panes off, the view switched in, panes (top, left, main); a view class
    // that is not there yet is logged and skipped.
    int SwitchTo(const std::string& className, int top, int left, int main);

    IPageCommandFrame& m_Frame;
};

} // namespace fw
