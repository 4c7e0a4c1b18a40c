#pragma once
// Uploads a placed order from within the program: the order is rendered
// into a private folder of the view while a worker posts each finished
// picture to the order's upload address, one at a time; at the end the top
// web view sends the finalize request (or goes back to the import state).

#include "controls/baseview.h"
#include "controls/dlgmessagebox.h"
#include "platform/qt/timerids.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

class QProgressBar;

namespace fw {

class CSkinnedLabel;
class CTooltipBitmapButton;
class IDeliveryDocument;

constexpr uint32_t kMsgUploadStart = 0x464;
constexpr uint32_t kMsgUploadNext = 0x465;
constexpr uint32_t kMsgUploadPictureDone = 0x466;
constexpr uint32_t kMsgUploadAskAbort = 0x467;
constexpr uint32_t kMsgUploadAskRetry = 0x468;
constexpr uint32_t kMsgUploadResult = 0x469;
constexpr uint32_t kMsgUploadBytesSent = 0x46A;
constexpr uint32_t kMsgUploadAllDone = 0x46B;
constexpr uint32_t kMsgUploadRenderEnded = 0x46C;

struct CUploadQueueEntry {
    std::string fileName;
    std::string orgFileName;
    std::string externalItemId;
};

// One picture's upload. The worker copies what it needs when it starts and
// shares only the three flags with the view.
struct CUploadPictureTask {
    std::atomic<int> state{0};        // 0 running, 1 abort requested, 2 finished
    std::atomic<int> result{0};
    std::atomic<bool> abort{false};
    int mask = 0;
    QObject* target = nullptr;
    std::string uploadUrl, localPath, fileName, session, agent, orgFileName, externalItemId;
};

// The worker: posts 0x46A per piece of the picture and 0x469 with the result
// (0 uploaded, 1 bad address, 2 no connection, 3 broke before the picture,
// 4 picture unreadable, 5 broke while sending or answering, 6 not 200,
// 7 aborted).
void UploadPictureThread(std::shared_ptr<CUploadPictureTask> task);

// 1 when the file name holds ".png" after its first character.
int IsMaskFileName(const std::string& fileName);

class CUploadView : public CBaseView {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CUploadView(QWidget* parent = nullptr);
    ~CUploadView() override;

    void OnInitialUpdate() override;
    int QueryLeave() override { return CanLeave(); }
    int GetViewKind() override { return 10; }
    int CanLeave();
    // The Cancel button.
    void OnCancel();
    // The message boxes; tests answer in their place.
    virtual int Ask(const CMessageBoxParams& params);

    IDeliveryDocument* m_pDocument;
    // The order's folder of this view: private, made fresh for each view.
    const std::string& GetTempFolder() const { return m_strTempFolder; }
    int GetEndState() const { return m_nEndState; }
    bool IsFinished() const { return m_bFinished != 0; }
    int GetUploadedCount() const { return m_nUploaded; }
    int64_t GetBytesDone() const { return m_nBytesDone; }
    QProgressBar* Progress() const { return m_pProgress; }
    CSkinnedLabel* StatusLabel() const { return m_pStatus; }
    CSkinnedLabel* PercentLabel() const { return m_pPercent; }
    CTooltipBitmapButton* CancelButton() const { return m_pCancel; }
    static bool IsUploadBusy();

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void Start();
    void OnRenderImage();
    void NextPicture();
    void PictureDone();
    void OnResult(int result);
    void AskRetry();
    void AskAbort();
    void StopWorker();
    void AllUploaded();
    void Finish();
    void SetStatusKey(const char* key);
    int AskKey(const std::string& body, uint32_t style);

    CSkinnedLabel* m_pStatus;
    CSkinnedLabel* m_pPercent;
    QProgressBar* m_pProgress;
    CTooltipBitmapButton* m_pCancel;
    CTimerIds m_Timers;

    std::shared_ptr<CUploadPictureTask> m_pTask;
    std::thread m_Worker;
    int m_nEndState = 0;
    QPointer<QWidget> m_pMessageBox;
    int m_bFinished = 0;
    std::string m_strTempFolder;
    std::deque<CUploadQueueEntry> m_Queue;
    CUploadQueueEntry m_Current;
    int m_nTotal = 0;
    int m_nUploaded = 0;
    int64_t m_nBytesSent = 0;
    int64_t m_nCurrentSize = 0;
    int64_t m_nBytesDone = 0;
    int64_t m_nFailureMark = 1;
    int m_bClosing = 0;
    int m_bAllRendered = 0;
};

} // namespace fw
