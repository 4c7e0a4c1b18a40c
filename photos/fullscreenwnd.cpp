/*
 * Shows pictures over the whole screen, singly or as a timed slide show with a control bar along
 * the bottom. Stepping in plain full screen follows the marked item of the photo list, while the
 * show walks its own list, m_Pictures, by m_nIndex. The bar does not call the show: its buttons,
 * keys and interval box post messages to a target window, and the show's event() turns them into
 * steps, pauses and timer changes. Create comes first; Destroy ends in the virtual
 * OnDestroyWindow, which hides the window but keeps its controls for the next Create.
 */
#include "photos/fullscreenwnd.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/iconbutton.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "platform/qt/postmessage.h"
#include "platform/qt/timerids.h"
#include "photos/imageview.h"
#include "photos/mainview.h"
#include "photos/photobrowsing.h"
#include "photos/photoquestions.h"
#include "photos/picturemodel.h"
#include "photos/thumbnaillistview.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// Seconds per picture. The interval is stored and posted as an index into this table, not as
// seconds, and the range checks below use a literal 10, so adding or removing an entry means
// changing them too.
constexpr int kIntervals[] = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30};

// Contrast ratio of two colours (1 to 21) by their relative luminance.
double Contrast(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The 0.05 keeps the divisor above zero: white on black gives (1 + 0.05) / (0 + 0.05) = 21,
    // two equal colours give 1. The order of the arguments does not matter.
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int Ask(QWidget* parent, const char* key)
{
    return PhotoQuestions().MessageBox(parent, key, "", MB_OK, true, false);
}

} // namespace

// ---- Full screen -------------------------------------------------------------

CFullScreenPictureWnd::CFullScreenPictureWnd() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Slide Show"));
    setFocusPolicy(Qt::StrongFocus);
    // Closing must not delete the object: Create can open the same window again and then reuses
    // its picture control.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

CFullScreenPictureWnd::~CFullScreenPictureWnd()
{
    // Destroyed while still open: AppDialogClosed must still answer the AppDialogOpened of Create.
    // After Destroy m_bCreated is false, so the call is not made twice.
    if (m_bCreated) {
        m_bDestroying = true;
        AppDialogClosed();
    }
}

// Opens the window, or returns true at once when it is open already, leaving the rectangle and the
// focus as they are. m_bDestroying stays set after a closing and is cleared here, since the focus
// code does nothing while it is set.
bool CFullScreenPictureWnd::Create(const QRect& rect, QWidget*, int)
{
    if (m_bCreated)
        return true;
    m_bDestroying = false;
    setGeometry(rect);
    if (!m_pControl) {
        m_pControl = new CImageView(this);
        m_pControl->setObjectName(QStringLiteral("Full screen mode"));
        m_pControl->setProperty("controlId", static_cast<int>(kIdControl));
        m_pControl->SetBackgroundColor(Qt::black);
        m_pControl->SetCursorCode(CImageView::kCursorArrow);
        m_pControl->setFocusPolicy(Qt::NoFocus);
        // Keys belong to the window, not the picture.
        m_pControl->viewport()->setFocusProxy(this);
    }
    // The control is a child, so it takes the size of rect but starts at 0,0: a screen at (1920,0)
    // sized 1920x1080 gives (0,0) sized 1920x1080. resizeEvent follows later changes.
    m_pControl->setGeometry(rect.translated(-rect.topLeft()));
    m_pControl->show();
    m_bCreated = true;
    // While it is open the program does not forward keys to the main view.
    AppDialogOpened();
    // Over the main window, with the keyboard: the menu or key that
    // opened it must not leave it behind.
    showFullScreen();
    TakeFocusBack();
    // The menu that opened it hands the activation back to the main
    // window as it closes, which may come after this: once more then.
    KeepInFront();
    return true;
}

// Tries now, on the next turn of the event loop and after 100 and 300 ms, since the activation may
// be lost only later. The timers are bound to this window and are dropped with it; a try that
// finds the window active changes nothing.
void CFullScreenPictureWnd::KeepInFront()
{
    TakeFocusBack(true);
    for (int delay : {0, 100, 300})
        QTimer::singleShot(delay, this, [this] { TakeFocusBack(true); });
}

