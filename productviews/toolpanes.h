#pragma once
// The five content panes of the tool panel: backgrounds, predefined pages,
// templates, effects and symbols. Each is a list of picture cells with a
// combo box above it; entries reach the spread by a drag, a double click,
// the apply buttons or the pane's context menu. The panes own no window:
// the tool view creates their controls and routes the notifications.
//
// Tabs that are not shown are only probed (entries counted, nothing
// rendered); effect previews and symbol pictures are cached and prepared
// one per timer tick.

#include "catalogue/proddeftype.h"
#include "catalogue/proddefpredefprod.h"
#include "spread/prodspreadthumb.h"

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QMenu;
class QWidget;

namespace fw {

class CProductBaseView;
class CToolView;
class DunmereListCtrl;

// Apply messages to the product view.
namespace toolmsg {
inline constexpr uint32_t kApplySymbol = 0x4DF;
inline constexpr uint32_t kApplyBackground = 0x4E0;
inline constexpr uint32_t kApplyTemplate = 0x4E1;
inline constexpr uint32_t kApplyPredefPage = 0x4E2;
inline constexpr uint32_t kApplyEffect = 0x4E3;
} // namespace toolmsg

// Category and item id in one 32-bit value, 16 bits each, as the effect and
// symbol messages and the effect drag record carry them. False when either
// id does not fit (such an entry is neither applied nor dragged).
bool PackCategoryItem(int categoryId, int itemId, int32_t& packed);
void UnpackCategoryItem(uint32_t packed, int& categoryId, int& itemId);
// The same two ids whole in an apply message's lParam (32 bits each).
intptr_t PackApplyIds(int categoryId, int itemId);
void UnpackApplyIds(intptr_t lParam, int& categoryId, int& itemId);

// The background pane's selection: a catalogue background, none (id 0 and
// no name) or a picture (its path as name).
struct BackgroundSelection {
    std::string name;
    int themeId = 0;
    int backgroundId = 0;
};

// Where the panes post their apply messages and whom they ask about the
// spread; the tool view provides it.
class IToolPaneHost {
public:
    virtual ~IToolPaneHost() = default;
    virtual CProductBaseView* PaneProductView() const = 0;
    // Posts to the main view; false when there is none.
    virtual bool PostToMainView(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Opens the menu at the screen point; the chosen command id or 0.
    virtual int RunPaneMenu(QMenu& menu, QPoint screen) = 0;
};

class CListPane {
public:
    CListPane(int cellWidth, int cellHeight, const char* format, bool framed);
    virtual ~CListPane();
    CListPane(const CListPane&) = delete;
    CListPane& operator=(const CListPane&) = delete;

    // Binds the pane to its controls (not owned) and sets the list's cells.
    void Init(IToolPaneHost* host, QComboBox* combo, DunmereListCtrl* list, std::vector<QWidget*> buttons,
              QWidget* label = nullptr);
    // After a product load: empties the pane and takes new catalogue copies.
    virtual void Reload() = 0;
    // Brings the list up to date; nonzero when the pane has entries.
    virtual int Refresh(int comboIndex, bool probe, bool force) = 0;
    // Shows or hides the pane's buttons; nonzero when a visibility changed.
    virtual int ShowApplyButtons() { return 0; }
    // Timer step of the caches; nonzero while work was done.
    virtual int FillStep() { return 0; }
    virtual void PostApply(int mode) = 0;
    // The combo box's choice changed.
    virtual void OnComboChange() { Refresh(ComboIndex(), false, true); }

    // List notifications: the entry is copied into the selection first.
    void OnDoubleClick(int index);
    void OnRightClick(int index, QPoint screen);
    // The apply buttons take the list's first selected entry.
    void OnApplyButton(int mode);
    // The drag of the entry; the effect, 0 when nothing was dragged.
    uint32_t OnBeginDrag(int index);
    void OnDestroy() { Empty(); }

    // Menu of the pane with its items greyed as the spread allows; null
    // when no menu opens (no product view).
    virtual std::unique_ptr<QMenu> BuildMenu() = 0;
    // A command of the pane's menu; false when not one of its own.
    bool OnMenuCommand(int command);

    DunmereListCtrl* List() const { return m_pList; }
    QComboBox* Combo() const { return m_pCombo; }
    const char* Format() const { return m_format; }
    int CellWidth() const { return m_nCellWidth; }
    int CellHeight() const { return m_nCellHeight; }
    int EntryCount() const { return static_cast<int>(m_Entries.size()); }

protected:
    struct Entry {
        std::string path;
        int a = 0;   // theme, template, category
        int b = 0;   // background, predefined page, count, effect, symbol
    };
    // Drag kind and value of an entry; false: no drag.
    virtual bool DragOf(const Entry& entry, int& kind, int32_t& value, std::string& text) const = 0;
    virtual void Select(int index) = 0;
    virtual int DoubleClickMode() const { return 3; }
    // (command id, mode) of the menu.
    virtual std::vector<std::pair<int, int>> MenuModes() const = 0;

    void Empty();
    void AddEntry(const Entry& entry, const QImage& picture);
    // The entry a list cell shows; null for no cell or no entry.
    const Entry* EntryAt(int index) const;
    int ComboIndex() const;
    int ComboData(int index) const;
    void AddComboEntry(const std::string& text, int data);
    CProductBaseView* ProductView() const { return m_pHost ? m_pHost->PaneProductView() : nullptr; }
    bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // The cell picture size of a page, fitted to the cell.
    QSize FitToCell(int width, int height) const;
    static bool SetVisible(QWidget* widget, bool visible);
    std::unique_ptr<QMenu> MakeMenu(const std::vector<std::tuple<int, const char*, bool>>& items) const;

