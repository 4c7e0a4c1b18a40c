/*
 * Shows a skinned message box, modal or modeless, and turns its outcome into the classic numeric
 * answers. The entry functions first fill the box's public fields; OnInitDialog then reads them to
 * choose the buttons, captions, default and size. A click, Enter, Escape, a close message or a
 * finished countdown ends in done() with the answer. The file prompt at the end builds on this: it
 * shows the box on the application's thread and, when called from a worker, waits for the answer
 * or for that worker's stop signal.
 */
#include "controls/dlgmessagebox.h"

#include "controls/appaccess.h"
#include "controls/skinnedlabel.h"
#include "controls/stringconv.h"
#include "controls/tooltipcontrols.h"
#include "platform/qt/postmessage.h"
#include "platform/qt/timerids.h"

#include "ui_dlgmessagebox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdio>

namespace fw {

namespace {

// Where the next box to initialise writes its own pointer. OnInitDialog clears it after one use,
// and the modal runners clear it again after exec(), so a leftover place is not filled by some
// later box.
QPointer<QWidget>* g_handleTarget = nullptr;

// Three button slots without a fixed meaning: the set decides it. In set 4 slot 1013 is Yes and
// 1032 is No; in set 2 the same slots are Retry and Ignore.
constexpr int kFirst = 1013;
constexpr int kSecond = 1032;
constexpr int kThird = 1035;

// The set's buttons in the order they join the right row (rightmost first).
std::vector<int> SetOrder(int set)
{
    // An unknown set shows the first button alone, in step with the IDOK that AnswerOf and
    // CancelAnswer give for it.
    switch (set) {
    case 1: return {kFirst, kThird};
    case 2: return {kThird, kFirst, kSecond};
    case 3: return {kFirst, kSecond, kThird};
    case 4: return {kFirst, kSecond};
    case 5: return {kFirst, kThird};
    default: return {kFirst};
    }
}

// These captions must stay in step with AnswerOf, or a button would say one thing and answer
// another. In set 2 the third slot reads Cancel and answers IDCANCEL; the file prompt turns that
// into Abort.
const char* DefaultCaptionKey(int set, int control)
{
    if (control == kThird)
        return "BUTTON_CANCEL";
    if (control == kSecond)
        return set == 2 ? "BUTTON_IGNORE" : "BUTTON_NO";
    switch (set) {
    case 2:
    case 5: return "BUTTON_RETRY";
    case 3:
    case 4: return "BUTTON_YES";
    default: return "BUTTON_OK";
    }
}

// 0 matches no slot, so no button is marked as the default; Enter still has an answer because
// DefaultAnswer falls back to the first button.
int ControlOfDefault(int defaultButton)
{
    switch (defaultButton) {
    case 1: return kFirst;
    case 2: return kSecond;
    case 3: return kThird;
    default: return 0;
    }
}

QString Lookup(const std::string& text, bool isKey)
{
    return isKey ? AppText(text) : ToQString(text);
}

int RunBox(DlgMessageBox& box)
{
    const int result = box.exec();
    g_handleTarget = nullptr;
    return result;
}

// A box over a parent lives on the heap: the parent may delete it.
int RunBoxOver(QWidget* parent, const std::function<void(DlgMessageBox&)>& setUp)
{
    QPointer<DlgMessageBox> box = new DlgMessageBox(parent);
    setUp(*box);
    // Asked before exec(), because the box may be deleted along with its parent while it is open
    // and could not be asked afterwards.
    const int cancel = box->CancelAnswer();
    const int result = box->exec();
    g_handleTarget = nullptr;
    if (!box)
        return cancel;
    delete box.data();
    return result;
}

} // namespace

DlgMessageBox::DlgMessageBox(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgMessageBox>()), m_pTimers(new CTimerIds(this))
{
    m_ui->setupUi(GetClient());
    // The answer is worked out at the click, not here: the button set is still 0 in the
    // constructor and is filled in later by the caller.
    for (int id : {kFirst, kSecond, kThird})
        connect(Button(id), &QAbstractButton::clicked, this, [this, id] { done(AnswerOf(id)); });
}

// Defined in this file because the unique_ptr needs the complete Ui type to destroy it, and the
// header only declares that type.
DlgMessageBox::~DlgMessageBox()
{
    delete m_pTimers;
}

CTooltipBitmapButton* DlgMessageBox::Button(int controlId) const
{
    switch (controlId) {
    case kFirst: return m_ui->button1013;
    case kSecond: return m_ui->button1032;
    case kThird: return m_ui->button1035;
    default: return nullptr;
    }
}

CSkinnedLabel* DlgMessageBox::HeadLabel() const
{
    return m_ui->head;
}

CSkinnedLabel* DlgMessageBox::BodyLabel() const
{
    return m_ui->body;
}

int DlgMessageBox::AnswerOf(int controlId) const
{
    switch (controlId) {
    case kFirst:
        if (m_nButtonSet == 3 || m_nButtonSet == 4)
            return IDYES;
        if (m_nButtonSet == 2 || m_nButtonSet == 5)
            return IDRETRY;
        return IDOK;
    case kSecond: return m_nButtonSet == 2 ? IDIGNORE : IDNO;
    case kThird: return IDCANCEL;
    default: return IDCANCEL;
    }
}

int DlgMessageBox::DefaultAnswer() const
{
    // Example: default 2 in set 5 means slot 1032, but that set shows only 1013 and 1035, so Enter
    // answers IDRETRY from the first slot.
    const std::vector<int> used = SetOrder(m_nButtonSet);
    const int control = ControlOfDefault(m_Params.defaultButton);
    // A default the set does not show falls back to the first button.
    if (std::find(used.begin(), used.end(), control) != used.end())
        return AnswerOf(control);
    return AnswerOf(kFirst);
}

int DlgMessageBox::CancelAnswer() const
{
    switch (m_nButtonSet) {
    case 1:
    case 2:
    case 3:
    case 5: return IDCANCEL;
    case 4: return IDNO;
    default: return IDOK;
    }
}

void DlgMessageBox::OnOK()
{
    done(DefaultAnswer());
}

void DlgMessageBox::OnCancel()
{
    done(CancelAnswer());
}

bool DlgMessageBox::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    // The pointer is handed out while the box opens, since exec() returns only after it has closed
    // and a caller could not reach a modal box otherwise.
    if (g_handleTarget) {
        *g_handleTarget = this;
        g_handleTarget = nullptr;
    }
    setWindowTitle(AppText("MAIN_WINDOW_TITLE"));