// Does nothing under a modal dialog or an open menu, which need the keyboard themselves. With
// onlyWhenLost it acts only when another window of this program is active: activeWindow() is null
// when the program is not in front.
void CFullScreenPictureWnd::TakeFocusBack(bool onlyWhenLost)
{
    if (!m_bCreated || m_bDestroying || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    // Another program in front keeps it: only our own windows give way.
    if (onlyWhenLost && (isActiveWindow() || !QApplication::activeWindow()))
        return;
    raise();
    activateWindow();
    setFocus();
}

void CFullScreenPictureWnd::Destroy()
{
    if (!m_bCreated)
        return;
    OnDestroyWindow();
}

// The flags are set before hide(), because hiding takes the focus away and focusOutEvent would
// otherwise queue a call to fetch it back. The picture is dropped from the model, but the control
// itself stays for the next Create.
void CFullScreenPictureWnd::OnDestroyWindow()
{
    m_bDestroying = true;
    m_bCreated = false;
    if (m_pControl)
        m_pControl->Model().Clear();
    hide();
    AppDialogClosed();
    // The keyboard goes back to the editor it was opened from, as it was.
    if (m_pEditor && m_pEditor->isVisible()) {
        m_pEditor->window()->activateWindow();
        m_pEditor->setFocus();
    }
}

void CFullScreenPictureWnd::ShowPicture(const std::string& path)
{
    if (!m_pControl)
        return;
    // Override cursors are a stack, so the push here and the pop at the end stay balanced even
    // when Rotate has already set a wait cursor of its own.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pControl->SetFit(true);
    m_pControl->SetOption("SCROLL", "1");
    // A picture that cannot be read leaves the previous one shown.
    if (m_pControl->Open(path) == 0) {
        // m_strPath changes only after a successful Open, so it keeps naming the picture that is
        // really shown, and that is the one Rotate turns.
        m_pControl->SetFit(true);
        m_strPath = path;
    }
    QApplication::restoreOverrideCursor();
}

// The next larger zoom in percent: tens below 100, quarters from 100 up to 300, then 400 and 500;
// from 500 on the value is returned unchanged. The small addend lets a value just under a step
// count as on it. 33 gives floor(3.35) + 1 = 4, so 40; 100 gives floor(4.12) + 1 = 5, so 125.
double CFullScreenPictureWnd::ZoomInStep(double percent)
{
    const double a = percent / 100.0;
    if (a >= 5)
        return percent;
    double z;
    if (a >= 4)
        z = 500;
    else if (a >= 3)
        z = 400;
    else if (a >= 1)
        z = 100 * (std::floor(4 * a + 0.12) + 1) / 4;
    else
        z = 100 * (std::floor(10 * a + 0.05) + 1) / 10;
    return std::trunc(z);
}

// The next smaller zoom, with tens reaching up to 125 here: 120 gives floor(12.05) - 1 = 11, so
// 110, while 125 gives floor(5.12) - 1 = 4, so 100. Values between steps drop below the step under
// them: 35 gives 20.
double CFullScreenPictureWnd::ZoomOutStep(double percent)
{
    const double a = percent / 100.0;
    double z;
    if (a > 4)
        z = 400;
    else if (a > 3)
        z = 300;
    else if (a >= 1.25)
        z = 100 * (std::floor(4 * a + 0.12) - 1) / 4;
    else {
        z = 100 * (std::floor(10 * a + 0.05) - 1) / 10;
        // At 10 the formula gives floor(1.05) - 1 = 0, and below that a negative number; 5 is the
        // smallest result.
        if (z <= 0)
            z = 5;
    }
    return std::trunc(z);
}

void CFullScreenPictureWnd::ZoomIn()
{
    if (!m_pControl)
        return;
    // Fit is switched off first, as a zoom chosen by hand and fitting to the window exclude each
    // other. The step starts from the zoom the control reports at that moment.
    m_pControl->SetFit(false);
    m_pControl->SetZoom(ZoomInStep(m_pControl->Zoom()));
}

void CFullScreenPictureWnd::ZoomOut()
{
    if (!m_pControl)
        return;
    m_pControl->SetFit(false);
    m_pControl->SetZoom(ZoomOutStep(m_pControl->Zoom()));
}

// Callers must have checked m_pList and the index. The mark moves even when the picture cannot be
// read, and the next step counts from the mark, so an unreadable picture does not stop the
// stepping.
void CFullScreenPictureWnd::StepTo(int index)
{
    m_pList->UnmarkAll();
    m_pList->MarkItem(index);
    ShowPicture(m_pList->GetItemFileName(index));
}

void CFullScreenPictureWnd::ShowPrevious()
{
    if (!m_pList || m_pList->GetItemCount() == 0)
        return;
    // Wraps around the ends: with 5 items, a mark on 0 gives -1 and so item 4, and in ShowNext a
    // mark on 4 gives 5 and so item 0.
    int index = m_pList->GetLastMarkedIndex() - 1;
    if (index < 0)
        index = m_pList->GetItemCount() - 1;
    StepTo(index);
}

void CFullScreenPictureWnd::ShowNext()
{
    if (!m_pList || m_pList->GetItemCount() == 0)
        return;
    int index = m_pList->GetLastMarkedIndex() + 1;
    if (index >= m_pList->GetItemCount())
        index = 0;
    StepTo(index);
}

// Turns the shown picture by one of two roads. When the editor has the same file open, the editor
// turns it, so that its own state stays in step with the picture; otherwise the file is turned
// here, over the original or into a new one. The destructor of front runs on each return, so an
// early exit brings the window forward too.
void CFullScreenPictureWnd::Rotate(bool left)
{
    // A question or message on the way may leave the activation with the
    // main window: the picture stays in front all the same.
    struct Front {
        CFullScreenPictureWnd* wnd;
        ~Front() { wnd->KeepInFront(); }
    } front {this};
    // A copy, because ShowPicture changes m_strPath and OnNewPictureBeside still needs the
    // original's path after that.
    const std::string path = m_strPath;
    if (path.empty())
        return;
    if (CPictureModel::DetectFileType(path) == CPictureModel::kFileGif) {
        Ask(this, "MAINVIEW_ERROR_CANT_EDIT_GIFS");
        return;
    }
    if (!m_pList || !m_pEditor)
        return;
    if (m_pEditor->GetPath() == path) {
        // The editor asks its own question; a new picture is what it shows then.
        if (left)
            m_pEditor->OnRotateLeft();
        else
            m_pEditor->OnRotateRight();
        // An empty path from the editor counts as unchanged. ShowPicture runs in either case,
        // since the file may have new contents under the same name.
        const std::string shown = m_pEditor->GetPath().empty() ? path : m_pEditor->GetPath();
        ShowPicture(shown);
        if (shown != path)
            OnNewPictureBeside(path, shown);
        return;
    }
    // The customer's own file is replaced only on their yes, and made
    // writable only then; by default the turned picture is a new one beside
    // it; cancelled, nothing is turned.
    const ReplaceChoice choice = MayReplaceOriginal(this, path);
    if (choice == ReplaceChoice::Cancel)
        return;
    const bool replace = choice == ReplaceChoice::Replace;
    if (replace && !PhotoBrowserSeams().MakeWritable(path)) {
        Ask(this, "MAINVIEW_ERROR_CANT_ROTATE_PROTECTED");
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Through a temporary file renamed over the picture: a failed turn
    // leaves the file as it was.
    const int quality = PhotoEditorHost().GetProfileInt("Prefs", "jpegquality", 90);
    std::string shown = path;
    bool turned = false;
    if (replace) {
        turned = TurnPictureFile(path, left, quality) == 0;
    } else {
        // An empty path means that no new picture could be made, while TurnPictureFile above
        // reports success with 0. Both end up in turned.
        shown = TurnIntoNewPicture(path, left, quality);
        turned = !shown.empty();
    }
    if (turned && replace) {
        ShowPicture(path);
        std::set<int> items;
        // The same file may be listed more than once, so the thumbnail of each matching item is
        // reloaded.
        m_pList->FindItemsByFileName(path, items);
        for (int i : items)
            m_pList->ReloadItemImage(i, false);
    } else if (turned) {
        // Listed right after the original, shown and marked: stepping goes
        // on from it.
        std::set<int> items;
        m_pList->FindItemsByFileName(path, items);
        // The set is sorted, so begin() is the first place the original is listed at; -1 is passed
        // when it is not listed.
        const int added = m_pList->AddBeside(items.empty() ? -1 : *items.begin(), shown);
        m_pList->UnmarkAll();
        m_pList->MarkItem(added);
        ShowPicture(shown);
        OnNewPictureBeside(path, shown);
    }
    // Restored before the message, so that the question box does not open under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!turned)
        Ask(this, "TOOLVIEW_CANT_SAVE");
}

void CFullScreenPictureWnd::CloseFromKey()
{
    // The editor leaves full screen (never its toggle: a window already
    // closed by another road must not open again).
    if (m_pEditor) {
        QPointer<CMainView> editor = m_pEditor;
        // Queued, so that the key event is finished before the window closes. The QPointer covers
        // an editor deleted in the meantime.
        QMetaObject::invokeMethod(
            editor, [editor] { if (editor) editor->LeaveFullScreen(); }, Qt::QueuedConnection);
    } else {
        Destroy();
    }
}

void CFullScreenPictureWnd::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    switch (e->key()) {
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape: case Qt::Key_Space: CloseFromKey(); return;
    case Qt::Key_PageUp: ShowPrevious(); return;
    case Qt::Key_PageDown: ShowNext(); return;
    case Qt::Key_Left:
        if (ctrl)
            RotateLeft();
        else
            ShowPrevious();
        return;
    case Qt::Key_Right:
        if (ctrl)
            RotateRight();
        else
            ShowNext();
        return;
    case Qt::Key_Down:
        if (!ctrl)
            ShowPrevious();
        return;
    case Qt::Key_Up:
        if (!ctrl)
            ShowNext();
        return;
    // Only the keypad's plus and minus zoom; those of the main keys are swallowed without effect.
    case Qt::Key_Plus:
        if (keypad)
            ZoomIn();
        return;
    case Qt::Key_Minus:
        if (keypad)
            ZoomOut();
        return;
    default: QWidget::keyPressEvent(e);
    }
}

void CFullScreenPictureWnd::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    // Our own dialogs and menus keep the focus they took.
    if (m_bDestroying || !m_bCreated || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    QPointer<CFullScreenPictureWnd> self = this;
    // The focus is still moving during this event, so it is taken back only from the event loop.
    // Everything is checked again there: the window may have closed or a dialog opened since.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_bCreated && !self->m_bDestroying && !QApplication::activeModalWidget()
                && !QApplication::activePopupWidget()) {
                // Focus alone stays in a window that is not the active one.
                if (!self->isActiveWindow() && QApplication::activeWindow())
                    self->TakeFocusBack(true);
                else
                    self->setFocus();
            }
        },
        Qt::QueuedConnection);
}

