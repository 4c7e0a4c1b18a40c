#pragma once
// The foreground download dialog: fetches one file, or a list of files, while
// the user watches a status line, the current file's progress with its speed
// and time left, the overall progress and a Cancel button. The dialog ends
// with 1 (OK) only when every file arrived whole; 2 otherwise.
//
//   CHttpDownloadDlg dlg(parent);
//   dlg.m_strURL = url;
//   dlg.m_strLocalFile = target;
//   dlg.m_strTitle = app->GetText("DOWNLOADING_CONTENT_UPDATE");
//   if (dlg.exec() == 1) ...
//
// Each file is received into "<target>.download" beside its target and
// renamed into place only once it is complete, so a cancelled or failed
// download leaves the old file as it was. The transfer runs on a worker
// thread through the shared HTTP client (certificates always verified); the
// worker never touches a widget.

#include "controls/basedlg.h"

#include <QElapsedTimer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QLineEdit;
class QProgressBar;

namespace Ui {
class HttpDownloadDlg;
}

namespace fw {

class CSkinnedLabel;
class CTooltipBitmapButton;

// Posted by the worker when it ends: wParam 0 finished (also after a cancel), 1 error.
inline constexpr uint32_t kMsgDownloadFinished = 0x8001;

struct CDownloadItem {
    std::string url;
    std::string localFile;
    std::string fileTime;   // "" or "%Y%m%d%H%M%S" (local time): the file's times afterwards
};

// Asks the user for a user name and password when a server (or the proxy)
// refuses the stored ones. Called on the user-interface thread; user comes
// filled with the stored name. False: the user cancelled.
class ICredentialsPrompt {
public:
    virtual ~ICredentialsPrompt() = default;
    virtual bool AskCredentials(QWidget* parent, bool proxy, const std::string& server, std::string& user,
                                std::string& password) = 0;
};

// The prompt the dialog uses unless told otherwise: a small skinned dialog
// with the user name and a masked password.
class CCredentialsDlg : public CBaseDlg, public ICredentialsPrompt {
    Q_OBJECT

public:
    explicit CCredentialsDlg(QWidget* parent = nullptr);
    bool AskCredentials(QWidget* parent, bool proxy, const std::string& server, std::string& user,
                        std::string& password) override;

    QLineEdit* UserEdit() const { return m_user; }
    QLineEdit* PasswordEdit() const { return m_password; }

protected:
    bool OnInitDialog() override;

private:
    CSkinnedLabel* m_text = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    CTooltipBitmapButton* m_ok = nullptr;
    CTooltipBitmapButton* m_cancel = nullptr;
};

class CHttpDownloadDlg : public CBaseDlg {
    Q_OBJECT

public:
    explicit CHttpDownloadDlg(QWidget* parent = nullptr);
    // Waits for the worker.
    ~CHttpDownloadDlg() override;

    // ---- Settings, before exec() -----------------------------------------

    std::string m_strURL;
    std::string m_strLocalFile;
    std::string m_strFileTime;
    std::string m_strTitle;
    bool m_bMultiFile = false;
    std::vector<CDownloadItem> m_Items;
    // 0 the system's settings (the environment's proxy variables), 1 direct,
    // 2 through m_strProxy; any other value fails the download.
    int m_nAccessType = 0;
    std::string m_strProxy;
    // Offered once when the proxy answers 407.
    std::string m_strProxyUserName;
    std::string m_strProxyPassword;
    // Given to the connection when the user name is not empty (answered to
    // the server's 401 challenge once).
    std::string m_strUserName;
    std::string m_strPassword;
    // When the stored credentials do not settle a 407 / 401: true asks the
    // user, false fails.
    bool m_bPromptProxyCredentials = true;
    bool m_bPromptServerCredentials = true;
    // Bytes per millisecond; 0 or less: no limit.
    double m_dBandwidthLimit = 0;
    // Not 0: every request asks for the file from this byte on, the bytes
    // before it are taken from the existing target, and the percentage
    // counts them as received.
    int m_nResumeOffset = 0;
    // The User-Agent; empty: the application's name.
    std::string m_strAgent;
    // Extra trusted certificates (PEM) beside the system's.
    std::filesystem::path m_caFile;

    // The part file a target is received into.
    static std::filesystem::path PartFilePath(const std::filesystem::path& target);

    // Null: the dialog's own credentials prompt. Not owned.
    void SetCredentialsPrompt(ICredentialsPrompt* prompt) { m_pPrompt = prompt; }

    // ---- State, for the caller and tests ---------------------------------

    QProgressBar* FileProgressBar() const;
    QProgressBar* OverallProgressBar() const;
    CSkinnedLabel* StatusLabel() const;
    CSkinnedLabel* FilePercentLabel() const;
    CSkinnedLabel* OverallPercentLabel() const;
    CSkinnedLabel* RateLabel() const;
    CTooltipBitmapButton* CancelButton() const;
    bool IsAborted() const { return m_bAborted.load(); }

protected:
    bool OnInitDialog() override;
    void OnCancel() override;
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

    // Hooks of the display; the user-interface thread calls them.
    virtual void SetFileProgress(int percent);
    virtual void SetOverallProgress(int done, int total);
    virtual void SetTimeLeft(int64_t seconds, int64_t bytesDone, int64_t bytesTotal);
    virtual void SetTransferRate(double bytesPerMs);
    virtual void SetStatus(const std::string& key);

private:
    struct Session;
    // The worker's body and one file of it.
    void DownloadThread(std::vector<CDownloadItem> items, std::shared_ptr<Session> session);
    bool DownloadFile(const CDownloadItem& item, Session& session);
    // From the worker: the prompt on the user-interface thread; false when cancelled.
    bool AskCredentials(bool proxy, const std::string& server, std::string& user, std::string& password);
    // From the worker: carried over to the user-interface thread.
    void PostStatus(const std::string& key);
    void PostOverall(int done, int total);
    void PostFileStarted(int64_t keptBytes);
    void UpdateProgress();
    void OnDownloadFinished(bool error);
    void StartFailed();

    std::unique_ptr<Ui::HttpDownloadDlg> m_ui;
    std::thread m_worker;
    // Raised by Cancel; read by the worker between steps.
    std::atomic<bool> m_bAborted {false};
    // Ends the running request (Cancel, destruction).
    std::atomic<bool> m_bCut {false};
    // Raised by the destructor: a worker waiting for the prompt gives up.
    std::atomic<bool> m_bDestroying {false};
    // The current file's whole length once known, else -1, and the bytes in
    // its part file (a resumed file's kept bytes included).
    std::atomic<int64_t> m_nTotal {-1};
    std::atomic<int64_t> m_nFileBytes {0};
    std::atomic<bool> m_bFileRunning {false};
    ICredentialsPrompt* m_pPrompt = nullptr;
    bool m_bClosing = false;

    // The user-interface thread's view of the current file.
    QElapsedTimer m_clock;
    int64_t m_startTick = 0;
    int64_t m_startBytes = 0;
    int64_t m_lastTick = 0;
    int64_t m_lastBytes = 0;
    int m_lastPercent = -1;
    int m_nProgressTimer = 0;
};

} // namespace fw