    const int defaultControl = ControlOfDefault(m_Params.defaultButton);
    for (int id : {kFirst, kSecond, kThird})
        Button(id)->SetDefault(id == defaultControl);

    const std::vector<int> order = SetOrder(m_nButtonSet);
    for (int id : order) {
        CTooltipBitmapButton* button = Button(id);
        const bool isDefault = id == defaultControl;
        // A skin the button already has is kept; otherwise green marks the default and blue-grey
        // the others.
        if (!button->HasSkin())
            button->SetSkin(AppButtonSkin(isDefault ? "BUTTON_GREEN" : "BUTTON_BLUEGRAY"));
        const std::string& caption = id == kFirst ? m_Params.firstCaption
                                   : id == kSecond ? m_Params.secondCaption
                                                   : m_Params.thirdCaption;
        // Buttons join the row in SetOrder's sequence, rightmost first, so set 3 reads Cancel, No,
        // Yes from left to right. A caption from the parameters replaces the set's own.
        SetupButton(button, caption.empty() ? DefaultCaptionKey(m_nButtonSet, id) : caption, "", isDefault, false,
                    false, kRowRight);
    }
    for (int id : {kFirst, kSecond, kThird})
        Button(id)->setVisible(std::find(order.begin(), order.end(), id) != order.end());

