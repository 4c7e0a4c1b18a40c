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
    // 0 the system's settings, 1 direct; others are refused.
    int m_nAccessType = 0;
    // The User-Agent; empty: the application's name.
    std::string m_strAgent;
    // Extra trusted certificates (PEM) beside the system's.
    std::filesystem::path m_caFile;

    // The part file a target is received into.
    static std::filesystem::path PartFilePath(const std::filesystem::path& target);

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
    // The worker's body and one file of it.
    void DownloadThread(std::vector<CDownloadItem> items);
    bool DownloadFile(const CDownloadItem& item);
    // From the worker: carried over to the user-interface thread.
    void PostStatus(const std::string& key);
    void PostOverall(int done, int total);
    void PostFileStarted(const std::string& partFile);
    void UpdateProgress();
    void OnDownloadFinished(bool error);
    void StartFailed();

    std::unique_ptr<Ui::HttpDownloadDlg> m_ui;
    std::thread m_worker;
    // Raised by Cancel; read by the worker between steps.
    std::atomic<bool> m_bAborted {false};
    // End the running request: the first request of a file (Cancel, or its
    // first bytes came in; see DownloadFile) and the rest of it (Cancel).
    std::atomic<bool> m_bProbeCut {false};
    std::atomic<bool> m_bCut {false};
    // The current file's whole length once known, else -1.
    std::atomic<int64_t> m_nTotal {-1};
    bool m_bClosing = false;

    // The user-interface thread's view of the current file.
    std::filesystem::path m_partFile;
    QElapsedTimer m_clock;
    int64_t m_startTick = 0;
    int64_t m_lastTick = 0;
    int64_t m_lastBytes = 0;
    int m_lastPercent = -1;
    int m_nProgressTimer = 0;
};

} // namespace fw