void CFullScreenPictureWnd::contextMenuEvent(QContextMenuEvent* e)
{
    if (m_pList && m_pEditor && m_pEditor->GetViewKind() == 6 && m_pEditor->ContextMenu()) {
        m_pEditor->UpdateContextMenu();
        // popup() returns at once. While the menu is open, activePopupWidget() keeps TakeFocusBack
        // and focusOutEvent from taking the keyboard from it.
        m_pEditor->ContextMenu()->popup(e->globalPos());
    }
}

void CFullScreenPictureWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (m_pControl)
        m_pControl->setGeometry(rect());
}

void CFullScreenPictureWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

bool CFullScreenPictureWnd::event(QEvent* e)
{
    return QWidget::event(e);
}

// ---- The control bar ---------------------------------------------------------

SlideCtrlView::SlideCtrlView(QWidget* parent) : QWidget(parent)
{
    m_crBackground = ToQColor(AppConfigColor("VIEW_BGCOLOR"));
    m_pNumber = new QLabel(this);
    m_pName = new QLabel(this);
    m_pIntervalLabel = new QLabel(AppText("SLIDESHOW_INTERVAL"), this);
    m_pInterval = new QComboBox(this);
    m_pSecs = new QLabel(AppText("SLIDESHOW_SECS"), this);
    // The three arrays run in parallel, and their order is also that of m_pButtons: Control and
    // Layout rely on 0 back, 1 pause, 2 play, 3 forward.
    const char* files[] = {"back.bmp", "pause.bmp", "play.bmp", "forward.bmp"};
    const int ids[] = {kIdBack, kIdPause, kIdPlay, kIdForward};
    const QStyle::StandardPixmap fallbacks[] = {QStyle::SP_MediaSkipBackward, QStyle::SP_MediaPause,
                                                 QStyle::SP_MediaPlay, QStyle::SP_MediaSkipForward};
    const ColorRef magenta = MakeColorRef(255, 0, 255);
    for (int i = 0; i < 4; ++i) {
        auto* button = new CIconButton(this);
        button->setProperty("controlId", ids[i]);
        QImage normal = AppSkinBitmap(files[i]);
        if (normal.isNull())
            normal = style()->standardIcon(fallbacks[i]).pixmap(24, 24).toImage();
        // The other two states: the file with "1" and "2" before its name.
        button->SetBitmaps(normal, magenta, AppSkinBitmap(std::string("1") + files[i]), magenta,
                           AppSkinBitmap(std::string("2") + files[i]), magenta);
        button->SizeToContent();
        const int id = ids[i];
        connect(button, &QAbstractButton::clicked, this, [this, id] { Post(id); });
        m_pButtons[i] = button;
    }
    m_pClose = new CTooltipBitmapButton(this);
    m_pClose->setProperty("controlId", static_cast<int>(kIdClose));
    connect(m_pClose, &QAbstractButton::clicked, this, [this] { Post(kIdClose); });
    // Filled before the signal is connected: the first item added to an empty combo box becomes
    // current and emits currentIndexChanged, which would overwrite the stored interval with index
    // 0.
    for (int seconds : kIntervals)
        m_pInterval->addItem(QString::number(seconds), seconds);
    connect(m_pInterval, &QComboBox::currentIndexChanged, this, [this](int index) { OnIntervalChanged(index); });
    setFocusPolicy(Qt::StrongFocus);
}

