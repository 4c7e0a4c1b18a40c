#pragma once
// The view that renders a placed order for the upload service: a bar and a
// percentage while the files are made, then the job file, the hand-over into
// the service's "input" folder, the wake-up and the page "upload.htm".

#include "controls/baseview.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QProgressBar;

namespace fw {

class IDeliveryDocument;

// Private messages of this view.
constexpr uint32_t kMsgRenderPagesHandOver = 0x466;   // wParam 0: "upload.dat" saved, 1: not (lParam: errno)
constexpr uint32_t kMsgRenderPagesServiceAnswer = 0x467;   // wParam: a ServiceAnswer
constexpr uint32_t kMsgRenderPagesLeave = 0x468;   // after a failure: back to the cart (wParam 1: a full disk)

// Where the service's events go, as the customer is told: logPlace as the
// service says it ("journal", "syslog", a file, or "").
QString ServiceLogText(const std::string& logPlace);

// The box saying that the upload service is not running, over parent: at the
// program's start, or after a hand-over (orderNotSent: the paid order waits
// on this computer). One at a time: a box of it still open gives way to the
// later one, which says more.
void ShowUploadServiceNotRunning(QWidget* parent, bool orderNotSent);

class CRenderPagesView : public CBaseView {
    Q_OBJECT

public:
    Q_INVOKABLE explicit CRenderPagesView(QWidget* parent = nullptr);
    ~CRenderPagesView() override;

    void OnInitialUpdate() override;
    void OnDraw(QPainter& painter) override;
    void LayoutControls() override;
    int GetViewKind() override { return 0; }

    int GetTotal() const { return m_nTotal; }
    int GetDone() const { return m_nDone; }
    const QString& GetPercentText() const { return m_strPercent; }
    int GetProgress() const;


    // What the woken service said of the order handed over.
    enum ServiceAnswer : uintptr_t {
        kServiceHasOrder = 0,
        kServiceNotRunning = 1,
        kServiceCannotOpen = 2,   // running, and says it cannot open a folder of its own
        kServiceBusy = 3,         // running, but no answer in time
        kServiceNotYet = 4,       // answers, but has not come to the order yet
    };
    // How long the service is asked, and how far apart, before the customer
    // hears that it is busy or has not come to the order yet.
    static constexpr int kAskForMs = 6000;
    static constexpr int kAskAgainMs = 1000;

    // The hand-over's steps, one per message. The service is asked on a
    // worker thread of the view (it may take seconds to answer, or not
    // answer at all); its answer comes back as a message. A view that goes
    // meanwhile stops the worker and waits for it.
    void OnAllPagesRendered();
    void OnHandOver(uintptr_t saveFailed, int error = 0);
    void OnServiceAnswer(uintptr_t answer);
    // After a failure: the failed try's pages go, and the customer goes back
    // to the cart, where the paid order waits for the next check-out.
    void OnLeave(bool diskFull = false);
    // Whether the service's answer is still awaited.
    bool IsAskingService() const { return m_bAskingService; }

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    IDeliveryDocument* Document() const;
    void ShowFailure();
    // The failure told, and the way back taken (once). A full disk (the
    // errno of the write that failed) is told with the room to make on it.
    void Fail(int error = 0, uint64_t megabytes = 0);
    // A message box over parent with the text of key, insert in place of its
    // "%1" (and the text of moreKey below it).
    void ShowNotice(QWidget* parent, const std::string& key, const std::string& moreKey = {},
                    const QString& insert = {});
    // The same with a text of its own.
    void ShowNoticeText(QWidget* parent, const std::string& text);
    void SetPercent(int percent);
    void AskServiceForOrder(const std::string& session);
    // Stops the worker (its waits on the service end within moments) and
    // joins it; whatever it found is not posted.
    void StopAskingService();

    struct ServiceQuery;
    std::unique_ptr<ServiceQuery> m_pServiceQuery;
    bool m_bAskingService = false;
    bool m_bLeaving = false;

    int m_nTotal = 0;
    int m_nDone = 0;
    QString m_strTitle;
    QString m_strIntro;
    QString m_strPercent = QStringLiteral("0%");
    QProgressBar* m_pProgress = nullptr;
    QRect m_rcPanel;
    QRect m_rcPercent;
    ColorRef m_crPanel = 0;
    ColorRef m_crText = 0;
};

} // namespace fw