    IToolPaneHost* m_pHost = nullptr;
    QComboBox* m_pCombo = nullptr;
    DunmereListCtrl* m_pList = nullptr;
    QWidget* m_pLabel = nullptr;
    std::vector<QWidget*> m_Buttons;
    std::vector<Entry> m_Entries;
    int m_nCellWidth, m_nCellHeight;
    const char* m_format;
    bool m_bFramed;
};

// Shared by the three panes that render catalogue pictures.
class CRenderingPane : public CListPane {
public:
    using CListPane::CListPane;
    int ShowApplyButtons() override;
    const CProdDefType& Type() const { return m_Type; }

protected:
    void ReloadType();
    // Page template ids of the remembered spread state.
    int m_nLeftTemplate = -1, m_nRightTemplate = -1;
    int m_nSpreadId = -1;
    // Two pages per spread for the remembered spread definition.
    bool TwoPages() const;
    int SpreadCount() const;
    CProdDefType m_Type;
    CProdSpreadThumb m_Renderer;
};

class CBackgroundListPane : public CRenderingPane {
public:
    CBackgroundListPane();
    void Reload() override;
    int Refresh(int comboIndex, bool probe, bool force) override;
    int Fill(int theme, bool probe);
    void PostApply(int mode) override;
    std::unique_ptr<QMenu> BuildMenu() override;
    void GetSelection(BackgroundSelection& out) const { out = m_Selection; }
    // A photo as the background selection, posted with the mode.
    void ApplyPictureAsBackground(const std::string& path, int mode);

protected:
    bool DragOf(const Entry& entry, int& kind, int32_t& value, std::string& text) const override;
    void Select(int index) override;
    std::vector<std::pair<int, int>> MenuModes() const override;

private:
    void Forget();
    int m_nLeftBackground = -1, m_nRightBackground = -1;
    std::map<int, int> m_ThemeOf;   // background id -> theme
    BackgroundSelection m_Selection;
};

class CPredefPageListPane : public CRenderingPane {
public:
    CPredefPageListPane();
    void Reload() override;
    int Refresh(int comboIndex, bool probe, bool force) override;
    int Fill(int theme, bool probe);
    int ShowApplyButtons() override;
    void PostApply(int mode) override;
    std::unique_ptr<QMenu> BuildMenu() override;
    int SelectedPage() const { return m_nSelection; }

protected:
    int DoubleClickMode() const override { return 8; }
    bool DragOf(const Entry& entry, int& kind, int32_t& value, std::string& text) const override;
    void Select(int index) override;
    std::vector<std::pair<int, int>> MenuModes() const override;

private:
    void Forget();
    CProdDefPredefProd m_Predef;
    int m_nPredefSpread = -1, m_nLeftPage = -1, m_nRightPage = -1;
    int m_nSelection = 0;
};

class CTemplateListPane : public CRenderingPane {
public:
    CTemplateListPane();
    void Reload() override;
    int Refresh(int comboIndex, bool probe, bool force) override;
    int Fill(int countFilter, bool probe);
    void PostApply(int mode) override;
    std::unique_ptr<QMenu> BuildMenu() override;
    int SelectedTemplate() const { return m_nSelection; }

protected:
    bool DragOf(const Entry& entry, int& kind, int32_t& value, std::string& text) const override;
    void Select(int index) override;
    std::vector<std::pair<int, int>> MenuModes() const override;

private:
    void Forget();
    int m_nSelection = 0;
};

// Effects and symbols: one category at a time, pictures cached.
class CLibraryPane : public CListPane {
public:
    using CListPane::CListPane;
    int Refresh(int, bool probe, bool) override { return RefreshFromCombo(probe); }
    int RefreshFromCombo(bool probe);
    virtual int ShowCategory(int categoryId, bool probe) = 0;
    int CachedCount() const { return static_cast<int>(m_Cache.size()); }

protected:
    std::map<std::string, QImage> m_Cache;
    std::set<std::string> m_Failed;   // passed over by the fill steps
};

class CEffectListPane : public CLibraryPane {
public:
    CEffectListPane();
    void Reload() override;
    int ShowCategory(int categoryId, bool probe) override;
    int FillStep() override;
    void PostApply(int mode) override;
    std::unique_ptr<QMenu> BuildMenu() override;

protected:
    bool DragOf(const Entry& entry, int& kind, int32_t& value, std::string& text) const override;
    void Select(int index) override { m_nSelection = index; }
    int DoubleClickMode() const override { return 1; }
    std::vector<std::pair<int, int>> MenuModes() const override;

private:
    QImage MakePreview(int categoryId, int effectId, bool* failed);
    int m_nSelection = -1;
};

class CSymbolListPane : public CLibraryPane {
public:
    CSymbolListPane();
    void Reload() override;
    int ShowCategory(int categoryId, bool probe) override;
    int FillStep() override;
    int ShowApplyButtons() override;
    void PostApply(int mode) override;
    std::unique_ptr<QMenu> BuildMenu() override;
    std::string SymbolsFolder() const;

protected:
    bool DragOf(const Entry& entry, int& kind, int32_t& value, std::string& text) const override;
    void Select(int index) override;
    std::vector<std::pair<int, int>> MenuModes() const override;

private:
    int m_nCategory = 0, m_nSymbol = 0;
};

} // namespace fw