QWidget* SlideCtrlView::Control(int id) const
{
    switch (id) {
    case kIdNumber: return m_pNumber;
    case kIdName: return m_pName;
    case kIdIntervalLabel: return m_pIntervalLabel;
    case kIdInterval: return m_pInterval;
    case kIdSecs: return m_pSecs;
    case kIdBack: return m_pButtons[0];
    case kIdPause: return m_pButtons[1];
    case kIdPlay: return m_pButtons[2];
    case kIdForward: return m_pButtons[3];
    case kIdClose: return m_pClose;
    default: return nullptr;
    }
}

void SlideCtrlView::Post(int command)
{
    if (m_pTarget)
        PostWindowMessage(m_pTarget, kMsgCommand, static_cast<MsgWParam>(command), 0);
}

// Needs a parent for its place and, to pass the interval on, a target set beforehand. The fonts
// are set before the sizes are measured, and Layout comes last because it works from the finished
// widths.
void SlideCtrlView::Initialize()
{
    if (QWidget* parent = parentWidget())
        setGeometry(0, parent->height() - 50, parent->width(), 50);
    const QFont normal = MakeConfigFont("NORM_FONT", "NORM_FONT_WEIGHT", "NORM_FONT_SIZE", 400);
    QColor text = ToQColor(AppConfigColor("VIEW_BUTTON_TEXT_COLOR"));
    // Button text is made for the buttons' skins: on a light bar it would
    // vanish, and the view's own text colour reads there.
    if (const QColor plain = ToQColor(AppConfigColor("VIEW_TXCOLOR"));
        Contrast(text, m_crBackground) < 3.0 && Contrast(plain, m_crBackground) > Contrast(text, m_crBackground))
        text = plain;
    for (QLabel* label : {m_pNumber, m_pName, m_pIntervalLabel, m_pSecs}) {
        label->setFont(normal);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Window, m_crBackground);
        label->setPalette(palette);
    }
    m_pInterval->setFont(normal);
    const QFontMetrics metrics(normal);
    m_pNumber->resize(metrics.horizontalAdvance(AppText("SLIDESHOW_PICXOFY") + QStringLiteral("xxxx")), 20);
    m_pName->resize(metrics.horizontalAdvance(QStringLiteral("xxxxxxxxxxxxxxxxxx")), 20);
    m_pIntervalLabel->adjustSize();
    m_pSecs->adjustSize();
    QFont buttonFont = MakeConfigFont("BUTTON_FONT", "BUTTON_FONT_WEIGHT", "BUTTON_FONT_SIZE", 400);
    SetupSkinnedButton(*m_pClose, buttonFont, AppConfigColor("VIEW_BGCOLOR"), AppText("BUTTON_CANCEL_GOSTART"),
                       QString(), false, false, false);
    if (CButtonSkin* skin = AppButtonSkin("BUTTON_BLUEGRAY"))
        m_pClose->SetSkin(skin);
    // The stored interval, handed on as a choice would be.
    const int stored = PhotoEditorHost().GetProfileInt("Prefs", "SlideInterval", 4);
    const int index = stored >= 0 && stored < 10 ? stored : 4;
    {
        // The signal is blocked and the handler called by hand, because setCurrentIndex emits
        // nothing when the index is already current, and the target would then not hear of the
        // interval.
        const QSignalBlocker block(m_pInterval);
        m_pInterval->setCurrentIndex(index);
    }
    OnIntervalChanged(index);
    Layout();
}