    CSkinnedLabel* head = m_ui->head;
    CSkinnedLabel* body = m_ui->body;
    body->setFont(m_fontNormal);
    body->SetTextColor(m_crBodyText);
    body->SetBkColor(m_crBackground);
    head->setFont(m_fontHead);
    head->SetTextColor(m_crHeadText);
    head->SetBkColor(m_crBackground);
    // An empty head gets a default text, whereas an empty body is hidden and adds no height to the
    // box.
    head->setText(m_strHead.isEmpty() ? AppText("DLG_ALL_MSGBOX_DEFAULT_HEAD") : m_strHead);
    body->setText(m_strBody);
    SizeControlToText(head, true, 0);
    if (m_strBody.isEmpty())
        body->hide();
    else
        SizeControlToText(body, true, 0);

    // The head must have its final size by now, as the body normally hangs 5 pixels below it. With
    // the body at the top the place comes from the margins alone: margins of 10 give (40, 60).
    if (m_bBodyAtTop)
        body->move(2 * m_nMarginLeft + 20, 2 * m_nMarginTop + 40);
    else
        body->move(head->x(), head->y() + head->height() + 5);

    int below;
    if (!m_strBody.isEmpty())
        below = body->y() + body->height();
    else
        below = m_bBodyAtTop ? body->y() : head->y() + head->height();
    m_nButtonRowTop = below + 10;
    // The client height is computed from this bottom edge after the layout, so it restarts at the
    // top of the rows.
    m_nButtonRowsBottom = m_nButtonRowTop;
    EqualizeButtonWidths();
    LayoutButtonRows();

    int left = INT32_MAX;
    int right = 0;
    int visible = 0;
    for (QWidget* b : m_RightButtons) {
        left = std::min(left, b->x());
        right = std::max(right, b->x() + b->width());
        ++visible;
    }
    // Example: three buttons reaching from x = 100 to x = 400 need 300 + 15 + 25 = 340 pixels.
    const int needed = (right - left) + 5 * visible + 25;
    // The labels must fit as well.
    const int labels = std::max(head->x() + head->width(), body->isVisible() ? body->x() + body->width() : 0) +
                       m_nMarginRight + 15;
    const int current = GetClient()->width();
    const int clientWidth = std::max({current, needed, labels});
    const int clientHeight = m_nButtonRowsBottom + 10 + (m_bBodyAtTop ? m_nMarginBottom : 0);
    SetClientSize(clientWidth, clientHeight);
    SetContentSize(clientWidth, clientHeight);
    // The first layout was made for the narrower client area, so the right-hand row has to be
    // placed again once the box has grown.
    if (clientWidth > current)
        LayoutButtonRows();

    // The plain title is kept because the countdown rebuilds the caption from it on each tick;
    // adding to the current caption would pile up the numbers.
    m_strTitle = windowTitle();
    if (m_Params.countdown > 0) {
        m_nCountdown = m_Params.countdown;
        m_pTimers->SetTimer(kMsgBoxCountdownTimer, 1000);
    }
    return true;
}

void DlgMessageBox::timerEvent(QTimerEvent* e)
{
    if (m_pTimers->IdOf(e) != kMsgBoxCountdownTimer) {
        CBaseDlg::timerEvent(e);
        return;
    }
    // A countdown of 3 shows 2, 1 and 0 on its three ticks. On the third, before is 1, so the
    // timer stops and the end message is posted; event() then closes the box with countdownResult.
    const int before = m_nCountdown--;
    if (before <= 1) {
        m_pTimers->KillTimer(kMsgBoxCountdownTimer);
        PostWindowMessage(this, kMsgBoxCountdownEnd);
    }
    setWindowTitle(QStringLiteral("%1 (%2)").arg(m_strTitle).arg(m_nCountdown));
}

