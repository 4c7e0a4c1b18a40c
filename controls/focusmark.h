#pragma once
// A ring around whichever control of a form holds the keyboard focus. The
// skinned controls paint themselves and show no focus of their own, so a
// customer who moves with Tab would not see where the keys go.

#include <QPointer>
#include <QWidget>

namespace fw {

class CFocusMark : public QWidget {
public:
    // Watches the focus inside form (its parent) from now on.
    explicit CFocusMark(QWidget* form);

    // The control the ring is drawn around; null while none shows.
    QWidget* Target() const { return isVisible() ? m_pTarget.data() : nullptr; }
    // Where the ring goes for a control, in the form's coordinates: the
    // control's part that its ancestors show, widened by the ring.
    QRect RingRect(const QWidget* control) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Follow(QWidget* control);
    void Place();

    QWidget* m_pForm;
    QPointer<QWidget> m_pTarget;
};

} // namespace fw