// Texts are chained from the left edge, buttons from the right. With a width of 1000, a close
// button 80 wide and a forward button 24 wide, close goes to 1000 - 30 - 80 = 890 and forward to
// 890 - 25 - 24 = 841.
void SlideCtrlView::Layout()
{
    m_pNumber->move(60, 20);
    m_pName->move(m_pNumber->width() + 65, 20);
    m_pIntervalLabel->move(m_pName->x() + m_pName->width() + 50, 20);
    m_pInterval->move(m_pIntervalLabel->x() + m_pIntervalLabel->width() + 5, 17);
    m_pSecs->move(m_pInterval->x() + m_pInterval->width() + 5, 20);
    const int w = width();
    m_pClose->move(w - 30 - m_pClose->width(), 20);
    CIconButton* forward = m_pButtons[3];
    CIconButton* play = m_pButtons[2];
    CIconButton* pause = m_pButtons[1];
    CIconButton* back = m_pButtons[0];
    forward->move(m_pClose->x() - 25 - forward->width(), 20);
    play->move(forward->x() - 5 - play->width(), 20);
    pause->move(play->x() - 5 - pause->width(), 20);
    back->move(pause->x() - 5 - back->width(), 20);
}

void SlideCtrlView::SetTexts(const QString& number, const QString& name)
{
    m_pNumber->setText(number);
    m_pName->setText(name);
}

