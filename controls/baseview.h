#pragma once
// The skinned base of every main view: a scrolling form (at least 800 x 600)
// with a rounded background from the configuration's view colours, fonts
// for labels, button setup, named pages of controls shown and hidden
// together, and the hooks through which the main frame and the thumbnail
// list talk to the current view.

#include "core/imagefile.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QScrollArea>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QPrintDialog;
class QPaintDevice;

namespace fw {

class CTooltipBitmapButton;
class CTooltipRoundedButton;
class CBaseView;

// Messages the thumbnail list and the view itself send to the current view.
constexpr uint32_t kMsgThumbnailEdit = 0x4CE;
constexpr uint32_t kMsgThumbnailFolderLoaded = 0x4D1;
constexpr uint32_t kMsgThumbnailRenaming = 0x4D5;
// Sent once a picture of the list was turned (wParam its index, lParam 1 left).
constexpr uint32_t kMsgThumbnailTurned = 0x4D3;
constexpr uint32_t kMsgRepostSize = 0x5C2;

// A named set of controls shown and hidden together.
class CViewPage {
public:
    explicit CViewPage(std::string name) : m_strName(std::move(name)) {}
    void Show();
    void Hide();
    void Add(QWidget* control);
    void Clear()
    {
        m_Controls.clear();
        m_Guards.clear();
    }
    bool IsVisible() const { return m_bVisible; }
    const std::string& GetName() const { return m_strName; }

private:
    std::string m_strName;
    bool m_bVisible = false;
    std::set<QWidget*> m_Controls;
    std::vector<QPointer<QWidget>> m_Guards;
};

// The form the view's controls live on.
class CViewForm : public QWidget {
public:
    explicit CViewForm(CBaseView* owner);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    CBaseView* m_pOwner;
};

class CBaseView : public QScrollArea {
    Q_OBJECT

public:
    explicit CBaseView(QWidget* parent = nullptr);
    ~CBaseView() override;

    // Where the view's controls go.
    QWidget* GetForm() const { return m_pForm; }

    virtual void OnInitialUpdate();
    // Draws the rounded background onto the form.
    virtual void OnDraw(QPainter& painter);

    // Hooks, in their fixed order.
    virtual void LayoutControls() {}
    // Nonzero: the view refuses to be left.
    virtual int QueryLeave() { return 0; }
    virtual int SpareQuery() { return 0; }
    virtual bool SpareHook() { return true; }
    virtual int GetViewKind() { return 0; }
    virtual intptr_t OnThumbnailEdit(uintptr_t index, intptr_t) { (void)index; return 0; }
    virtual intptr_t OnThumbnailFolderLoaded(uintptr_t, intptr_t) { return 0; }
    virtual intptr_t OnThumbnailRenaming(uintptr_t index, intptr_t) { (void)index; return 0; }
    virtual intptr_t OnThumbnailTurned(uintptr_t index, intptr_t left) { (void)index; (void)left; return 0; }
    // Posts the view a resize to its current size.
    virtual intptr_t RepostSize(uintptr_t, intptr_t);
    // Nonzero: the view refuses to let the window close; a view that
    // refuses says why itself.
    virtual int QueryClose() { return QueryLeave(); }

    void SetupButton(CTooltipBitmapButton* button, const std::string& textKey, const std::string& tooltipKey,
                     bool isDefault, bool disabled, bool keepSize);
    void SetupButtonWithTexts(CTooltipBitmapButton* button, const QString& text, const QString& tooltip,
                              bool isDefault, bool disabled, bool keepSize);
    void SetupRoundedButton(CTooltipRoundedButton* button, const std::string& imageName,
                            const std::string& tooltipKey);
    void SizeControlToText(QWidget* control, bool fitHeight);

    int AddPage(const std::string& name);
    void AddToPage(int index, QWidget* control);
    void ShowPage(int index);
    int GetActivePage() const;
    void ClearPages();
    int GetPageCount() const { return static_cast<int>(m_Pages.size()); }

    // A picture a derived view prints; empty by default.
    QImage m_PrintImage;

    // Printing of the stored print image. One page at most, no selection.
    virtual void OnPreparePrinting(QPrintDialog& dialog);
    // Maps screen pixels to the device so they keep their physical size there.
    static void OnPrepareDC(QPainter& painter, const QPaintDevice& device);
    // Draws the print image at the top-left of the page at its own size.
    virtual void OnPrint(QPainter& painter);
    // Prepares the device and prints; -1 when there is no print image or the
    // device cannot be painted on.
    int PrintTo(QPaintDevice& device);
    // Asks the user for a printer and prints the print image; -1 when there
    // is nothing to print, the user cancelled or printing failed.
    int Print();

    ColorRef m_crBackground, m_crFrame, m_crHeadText, m_crBodyText, m_crFlap, m_crButtonText;
    QFont m_fontButton, m_fontNormal, m_fontHead;
    int m_nMarginLeft = 0, m_nMarginRight = 0, m_nMarginTop = 10, m_nMarginBottom = 0;
    QSize m_szMinimum;

protected:
    bool event(QEvent* e) override;

private:
    CViewForm* m_pForm;
    std::vector<std::unique_ptr<CViewPage>> m_Pages;
};

} // namespace fw
