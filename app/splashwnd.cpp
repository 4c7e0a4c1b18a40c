/*
 * Shows a single start-up picture window and takes it down again. ShowSplash records the window in
 * a file-level pointer, lets Create load the picture and start the timer, then installs an
 * application-wide filter. The timer, HideSplash and PreTranslateAppMessage all end in
 * DestroySplash, which clears the pointer and removes the filter before the window object itself
 * is deleted. EnableSplash(true) has to come before ShowSplash, or nothing appears.
 */
#include "app/splashwnd.h"

#include "core/framewrightapp.h"
#include "platform/qt/timerids.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

namespace fw {

namespace {

bool g_splashAllowed = false;
// Cleared as soon as a splash closes, while the old object still waits for deletion, so a new
// splash can already be open when the old destructor runs.
CSplashWnd* g_currentSplash = nullptr;
bool g_noTimer = false;

// Sees every event of the application while a splash is open, so input
// closes the splash even when nobody calls PreTranslateAppMessage.
class CSplashInputFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        Q_UNUSED(watched);
        return CSplashWnd::PreTranslateAppMessage(event);
    }
};

CSplashInputFilter* g_inputFilter = nullptr;

void InstallInputFilter()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || g_inputFilter)
        return;
    g_inputFilter = new CSplashInputFilter;
    app->installEventFilter(g_inputFilter);
}

// Input that closes the splash gets here from inside the filter's own eventFilter, so that method
// must not touch its object after PreTranslateAppMessage returns.
void RemoveInputFilter()
{
    if (!g_inputFilter)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(g_inputFilter);
    delete g_inputFilter;
    g_inputFilter = nullptr;
}

bool ClosesSplash(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress: {
        const auto button = static_cast<const QMouseEvent*>(event)->button();
        // Other buttons, such as back or forward, leave the splash open and their events pass on.
        return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
    }
    default:
        return false;
    }
}

void UpdateMainWindows(const QWidget* except)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != except && top->isVisible())
            top->update();
}

} // namespace

void CSplashWnd::EnableSplash(bool enable)
{
    g_splashAllowed = enable;
}

void CSplashWnd::ShowSplash(QWidget* parent, bool noTimer)
{
    if (!g_splashAllowed || g_currentSplash)
        return;
    g_noTimer = noTimer;
    auto* splash = new CSplashWnd(parent);
    // Set before Create, so that when Create fails the destructor finds itself current and resets
    // the pointer; otherwise later calls would see a splash that is gone.
    g_currentSplash = splash;
    if (!splash->Create(parent)) {
        delete splash;
        return;
    }
    InstallInputFilter();
    // Paints at once instead of waiting for the event loop, which may not run while start-up is
    // busy.
    splash->repaint();
}

bool CSplashWnd::PreTranslateAppMessage(QEvent* event)
{
    if (!g_currentSplash || !event)
        return false;
    // Keep a key's shortcut from firing: the key press that follows closes
    // the splash and is swallowed with it.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (!ClosesSplash(event))
        return false;
    g_currentSplash->DestroySplash();
    return true;
}

CSplashWnd* CSplashWnd::Current()
{
    return g_currentSplash;
}

void CSplashWnd::HideSplash()
{
    if (g_currentSplash)
        g_currentSplash->DestroySplash();
}

CSplashWnd::CSplashWnd(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_pTimers(std::make_unique<CTimerIds>(this))
{
}

CSplashWnd::~CSplashWnd()
{
    if (g_currentSplash == this) {
        g_currentSplash = nullptr;
        RemoveInputFilter();
    }
}

bool CSplashWnd::Create(QWidget* parent)
{
    CFramewrightApp* app = GetFramewrightApp();
    if (app)
        m_picture = app->LoadSkinBitmap("splash.png");
    // Without an application object the picture was never loaded, so that case fails here too.
    if (m_picture.isNull() || m_picture.width() <= 0 || m_picture.height() <= 0)
        return false;

    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::ArrowCursor);
    setFixedSize(m_picture.size());

    // Centre over the owner when it is on screen, else on the screen.
    QRect area;
    if (parent && parent->window()->isVisible())
        area = parent->window()->frameGeometry();
    else if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With no screen the area stays invalid and the window is not moved. For an area 1920 wide
    // starting at 0 and a picture 600 wide, the centre is 959 and the left edge lands at 659.
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));

    if (app)
        setWindowTitle(app->GetQText("MAIN_WINDOW_TITLE"));
    if (!g_noTimer)
        m_pTimers->SetTimer(kCloseTimerId, kCloseTimerMs);
    show();
    return true;
}

bool CSplashWnd::IsTimerRunning() const
{
    return m_pTimers->IsActive(kCloseTimerId);
}

void CSplashWnd::DestroySplash()
{
    // Stopped first, so the closing timer cannot fire again between here and the deferred
    // deletion.
    m_pTimers->KillAll();
    hide();
    if (g_currentSplash == this) {
        g_currentSplash = nullptr;
        RemoveInputFilter();
    }
    // An event of this window may be on the stack: delete from the loop.
    deleteLater();
    UpdateMainWindows(this);
}

void CSplashWnd::paintEvent(QPaintEvent* e)
{
    Q_UNUSED(e);
    QPainter painter(this);
    painter.drawImage(QRect(0, 0, m_picture.width(), m_picture.height()), m_picture);
}

void CSplashWnd::timerEvent(QTimerEvent* e)
{
    if (m_pTimers->IdOf(e) == kCloseTimerId) {
        m_pTimers->KillTimer(kCloseTimerId);
        DestroySplash();
        return;
    }
    QWidget::timerEvent(e);
}

} // namespace fw
