#pragma once
// The product spread by spread as it will be produced, full screen: first,
// previous, next and last, a zoom, and Close. It works on its own copies.

#include "catalogue/proddefconstellation.h"
#include "catalogue/proddeftype.h"
#include "controls/basedlg.h"
#include "core/shared/xmlnode.h"

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class DlgProductPreview;
}

namespace fw {

class CLogarithmicSliderCtrl;
class CProdPreviewContainer;
class CTooltipBitmapButton;

class DlgProductPreview : public CBaseDlg {
    Q_OBJECT

public:
    explicit DlgProductPreview(QWidget* parent = nullptr);
    ~DlgProductPreview() override;

    CProdDefType m_ProductType;
    CProdDefConstellation m_Constellation;
    std::vector<std::unique_ptr<CXmlNode>> m_Spreads;
    std::string m_strProductFolder;
    int m_nCurrent = 0;

    void ShowIndex(int index);
    void First() { ShowIndex(0); }
    void Prev() { ShowIndex(m_nCurrent - 1); }
    void Next() { ShowIndex(m_nCurrent + 1); }
    void Last() { ShowIndex(static_cast<int>(m_Spreads.size()) - 1); }
    // Shows the current spread (the first tick after the dialog is up).
    void ShowFirstSpread();
    void UpdateButtons();

    CProdPreviewContainer* Container() const { return m_pContainer; }
    CTooltipBitmapButton* FirstButton() const;
    CTooltipBitmapButton* PrevButton() const;
    CTooltipBitmapButton* NextButton() const;
    CTooltipBitmapButton* LastButton() const;
    CLogarithmicSliderCtrl* Zoom() const { return m_pZoom; }
    // In client coordinates: the band of the navigation buttons and the
    // strip of the two notice texts above it.
    QRect NavigationBand() const;
    QRect NoticeStrip() const;

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void OnEraseBkgnd(QPainter& painter) override;

private:
    void LayoutControls();
    std::unique_ptr<Ui::DlgProductPreview> m_ui;
    CProdPreviewContainer* m_pContainer = nullptr;
    CLogarithmicSliderCtrl* m_pZoom = nullptr;
    int m_nTimer = 0;
    QString m_strNotice1, m_strNotice2;
    ColorRef m_crView = 0, m_crNotice = 0;
    QFont m_fontNotice, m_fontNoticeBold;
};

} // namespace fw