bool DlgMessageBox::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e)) {
        // This answers IDCANCEL whatever the set, even for Yes/No, where Escape would give IDNO.
        if (m->Message() == kMsgBoxClose) {
            done(IDCANCEL);
            m->SetResult(0);
            return true;
        }
        if (m->Message() == kMsgBoxCountdownEnd) {
            done(m_Params.countdownResult);
            m->SetResult(0);
            return true;
        }
    }
    return CBaseDlg::event(e);
}

int ShowMessageBox(const std::string& body, const std::string& head, uint32_t style, bool bodyIsKey, bool headIsKey,
                   bool bodyAtTop, QWidget* parent)
{
    return RunBoxOver(parent, [&](DlgMessageBox& box) {
        // Example: style 0x104 gives default button 2 and, with the two flag bits removed, set 4:
        // Yes/No with No as the default.
        box.m_Params.defaultButton = (style & MB_DEFBUTTON3) ? 3 : (style & MB_DEFBUTTON2) ? 2 : 1;
        box.m_nButtonSet = static_cast<int>(style & ~(MB_DEFBUTTON2 | MB_DEFBUTTON3));
        box.m_Params.buttonSet = box.m_nButtonSet;
        box.m_strBody = Lookup(body, bodyIsKey);
        box.m_strHead = Lookup(head, headIsKey);
        box.m_bBodyAtTop = bodyAtTop;
    });
}

int ShowMessageBoxEx(const CMessageBoxParams& params)
{
    // Without a parent nothing else owns the box, so it can live on the stack.
    DlgMessageBox box;
    box.m_Params = params;
    box.m_nButtonSet = params.buttonSet;
    box.m_strBody = Lookup(params.body, params.bodyIsKey);
    box.m_strHead = Lookup(params.head, params.headIsKey);
    box.m_bBodyAtTop = params.bodyAtTop;
    return RunBox(box);
}

DlgMessageBox* ShowMessageBoxModeless(const CMessageBoxParams& params, QWidget* parent)
{
    // The fields are filled before show() because OnInitDialog builds the box from them. The box
    // deletes itself on closing, so a caller that keeps the returned pointer needs a QPointer.
    auto* box = new DlgMessageBox(parent);
    box->m_Params = params;
    box->m_nButtonSet = params.buttonSet;
    box->m_strBody = Lookup(params.body, params.bodyIsKey);
    box->m_strHead = Lookup(params.head, params.headIsKey);
    box->m_bBodyAtTop = params.bodyAtTop;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    return box;
}

// Only the address is kept, so the place must stay alive until a box has opened or the modal call
// has returned.
void SetMessageBoxHandleTarget(QPointer<QWidget>* place)
{
    if (place)
        g_handleTarget = place;
}

// ---- The file helpers' prompt ----

namespace {

PromptAnswer ToPromptAnswer(int answer)
{
    switch (answer) {
    case IDYES: return PromptAnswer::Yes;
    case IDNO: return PromptAnswer::No;
    case IDRETRY: return PromptAnswer::Retry;
    case IDIGNORE: return PromptAnswer::Ignore;
    case IDCANCEL: return PromptAnswer::Cancel;
    default: return PromptAnswer::Cancel;
    }
}

// Replaces the first %s of a language text with the value.
std::string FormatWith(const std::string& format, const std::string& value)
{
    // The inserted value is not searched again, so a file name containing "%s" stays as it is. A
    // text without the mark is returned unchanged and the value is not shown.
    const size_t at = format.find("%s");
    if (at == std::string::npos)
        return format;
    return format.substr(0, at) + value + format.substr(at + 2);
}

int AskOnThisThread(const FilePromptRequest& r)
{
    CMessageBoxParams params;
    switch (r.buttons) {
    case PromptButtons::YesNo: params.buttonSet = MB_YESNO; break;
    case PromptButtons::RetryCancel: params.buttonSet = MB_RETRYCANCEL; break;
    case PromptButtons::AbortRetryIgnore: params.buttonSet = MB_ABORTRETRYIGNORE; break;
    }
    params.defaultButton = 1;
    // The body is looked up and filled in here, because the target has to be put into the finished
    // text; that is why it goes to the box as plain text and not as a key.
    if (!r.bodyKey.empty()) {
        CFramewrightApp* app = GetFramewrightApp();
        params.body = FormatWith(app ? app->GetText(r.bodyKey) : std::string(), r.target);
    } else {
        params.body = r.message;
    }
    params.bodyIsKey = false;
    if (!r.headKey.empty()) {
        params.head = r.headKey;
        params.headIsKey = true;
    } else {
        params.head = r.caption;
        params.headIsKey = false;
    }
    return ShowMessageBoxEx(params);
}

} // namespace

