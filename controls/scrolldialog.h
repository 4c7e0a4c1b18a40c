#pragma once
// A frameless dialog whose controls live in a client widget (derived dialogs
// put their template there) and whose content may be larger than the
// client: it then scrolls in 8-pixel columns and 4-pixel lines.

#include <QDialog>
#include <QPoint>

class QScrollBar;

namespace fw {

class CScrollDialog;

// The client area; its painting is the dialog's background.
class CDialogClient : public QWidget {
    Q_OBJECT
public:
    explicit CDialogClient(CScrollDialog* owner);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    CScrollDialog* m_pOwner;
};

class CScrollDialog : public QDialog {
    Q_OBJECT

public:
    // Scroll request codes.
    enum ScrollCode { SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBTRACK = 5,
                      SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8 };

    explicit CScrollDialog(QWidget* parent = nullptr);

    // Where the dialog's controls go.
    QWidget* GetClient() const { return m_pClient; }
    // Sizes the window so that its client area is width x height.
    void SetClientSize(int width, int height);
    // Top-left of the client area in window coordinates, and the frame
    // around it (left/right/bottom) and the caption height above it.
    virtual QPoint ClientOrigin() const;
    QSize FrameExtra() const;

    // Runs OnInitDialog once; showing the dialog does it too.
    void InitDialog();
    void setVisible(bool visible) override;

    void SetContentSize(int width, int height);
    void OnVScroll(int code, int trackPos = 0);
    void OnHScroll(int code, int trackPos = 0);

    int m_nHOverflow = 0;
    int m_nVOverflow = 0;
    int m_nVMax = 0;
    int m_nHMax = 0;
    int m_nVPos = 0;
    int m_nHPos = 0;
    bool m_bInitialised = false;
    int m_nContentWidth = 0;
    int m_nContentHeight = 0;
    QPoint m_ptContentOffset;

protected:
    virtual bool OnInitDialog();
    // Paints the client's background.
    virtual void OnEraseBkgnd(QPainter& painter);
    // The client area changed size.
    virtual void OnClientSize(int cx, int cy);
    void resizeEvent(QResizeEvent* e) override;

    void ResetScroll();
    void RecomputeScroll();

private:
    friend class CDialogClient;
    void Scroll(bool vertical, int step);
    void PlaceScrollBars();

    CDialogClient* m_pClient;
    QScrollBar* m_pVBar;
    QScrollBar* m_pHBar;
    bool m_bInitCalled = false;
    bool m_bSyncingBars = false;
};

} // namespace fw
