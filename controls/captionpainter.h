#pragma once
// Paints a frameless window's caption: a cached picture per activation
// state, drawn by the owner when asked through its paint message, then
// copied onto the caption band. The title follows the window's text. A press
// on the close box closes the window; dragging the band moves it.

#include "controls/subclasswnd.h"

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>

class QPainter;

namespace fw {

using ColorRef = uint32_t;

// Handed to the owner with the paint message (the message's lParam).
struct CaptionPaintRecord {
    int width = 0;
    int height = 0;
    QPainter* dc = nullptr;
    bool active = false;
};

class CCaptionPainter : public CSubclassWnd {
    Q_OBJECT

public:
    // Height of the caption band and width of the window frame, in pixels.
    static constexpr int kCaptionHeight = 22;
    static constexpr int kFrameWidth = 3;

    // Stores the paint message, takes the window's text as title and hooks it.
    void Install(QWidget* window, uint32_t paintMessage);
    void SetTitle(const QString& title);
    const QString& GetTitle() const { return m_strTitle; }

    // Set by the owner before Install.
    ColorRef m_crCaption = 0;
    std::string m_strFontFace;
    QImage m_imgClose;

    // The owner's answer to the paint message; null after a settings change.
    void DrawCaption(const CaptionPaintRecord* record);
    // Brings the cached picture up to date and copies it onto the caption.
    void PaintCaption(QPainter& painter);

    // The caption band and the close box, in window coordinates.
    QRect CaptionRect() const;
    QRect CloseBoxRect() const;
    bool IsActive() const { return m_bActive; }
    // How often the owner was asked to draw (cache misses).
    int DrawCount() const { return m_nDraws; }

protected:
    bool WindowProc(QEvent* event) override;

private:
    void Invalidate();
    void UpdateActive();

    QPixmap m_bmCaption[2];
    QSize m_szCaption;
    bool m_bActive = false;
    uint32_t m_nPaintMsg = 0;
    QString m_strTitle;
    int m_nDraws = 0;
    bool m_bDragging = false;
    QPoint m_ptDrag;
};

} // namespace fw