PromptAnswer CMessageBoxFilePrompt::Ask(const FilePromptRequest& request)
{
    QCoreApplication* app = QCoreApplication::instance();
    // No one to ask, or a worker asked to stop: the cautious answer.
    const PromptAnswer cautious = request.buttons == PromptButtons::YesNo            ? PromptAnswer::No
                                  : request.buttons == PromptButtons::AbortRetryIgnore ? PromptAnswer::Abort
                                                                                       : PromptAnswer::Cancel;
    if (!app)
        return cautious;
    int answer = IDCANCEL;
    // On the application's own thread the box runs directly: queuing it there and then waiting
    // would block the very loop that has to show it.
    if (QThread::currentThread() == app->thread()) {
        answer = AskOnThisThread(request);
    } else {
        // The user-interface thread may be joining this worker: the wait
        // ends when the worker is told to stop, and the box, when it has not
        // come up yet, never does.
        CStopSignal* stop = GetThreadStopSignal();
        if (stop && stop->IsRequested())
            return cautious;
        struct Pending {
            std::mutex mutex;
            std::condition_variable done;
            bool answered = false;
            bool abandoned = false;
            int answer = IDCANCEL;
        };
        // Shared ownership, because the worker may give up and return while the queued call or an
        // open box still uses this state. The request is copied into the call for the same reason.
        auto pending = std::make_shared<Pending>();
        QMetaObject::invokeMethod(
            app,
            [pending, request] {
                {
                    // The lock is released before the box opens; held any longer, it would keep
                    // the stop callback and the waiting worker from getting on until the user
                    // answers.
                    std::lock_guard lock(pending->mutex);
                    if (pending->abandoned)
                        return;
                }
                const int given = AskOnThisThread(request);
                std::lock_guard lock(pending->mutex);
                pending->answer = given;
                pending->answered = true;
                pending->done.notify_all();
            },
            Qt::QueuedConnection);
        const int token = stop ? stop->Subscribe([pending] {
            std::lock_guard lock(pending->mutex);
            pending->abandoned = true;
            pending->done.notify_all();
        })
                               : 0;
        bool answered = false;
        {
            std::unique_lock lock(pending->mutex);
            // The condition is tested under the lock, so an answer or a stop that came before the
            // wait began is not missed. If both have happened, the answer counts.
            pending->done.wait(lock, [&] { return pending->answered || pending->abandoned; });
            answered = pending->answered;
            answer = pending->answer;
            pending->abandoned = true;
        }
        if (stop)
            stop->Unsubscribe(token);
        if (!answered)
            return cautious;
    }
    // Closing the box by Escape ends here too, as the set's cancel answer.
    PromptAnswer result = ToPromptAnswer(answer);
    // Abort/Retry/Ignore: the box's Cancel-position answer is the abort.
    if (request.buttons == PromptButtons::AbortRetryIgnore && result == PromptAnswer::Cancel)
        result = PromptAnswer::Abort;
    return result;
}

void InstallMessageBoxFilePrompt()
{
    // Static, because SetFilePrompt receives a bare pointer that has to stay valid after this
    // function returns.
    static CMessageBoxFilePrompt prompt;
    SetFilePrompt(&prompt);
}

} // namespace fw
