#pragma once
// A static text drawn as a link: a click opens its web address or, in notify
// mode, posts kMsgLinkClicked (wParam = its control id) to the parent.

#include "core/imagefile.h"

#include <QLabel>
#include <QString>

#include <cstdint>

namespace fw {

constexpr uint32_t kMsgLinkClicked = 0x465;

class CLinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit CLinkLabel(QWidget* parent = nullptr);

    void SetLinkColor(ColorRef color) { m_crLink = color; }
    void SetHoverColor(ColorRef color) { m_crHover = color; }
    void SetNotifyParent(bool notify) { m_bNotifyParent = notify; }
    void SetBkColor(ColorRef color) { m_crBackground = color; }
    void SetLinkTarget(const QString& target) { m_strLink = target; }
    const QString& GetLinkTarget() const { return m_strLink; }
    bool IsHovering() const { return m_bHovering; }
    // The colour the text is drawn in now.
    ColorRef CurrentTextColor() const { return m_bHovering ? m_crHover : m_crLink; }

    // Opens an http or https address with the desktop's handler; anything
    // else (files, programs, other schemes) is refused with false.
    static bool OpenUrl(const QString& address);
    static bool IsWebAddress(const QString& address);

    int m_nCtrlId = 0;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void StartHover();

    bool m_bNotifyParent = false;
    bool m_bHovering = false;
    QString m_strLink;
    ColorRef m_crHover = 0x0000FF;
    ColorRef m_crLink = 0xFF0000;
    ColorRef m_crBackground = 0x808080;
};

} // namespace fw