void SlideCtrlView::OnIntervalChanged(int index)
{
    if (index < 0 || index >= 10)
        return;
    PhotoEditorHost().WriteProfileInt("Prefs", "SlideInterval", index);
    if (m_pTarget)
        PostWindowMessage(m_pTarget, kMsgSlideInterval, static_cast<MsgWParam>(index), kIntervals[index]);
    // Takes the keyboard from the combo box, where the arrow keys would go on changing the
    // interval.
    setFocus();
}

void SlideCtrlView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_crBackground);
}

void SlideCtrlView::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape: Post(kIdClose); return;
    case Qt::Key_Space: Post(kIdPlay); return;
    case Qt::Key_Left: Post(kIdBack); return;
    case Qt::Key_Right: Post(kIdForward); return;
    // QWidget ignores the key, so Qt offers it to the parent next: the paging keys reach the show
    // this way.
    default: QWidget::keyPressEvent(e);
    }
}

// ---- The slide show ------------------------------------------------------------

CSlideShowWnd::CSlideShowWnd() : m_pTimers(new CTimerIds(this)) {}

CSlideShowWnd::~CSlideShowWnd()
{
    m_pTimers->KillAll();
    delete m_pTimers;
}

// Milliseconds for an interval index: 5 gives 10 * 1000 = 10000. An index out of range gives 5000.
int CSlideShowWnd::PeriodOf(int intervalIndex)
{
    return intervalIndex >= 0 && intervalIndex < 10 ? kIntervals[intervalIndex] * 1000 : 5000;
}

bool CSlideShowWnd::Create(const QRect& rect, QWidget* owner, int id)
{
    if (!CFullScreenPictureWnd::Create(rect, owner, id))
        return false;
    if (!m_pBar) {
        m_pBar = new SlideCtrlView(this);
        m_pBar->setProperty("controlId", 111);
    }
    // The target must be set before Initialize, which posts the stored interval to it. The message
    // arrives only after Create has returned, so a timer started in between runs with the earlier
    // index until OnIntervalChanged restarts it.
    m_pBar->SetTarget(this);
    m_pBar->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
    FitPictureAboveBar();
    m_pBar->show();
    m_pBar->raise();
    m_pBar->Initialize();
    return true;
}

