#pragma once
// The view that delivers an order on a USB stick: it has the order rendered
// into its folder, then copies the folder's files onto the stick on a thread
// of its own, and hands back to the top web view. A failed or stopped order
// takes what it wrote off the stick again, so a new try finds it empty.

#include "controls/baseview.h"
#include "platform/qt/timerids.h"
#include "platform/qt/volumes.h"

#include <QPointer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QLineEdit;
class QProgressBar;

namespace fw {

class CSkinnedLabel;
class CTooltipBitmapButton;
class IDeliveryDocument;

class CBurnView : public CBaseView {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CBurnView(QWidget* parent = nullptr);
    ~CBurnView() override;

    void OnInitialUpdate() override;
    int QueryLeave() override { return m_bFinished ? 0 : -1; }
    // While the order is prepared or written the window stays: the customer
    // hears that Cancel stops it.
    int QueryClose() override;
    int GetViewKind() override { return 3; }

    // The Cancel button.
    void OnCancel();
    // The skinned message box; tests answer in its place.
    virtual int Ask(const std::string& body, const std::string& head, uint32_t style, bool bodyIsKey = true);

    // Copies one file onto the stick (asking before it replaces one, with
    // the retry question after a failure); tests may put another in.
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> m_fnCopyFile;
    // The stick's room; tests may report another.
    std::function<bool(const std::string&, VolumeInfo&)> m_fnReadSpace;
    IDeliveryDocument* m_pDocument;

    int GetPhase() const { return m_nPhase; }
    int GetOnlineState() const { return m_nOnlineState; }
    bool IsFinished() const { return m_bFinished; }
    QProgressBar* Progress() const { return m_pProgress; }
    CSkinnedLabel* PercentLabel() const { return m_pPercent; }
    CSkinnedLabel* HeadLabel() const { return m_pHead; }
    CTooltipBitmapButton* CancelButton() const { return m_pCancel; }

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void StartCopy();
    void CopyThread(std::string source, std::string target);
    void EndWork(int onlineState);
    void TakeBackFromStick();

    CSkinnedLabel* m_pHead;
    QLineEdit* m_pEdit;
    QProgressBar* m_pProgress;
    CSkinnedLabel* m_pPercent;
    CTooltipBitmapButton* m_pCancel;
    CTimerIds m_Timers;

    int m_nTotal = 0;
    int m_nDone = 0;
    int m_nPhase = 0;
    int m_nOnlineState = 2;
    bool m_bFinished = false;
    bool m_bCopySucceeded = false;
    bool m_bUserStopped = false;
    bool m_bDiskFull = false;   // a full disk was told: the way back is the cart
    // The close's word that the window stays while the work runs: it goes
    // once the work ends, not to stand over the next page.
    QPointer<QWidget> m_pBusyNotice;

    std::thread m_Thread;
    std::atomic<int> m_nGoOn{0};
    std::mutex m_WrittenLock;
    std::vector<std::filesystem::path> m_Written;   // files this order put on the stick
};

} // namespace fw
