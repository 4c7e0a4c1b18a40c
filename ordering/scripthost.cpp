#include "ordering/scripthost.h"

#include "ordering/onlineorder.h"

#include <cstdlib>
#include <map>

namespace fw {

namespace {

constexpr int kMaxCommandsPerMessage = 10;

// The view classes of the page commands, by their registered names.
constexpr const char* kMainViewClass = "fw::CMainView";
constexpr const char* kSelectPhotosViewClass = "fw::CSelectPhotosView";
constexpr const char* kAlbumViewClass = "fw::CAlbumViewMorvane";
constexpr const char* kAgendaViewClass = "fw::CAgendaViewMorvane";
constexpr const char* kCardViewClass = "fw::CCardViewMorvane";
constexpr const char* kBurnViewClass = "fw::CBurnView";
constexpr const char* kImapi2WriterViewClass = "fw::CIMAPI2WriterView";
constexpr const char* kDvdWriterViewClass = "fw::CDVDWriterView";
constexpr const char* kUploadViewClass = "fw::CUploadView";
constexpr const char* kRenderPagesViewClass = "fw::CRenderPagesView";

// Windows NT 6.0: the one system whose disc road is the second writer view.
constexpr int kOsVersionNt60 = 110;

} // namespace

const std::vector<std::string>& PageCommandViewClasses()
{
    static const std::vector<std::string> classes = {
        kMainViewClass,  kSelectPhotosViewClass,  kAlbumViewClass,     kAgendaViewClass,   kCardViewClass,
        kBurnViewClass,  kImapi2WriterViewClass,  kDvdWriterViewClass, kUploadViewClass,   kRenderPagesViewClass,
    };
    return classes;
}

void CScriptHost::Redraw()
{
    if (m_fnRedraw)
        m_fnRedraw();
}

int CScriptHost::PostToHost(uint32_t message)
{
    return m_fnPost && m_fnPost(message) ? 0 : 1;
}

int CScriptHost::EPOpenProduct() { return kCommandNotImplemented; }
int CScriptHost::EPMaximizeHTMLPage() { return kCommandNotImplemented; }
int CScriptHost::EPOpenHTMLDialog(const std::string&) { return kCommandNotImplemented; }
int CScriptHost::EPCloseHTMLDialog() { return kCommandNotImplemented; }
int CScriptHost::EPOpenHTMLPage(const std::string&) { return kCommandNotImplemented; }
int CScriptHost::EPOpenEditPhotos() { return kCommandNotImplemented; }
int CScriptHost::EPOpenSelectPhotos() { return kCommandNotImplemented; }
int CScriptHost::EPOpenPricelistDialog() { return kCommandNotImplemented; }
int CScriptHost::EPOpenOptionsDialog() { return kCommandNotImplemented; }
int CScriptHost::EPOpenAboutDialog() { return kCommandNotImplemented; }
int CScriptHost::EPOpenBurning() { return kCommandNotImplemented; }
int CScriptHost::EPOpenUpload() { return kCommandNotImplemented; }
int CScriptHost::EPOpenRenderPages() { return kCommandNotImplemented; }

void CScriptHost::QueueCommand(const CScriptCommand& command)
{
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Queue.push_back(command);
    }
    PostToHost(kMsgScriptCommand);
}

bool CScriptHost::PopCommand(CScriptCommand& out)
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (m_Queue.empty())
        return false;
    out = std::move(m_Queue.front());
    m_Queue.pop_front();
    return true;
}

bool CScriptHost::DispatchCommands()
{
    int count = 0;
    CScriptCommand command;
    // Outside the lock: a command may queue another (a dialog's page).
    while (count < kMaxCommandsPerMessage && PopCommand(command)) {
        ++count;
        Run(command);
    }
    return count > 0;
}

