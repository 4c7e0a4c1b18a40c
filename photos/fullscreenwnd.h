#pragma once

// The photo editor's two ways of showing pictures over the whole screen:
// full screen (one picture, stepping through the tool panel's list, zoom and
// turning with the keyboard) and the slide show (the same window with a
// control bar along its bottom and a timer that steps through a fixed list).

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QLabel;

namespace fw {

class CImageView;
class CIconButton;
class CMainView;
class CThumnailListView;
class CTimerIds;
class CTooltipBitmapButton;

constexpr uint32_t kMsgSlideInterval = 0x790;

class CFullScreenPictureWnd : public QWidget {
    Q_OBJECT

public:
    enum : int { kIdControl = 1045 };

    CFullScreenPictureWnd();
    ~CFullScreenPictureWnd() override;

    // The editor that opened the window (its commands and picture) and the
    // tool panel's list; either may be null.
    void SetEditor(CMainView* editor) { m_pEditor = editor; }
    void SetList(CThumnailListView* list) { m_pList = list; }
    CThumnailListView* List() const { return m_pList; }

    bool Create(const QRect& rect, QWidget* owner, int id);
    // Destroys the window (the object stays for the next time).
    void Destroy();
    bool IsCreated() const { return m_bCreated; }
    void ShowPicture(const std::string& path);
    const std::string& GetPath() const { return m_strPath; }
    CImageView* ImageControl() const { return m_pControl; }

    void ShowPrevious();
    void ShowNext();
    void ZoomIn();
    void ZoomOut();
    void RotateRight() { Rotate(false); }
    void RotateLeft() { Rotate(true); }

    // The zoom steps in percent: 10 % apart up to 100, 25 % up to 300, then
    // 400 and 500; never below 5.
    static double ZoomInStep(double percent);
    static double ZoomOutStep(double percent);

protected:
    virtual void OnDestroyWindow();
    // A turn made the new picture added beside original, and it is shown.
    virtual void OnNewPictureBeside(const std::string& original, const std::string& added)
    {
        (void)original, (void)added;
    }
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    // In front with the keyboard, as when it opened; with onlyWhenLost only
    // when another of the program's windows took it.
    void TakeFocusBack(bool onlyWhenLost = false);
    // The same at once and a little later, when the window manager has
    // handed the activation on.
    void KeepInFront();
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;

    CMainView* m_pEditor = nullptr;
    CThumnailListView* m_pList = nullptr;
    CImageView* m_pControl = nullptr;
    std::string m_strPath;
    bool m_bDestroying = false;
    bool m_bCreated = false;

    // Enter, Escape or Space: the window closes.
    virtual void CloseFromKey();

private:
    void Rotate(bool left);
    void StepTo(int index);
};

class CSlideShowWnd;

// The slide show's control bar.
class SlideCtrlView : public QWidget {
    Q_OBJECT

public:
    enum : int { kIdNumber = 1214, kIdName = 1213, kIdIntervalLabel = 1212, kIdInterval = 1211, kIdSecs = 1216,
                 kIdBack = 1030, kIdPause = 1025, kIdPlay = 1023, kIdForward = 1013, kIdClose = 2 };

    explicit SlideCtrlView(QWidget* parent = nullptr);
    void SetTarget(CSlideShowWnd* target) { m_pTarget = target; }
    virtual void Initialize();
    void Layout();
    void SetTexts(const QString& number, const QString& name);
    void OnIntervalChanged(int index);
    QComboBox* IntervalBox() const { return m_pInterval; }
    QWidget* Control(int id) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Post(int command);
    CSlideShowWnd* m_pTarget = nullptr;
    QLabel* m_pNumber;
    QLabel* m_pName;
    QLabel* m_pIntervalLabel;
    QComboBox* m_pInterval;
    QLabel* m_pSecs;
    CIconButton* m_pButtons[4];
    CTooltipBitmapButton* m_pClose;
    QColor m_crBackground;
};

class CSlideShowWnd : public CFullScreenPictureWnd {
    Q_OBJECT

public:
    enum : int { kTimerStep = 1, kBarHeight = 50 };

    CSlideShowWnd();
    ~CSlideShowWnd() override;

    std::vector<std::string> m_Pictures;

    bool Create(const QRect& rect, QWidget* owner, int id);
    void StartAt(int index);
    void Next();
    void Previous();
    void Play();
    void Pause();
    void Close();
    void OnCommand(int id);
    // The bar's choice: index 0..9 of the intervals.
    void OnIntervalChanged(int index);

    int CurrentIndex() const { return m_nIndex; }
    bool IsRunning() const { return m_bRunning; }
    int IntervalIndex() const { return m_nIntervalIndex; }
    // The period of an interval index in milliseconds (5 s for others).
    static int PeriodOf(int intervalIndex);
    SlideCtrlView* Bar() const { return m_pBar; }
    CTimerIds& Timers() { return *m_pTimers; }

protected:
    void OnDestroyWindow() override;
    void OnNewPictureBeside(const std::string& original, const std::string& added) override;
    void CloseFromKey() override;
    void keyPressEvent(QKeyEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void StartTimer();
    void RestartTimer();
    void ShowCurrent();
    void UpdateBar();
    void FitPictureAboveBar();

    int m_nIndex = 0;
    bool m_bRunning = false;
    int m_nIntervalIndex = 4;
    SlideCtrlView* m_pBar = nullptr;
    CTimerIds* m_pTimers;
};

} // namespace fw