void CSlideShowWnd::StartTimer()
{
    if (m_bRunning)
        return;
    m_pTimers->SetTimer(kTimerStep, PeriodOf(m_nIntervalIndex));
    m_bRunning = true;
}

// Gives the picture just shown a full period. A paused show stays paused, so stepping by hand does
// not set it going.
void CSlideShowWnd::RestartTimer()
{
    if (!m_bRunning)
        return;
    m_pTimers->KillTimer(kTimerStep);
    m_pTimers->SetTimer(kTimerStep, PeriodOf(m_nIntervalIndex));
}

// Needs a valid m_nIndex and a list that is not empty; the callers see to both, as neither is
// checked here or in UpdateBar.
void CSlideShowWnd::ShowCurrent()
{
    ShowPicture(m_Pictures[static_cast<size_t>(m_nIndex)]);
    UpdateBar();
}

void CSlideShowWnd::UpdateBar()
{
    const std::string& path = m_Pictures[static_cast<size_t>(m_nIndex)];
    if (m_pBar) {
        QString number = AppText("SLIDESHOW_PICXOFY");
        // The text may use either printf places or Qt's %1 and %2. asprintf reads an int for %d,
        // hence the cast of the size. The index is shown from 1: index 0 of 12 pictures gives 1
        // and 12.
        number = number.contains(QStringLiteral("%d"))
                     ? QString::asprintf(number.toUtf8().constData(), m_nIndex + 1, static_cast<int>(m_Pictures.size()))
                     : number.arg(m_nIndex + 1).arg(m_Pictures.size());
        m_pBar->SetTexts(number, QString::fromStdString(GetDisplayFileName(path, false)));
    }
}

void CSlideShowWnd::OnNewPictureBeside(const std::string& original, const std::string& added)
{
    // The show goes on from the new picture, listed right after its
    // original as in the photo list, and gives it the full period.
    auto at = m_Pictures.end();
    // The current index is tried first, as the same path may stand in the list twice and a search
    // would find the first one. With A, B, C and B shown at 1, the new picture goes in at 2 and
    // m_nIndex becomes 2. An original not found puts it at the end.
    if (m_nIndex >= 0 && m_nIndex < static_cast<int>(m_Pictures.size()) &&
        m_Pictures[static_cast<size_t>(m_nIndex)] == original)
        at = m_Pictures.begin() + m_nIndex;
    else
        at = std::find(m_Pictures.begin(), m_Pictures.end(), original);
    at = at == m_Pictures.end() ? m_Pictures.end() : at + 1;
    m_nIndex = static_cast<int>(m_Pictures.insert(at, added) - m_Pictures.begin());
    UpdateBar();
    RestartTimer();
}

void CSlideShowWnd::StartAt(int index)
{
    if (m_Pictures.empty())
        return;
    // An index out of range starts the show from the first picture.
    m_nIndex = index < 0 || index >= static_cast<int>(m_Pictures.size()) ? 0 : index;
    ShowCurrent();
    StartTimer();
}

void CSlideShowWnd::Next()
{
    if (m_Pictures.empty())
        return;
    m_nIndex = (m_nIndex + 1) % static_cast<int>(m_Pictures.size());
    ShowCurrent();
    RestartTimer();
}

void CSlideShowWnd::Previous()
{
    if (m_Pictures.empty())
        return;
    m_nIndex = m_nIndex - 1 < 0 ? static_cast<int>(m_Pictures.size()) - 1 : m_nIndex - 1;
    ShowCurrent();
    RestartTimer();
}

void CSlideShowWnd::Play()
{
    if (m_bRunning)
        return;
    StartTimer();
    // Playing moves on at once instead of leaving the current picture up for another period.
    Next();
}

void CSlideShowWnd::Pause()
{
    if (!m_bRunning)
        return;
    m_pTimers->KillTimer(kTimerStep);
    m_bRunning = false;
}

