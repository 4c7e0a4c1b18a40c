#pragma once
// What the two disc views share: the head, introduction and status texts
// drawn on the form, the progress bar (0 to 100), the Cancel button, the
// minimum size and the way back to the top web view.

#include "controls/baseview.h"
#include "platform/qt/timerids.h"

#include <QPointer>

#include <string>

class QProgressBar;

namespace fw {

class CTooltipBitmapButton;
class IDeliveryDocument;

class CDiscViewBase : public CBaseView {
    Q_OBJECT
public:
    explicit CDiscViewBase(QWidget* parent = nullptr);

    void OnInitialUpdate() override;
    void OnDraw(QPainter& painter) override;
    void LayoutControls() override;
    int QueryLeave() override { return m_bFinished ? 0 : -1; }
    // While the order is prepared or written the window stays: the customer
    // hears that Cancel stops it.
    int QueryClose() override;

    // The skinned message box; tests answer in its place.
    virtual int Ask(const std::string& body, const std::string& head, uint32_t style, bool bodyIsKey = true);
    // The Cancel button: once confirmed, stops the rendering or the writing.
    void OnCancel();

    IDeliveryDocument* m_pDocument;

    int GetPhase() const { return m_nPhase; }
    int GetOnlineState() const { return m_nOnlineState; }
    bool IsFinished() const { return m_bFinished; }
    QString GetHeadText() const { return m_strHead; }
    QString GetIntroText() const { return m_strIntro; }
    QString GetStatusText() const { return m_strStatus; }
    QProgressBar* Progress() const { return m_pProgress; }
    CTooltipBitmapButton* CancelButton() const { return m_pCancel; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    // Asks the writer to stop (the rendering phase is over).
    virtual void StopWriting() = 0;
    void SetStatus(const QString& text);
    void SetHead(const QString& text);
    // The render is done and the disc is written: head and text say so.
    // Until the write counts, the bar runs busy and the status names the
    // step (the writer takes a while to look at the disc).
    void ShowWriting();
    // A count of the write; the bar stops running busy.
    void SetProgress(int percent);
    // Online state 3 ends on "orderdone.htm", any other navigates back;
    // after a full disk, to the cart.
    void Leave();
    // A render failed (kMsgRenderFailed's error and MB): a full disk named
    // with its room, anything else as such.
    void TellRenderFailed(int error, uint64_t megabytes);
    void OnRenderCount(int total);
    void OnRenderImage();

    QProgressBar* m_pProgress;
    CTooltipBitmapButton* m_pCancel;
    CTimerIds m_Timers;
    QString m_strHead, m_strIntro, m_strStatus;
    int m_nTotal = 0;
    int m_nDone = 0;
    int m_nPhase = 0;
    int m_nOnlineState = 2;
    bool m_bFinished = false;
    bool m_bDiskFull = false;   // a full disk was told: the way back is the cart
    // The close's word that the window stays while the work runs: it goes
    // once the work ends, not to stand over the next page.
    QPointer<QWidget> m_pBusyNotice;
};

} // namespace fw