void CScriptHost::Run(const CScriptCommand& command)
{
    using Plain = int (CScriptHost::*)();
    using WithPage = int (CScriptHost::*)(const std::string&);
    static const std::map<std::string, Plain, std::less<>> plain = {
        {"EPOpenProduct", &CScriptHost::EPOpenProduct},
        {"EPMaximizeHTMLPage", &CScriptHost::EPMaximizeHTMLPage},
        {"EPCloseHTMLDialog", &CScriptHost::EPCloseHTMLDialog},
        {"EPOpenEditPhotos", &CScriptHost::EPOpenEditPhotos},
        {"EPOpenSelectPhotos", &CScriptHost::EPOpenSelectPhotos},
        {"EPOpenPricelistDialog", &CScriptHost::EPOpenPricelistDialog},
        {"EPOpenOptionsDialog", &CScriptHost::EPOpenOptionsDialog},
        {"EPOpenAboutDialog", &CScriptHost::EPOpenAboutDialog},
        {"EPOpenBurning", &CScriptHost::EPOpenBurning},
        {"EPOpenUpload", &CScriptHost::EPOpenUpload},
        {"EPOpenRenderPages", &CScriptHost::EPOpenRenderPages},
    };
    static const std::map<std::string, WithPage, std::less<>> withPage = {
        {"EPOpenHTMLDialog", &CScriptHost::EPOpenHTMLDialog},
        {"EPOpenHTMLPage", &CScriptHost::EPOpenHTMLPage},
    };
    if (auto it = withPage.find(command.name); it != withPage.end()) {
        if (command.arguments.size() == 1)
            (this->*(it->second))(command.arguments.front());
        return;
    }
    if (auto it = plain.find(command.name); it != plain.end()) {
        if (command.arguments.empty())
            (this->*(it->second))();
    }
}

int CDialogScriptHost::EPCloseHTMLDialog()
{
    if (m_fnEndDialog)
        m_fnEndDialog(1);
    return 0;
}

int COnlineViewHost::SwitchTo(const std::string& className, int top, int left, int main)
{
    if (!m_Frame.HasViewClass(className)) {
        m_Frame.Log("COnlineView: the view " + className + " is not part of this program yet");
        return 1;
    }
    m_Frame.ShowPanes(0, 0, 0);
    const int switched = m_Frame.SwitchView(className);
    m_Frame.ShowPanes(top, left, main);
    return switched ? 0 : 1;
}

int COnlineViewHost::EPOpenProduct()
{
    if (!m_Frame.HasMainFrame())
        return 0;
    switch (std::atoi(m_Frame.GetSetting("product_classification").c_str())) {
    case 2: return SwitchTo(kAlbumViewClass, 1, 1, 1);
    case 5: return SwitchTo(kAgendaViewClass, 1, 1, 1);
    case 6: return SwitchTo(kCardViewClass, 1, 1, 1);
    default: return 0;
    }
}

int COnlineViewHost::EPMaximizeHTMLPage()
{
    if (!m_Frame.HasMainFrame())
        return 0;
    m_Frame.DestroyCachedViews();
    m_Frame.ShowPanes(1, 0, 0);
    return 0;
}

int COnlineViewHost::EPOpenHTMLDialog(const std::string& page)
{
    if (m_Frame.HasMainFrame())
        m_Frame.RunHtmlDialog(page);
    return 0;
}

int COnlineViewHost::EPOpenHTMLPage(const std::string& page)
{
    if (m_Frame.HasMainFrame())
        m_Frame.NavigatePage(page);
    return 0;
}

int COnlineViewHost::EPOpenEditPhotos()
{
    return m_Frame.HasMainFrame() ? SwitchTo(kMainViewClass, 1, 1, 1) : 0;
}

int COnlineViewHost::EPOpenSelectPhotos()
{
    return m_Frame.HasMainFrame() ? SwitchTo(kSelectPhotosViewClass, 1, 0, 1) : 0;
}

int COnlineViewHost::EPOpenPricelistDialog()
{
    if (m_Frame.HasMainFrame())
        m_Frame.RunPricelistDialog();
    return 0;
}

int COnlineViewHost::EPOpenOptionsDialog()
{
    if (m_Frame.HasMainFrame())
        m_Frame.RunOptionsDialog();
    return 0;
}

int COnlineViewHost::EPOpenAboutDialog()
{
    if (m_Frame.HasMainFrame())
        m_Frame.RunAboutDialog();
    return 0;
}

int COnlineViewHost::EPOpenBurning()
{
    if (!m_Frame.HasMainFrame())
        return 0;
    switch (m_Frame.GetDeliveryKind()) {
    case kDeliveryUsb: return SwitchTo(kBurnViewClass, 1, 0, 1);
    case kDeliveryDisc:
        return SwitchTo(m_Frame.GetOsVersionCode() == kOsVersionNt60 ? kImapi2WriterViewClass : kDvdWriterViewClass,
                        1, 0, 1);
    default: return 0;
    }
}

int COnlineViewHost::EPOpenUpload()
{
    if (!m_Frame.HasMainFrame() || m_Frame.GetDeliveryKind() != kDeliveryUpload)
        return 0;
    return SwitchTo(kUploadViewClass, 1, 0, 1);
}

int COnlineViewHost::EPOpenRenderPages()
{
    return m_Frame.HasMainFrame() ? SwitchTo(kRenderPagesViewClass, 1, 0, 1) : 0;
}

} // namespace fw