void CSlideShowWnd::Close()
{
    Pause();
    std::string shown;
    if (m_pList && m_nIndex >= 0 && m_nIndex < static_cast<int>(m_Pictures.size())) {
        m_pList->UnmarkAll();
        // The show's index is used as the list's, so m_Pictures must run in the same order as the
        // photo list.
        m_pList->MarkItem(m_nIndex);
        // Copied before Destroy, which empties m_Pictures through OnDestroyWindow.
        shown = m_Pictures[static_cast<size_t>(m_nIndex)];
    }
    // Closed first: a question about the editor's edits is the editor's.
    Destroy();
    IPhotoBrowserHost* host = PhotoBrowserHost();
    if (!shown.empty() && m_pEditor && host && host->GetMainView() == m_pEditor)
        m_pEditor->LoadPicture(shown);
}

void CSlideShowWnd::CloseFromKey()
{
    Close();
}

void CSlideShowWnd::OnCommand(int id)
{
    switch (id) {
    case SlideCtrlView::kIdBack: Previous(); break;
    case SlideCtrlView::kIdForward: Next(); break;
    case SlideCtrlView::kIdPlay: Play(); break;
    case SlideCtrlView::kIdPause: Pause(); break;
    case SlideCtrlView::kIdClose: Close(); break;
    default: break;
    }
}

void CSlideShowWnd::OnIntervalChanged(int index)
{
    m_nIntervalIndex = index;
    RestartTimer();
}

void CSlideShowWnd::OnDestroyWindow()
{
    // The timer goes first, so no step can come due for a list that is being emptied. The base
    // class then hides the window and returns the focus.
    m_pTimers->KillAll();
    m_bRunning = false;
    if (m_pBar)
        m_pBar->hide();
    m_Pictures.clear();
    CFullScreenPictureWnd::OnDestroyWindow();
}

void CSlideShowWnd::keyPressEvent(QKeyEvent* e)
{
    // With Ctrl the arrows turn, as in full screen.
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_Escape: Close(); return;
    case Qt::Key_Space:
        if (!m_bRunning)
            Play();
        return;
    case Qt::Key_Right:
        // Leaves the switch for the base class, which turns the picture. Return and Enter get
        // there too and come back through the virtual CloseFromKey to Close.
        if (ctrl)
            break;
        Next();
        return;
    case Qt::Key_Left:
        if (ctrl)
            break;
        Previous();
        return;
    // The other stepping keys step through the show's own pictures too.
    case Qt::Key_PageUp: Previous(); return;
    case Qt::Key_PageDown: Next(); return;
    case Qt::Key_Down:
        if (!ctrl)
            Previous();
        return;
    case Qt::Key_Up:
        if (!ctrl)
            Next();
        return;
    default: break;
    }
    CFullScreenPictureWnd::keyPressEvent(e);
}

void CSlideShowWnd::timerEvent(QTimerEvent* e)
{
    if (m_pTimers->IdOf(e) == kTimerStep) {
        // The show waits while a question about its picture is open.
        if (!QApplication::activeModalWidget())
            Next();
        return;
    }
    CFullScreenPictureWnd::timerEvent(e);
}

bool CSlideShowWnd::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e)) {
        if (m->Message() == kMsgCommand) {
            OnCommand(static_cast<int>(m->WParam()));
            m->SetResult(0);
            return true;
        }
        if (m->Message() == kMsgSlideInterval) {
            OnIntervalChanged(static_cast<int>(m->WParam()));
            m->SetResult(0);
            return true;
        }
    }
    return CFullScreenPictureWnd::event(e);
}

void CSlideShowWnd::resizeEvent(QResizeEvent* e)
{
    // The base class gives the picture the whole window, so FitPictureAboveBar has to come after
    // it. The bar is still null when the first opening resizes the window.
    CFullScreenPictureWnd::resizeEvent(e);
    if (m_pBar) {
        m_pBar->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
        m_pBar->Layout();
        FitPictureAboveBar();
    }
}

void CSlideShowWnd::FitPictureAboveBar()
{
    // The bar covers the bottom: the picture is fitted into what is left,
    // so none of it is hidden.
    if (CImageView* control = ImageControl())
        control->setGeometry(0, 0, width(), std::max(0, height() - kBarHeight));
}

} // namespace fw
