#pragma once
// The splash window: a frameless popup of exactly the size of the skin image
// "splash.png", shown while the program starts. It closes on its 3-second
// timer or on the first key press or mouse click that reaches the
// application (that input is swallowed). One splash window exists at most.

#include <QEvent>
#include <QImage>
#include <QWidget>

#include <memory>

namespace fw {

class CTimerIds;

class CSplashWnd : public QWidget {
    Q_OBJECT

public:
    // The closing timer's id and period.
    static constexpr int kCloseTimerId = 1;
    static constexpr int kCloseTimerMs = 3000;

    // Splashes are off until this turns them on.
    static void EnableSplash(bool enable);
    // Shows the splash unless splashes are off or one is open. With noTimer
    // it stays until input closes it. The window is transient for parent's
    // window when a parent is given. Without a readable "splash.png" no
    // window is made.
    static void ShowSplash(QWidget* parent = nullptr, bool noTimer = false);
    // For the application's event hook, before anything else sees the event:
    // true when the event closed the splash and is to be swallowed (also for
    // a shortcut override while it is open, so that no shortcut fires on the
    // key that closes it). While a splash is open it also watches the
    // application's events itself, so the hook is optional.
    static bool PreTranslateAppMessage(QEvent* event);

    // The open splash window, nullptr when there is none.
    static CSplashWnd* Current();
    // Closes the open splash, if any (as its timer does).
    static void HideSplash();

    ~CSplashWnd() override;

    const QImage& Picture() const { return m_picture; }
    bool IsTimerRunning() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    explicit CSplashWnd(QWidget* parent);
    // Loads the picture and makes the window; false when there is no picture.
    bool Create(QWidget* parent);
    // Hides the window, forgets it as the current one and deletes it later;
    // then repaints the other top-level windows.
    void DestroySplash();

    QImage m_picture;
    std::unique_ptr<CTimerIds> m_pTimers;
};

} // namespace fw
