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
    // A command of the pane's context menu and the apply mode it posts.
    struct MenuItem {
        int command;
        const char* textKey;
        int mode;
    };
    // What sets a pane apart beyond filling its list.
    struct Kind {
        int cellWidth, cellHeight;
        const char* format;      // the drag's clipboard format
        bool framed;             // a thin frame around each cell picture
        int dragKind;
        uint32_t applyMessage;   // to the main view, with the mode
        int doubleClickMode;
        std::vector<MenuItem> menu;
    };

    explicit CListPane(Kind kind);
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
    // Posts the apply message for the chosen entry; nothing before one is.
    void PostApply(int mode);
    // The combo box's choice changed.
    virtual void OnComboChange() { Refresh(ComboIndex(), false, true); }

    // List notifications: the entry is chosen first.
    void OnDoubleClick(int index);
    void OnRightClick(int index, QPoint screen);
    // The apply buttons take the list's first selected entry.
    void OnApplyButton(int mode);
    // The drag of the entry; the effect, 0 when nothing was dragged.
    uint32_t OnBeginDrag(int index);
    void OnDestroy() { Empty(); }

    // Menu of the pane with its items greyed as the spread allows; null
    // when no menu opens (no product view).
    std::unique_ptr<QMenu> BuildMenu();
    // A command of the pane's menu; false when not one of its own.
    bool OnMenuCommand(int command);

    DunmereListCtrl* List() const { return m_pList; }
    QComboBox* Combo() const { return m_pCombo; }
    const char* Format() const { return m_Kind.format; }
    int CellWidth() const { return m_Kind.cellWidth; }
    int CellHeight() const { return m_Kind.cellHeight; }
    int EntryCount() const { return static_cast<int>(m_Entries.size()); }

protected:
    struct Entry {
        std::string path;
        int a = 0;   // theme, template, category
        int b = 0;   // background, predefined page, count, effect, symbol
    };
    // The apply message's lParam for the chosen entry.
    virtual intptr_t ApplyParam(const Entry& entry) const = 0;
    // The drag record's id and text of an entry; false: no drag.
    virtual bool DragId(const Entry& entry, int32_t& id, std::string& text) const = 0;
    // Which of the menu's items the spread allows, in the menu's order
    // (asked only with a product view).
    virtual std::vector<bool> MenuStates() const = 0;

    // The entry a list cell shows becomes the chosen one; false (and none
    // chosen) for no cell or no entry.
    bool Choose(int index);
    void Choose(const Entry& entry);
    // The last chosen entry (all zero before the first).
    const Entry& Chosen() const { return m_Chosen; }

    void Empty();
    // The list's cells and entries, not the combo box.
    void ClearList();
    // A fill of the list from its start: the entries (and with clearCombo
    // the combo box) go at once, the cells stay to take the fill's pictures
    // in their order, so a refill of as many entries makes and frees no
    // cell and each old picture is freed as its successor arrives. Cells the
    // fill leaves over go when the scope ends, all of them on an early return.
    class Refill {
    public:
        Refill(CListPane& pane, bool clearCombo);
        ~Refill();
        Refill(const Refill&) = delete;
        Refill& operator=(const Refill&) = delete;

    private:
        CListPane& m_Pane;
    };
    // The picture is taken by value: a fresh rendering given here is framed
    // in place, not copied first.
    void AddEntry(const Entry& entry, QImage picture);
    // The entry a list cell shows; null for no cell or no entry.
    const Entry* EntryAt(int index) const;
    int ComboIndex() const;
    int ComboData(int index) const;
    void AddComboEntry(const std::string& text, int data);
    // The combo box shows its first entry, if it has one.
    void ShowFirstComboEntry();
    bool HasComboEntries() const;
    CProductBaseView* ProductView() const { return m_pHost ? m_pHost->PaneProductView() : nullptr; }
    bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // The cell picture size of a page, fitted to the cell.
    QSize FitToCell(int width, int height) const;
    static bool SetVisible(QWidget* widget, bool visible);

    IToolPaneHost* m_pHost = nullptr;
    QComboBox* m_pCombo = nullptr;
    DunmereListCtrl* m_pList = nullptr;
    QWidget* m_pLabel = nullptr;
    std::vector<QWidget*> m_Buttons;
    std::vector<Entry> m_Entries;
    const Kind m_Kind;

private:
    Entry m_Chosen;
    bool m_bChosen = false;
    // Cells given a picture by the refill under way; -1 outside one.
    int m_nRefilled = -1;
};

// Shared by the three panes that render catalogue pictures.
class CRenderingPane : public CListPane {
public:
    using CListPane::CListPane;
    void Reload() override;
    int ShowApplyButtons() override;
    const CProdDefType& Type() const { return m_Type; }

protected:
    // Drops the remembered spread state, so the next refresh fills anew.
    virtual void Forget() = 0;
    // Page template ids of the remembered spread state.
    int m_nLeftTemplate = -1, m_nRightTemplate = -1;
    int m_nSpreadId = -1;
    // Two pages per spread for the remembered spread definition.
    bool TwoPages() const;
    int SpreadCount() const;
    // The themes into the combo box: the preferred one first, then in the
    // catalogue's order, then those it does not list. The first is shown;
    // its id is returned.
    int ListThemes(const std::set<int>& themes, int preferred);
    CProdDefType m_Type;
    CProdSpreadThumb m_Renderer;
};

class CBackgroundListPane : public CRenderingPane {
public:
    CBackgroundListPane();
    int Refresh(int comboIndex, bool probe, bool force) override;
    int Fill(int theme, bool probe);
    void GetSelection(BackgroundSelection& out) const { out = {Chosen().path, Chosen().a, Chosen().b}; }
    // A photo as the background selection, posted with the mode.
    void ApplyPictureAsBackground(const std::string& path, int mode);

protected:
    // The view reads the whole selection back (GetSelection).
    intptr_t ApplyParam(const Entry&) const override { return 0; }
    bool DragId(const Entry& entry, int32_t& id, std::string&) const override;
    std::vector<bool> MenuStates() const override;
    void Forget() override;

private:
    int m_nLeftBackground = -1, m_nRightBackground = -1;
    std::map<int, int> m_ThemeOf;   // background id -> theme
};

class CPredefPageListPane : public CRenderingPane {
public:
    CPredefPageListPane();
    void Reload() override;
    int Refresh(int comboIndex, bool probe, bool force) override;
    int Fill(int theme, bool probe);
    int ShowApplyButtons() override;
    int SelectedPage() const { return Chosen().b; }

protected:
    intptr_t ApplyParam(const Entry& entry) const override { return entry.b; }
    bool DragId(const Entry& entry, int32_t& id, std::string&) const override;
    std::vector<bool> MenuStates() const override;
    void Forget() override;

private:
    CProdDefPredefProd m_Predef;
    int m_nPredefSpread = -1, m_nLeftPage = -1, m_nRightPage = -1;
};

class CTemplateListPane : public CRenderingPane {
public:
    CTemplateListPane();
    int Refresh(int comboIndex, bool probe, bool force) override;
    int Fill(int countFilter, bool probe);
    int SelectedTemplate() const { return Chosen().a; }

protected:
    intptr_t ApplyParam(const Entry& entry) const override { return entry.a; }
    bool DragId(const Entry& entry, int32_t& id, std::string&) const override;
    std::vector<bool> MenuStates() const override;
    void Forget() override;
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
    // Category and item id of the entry, both whole.
    intptr_t ApplyParam(const Entry& entry) const override { return PackApplyIds(entry.a, entry.b); }
    // Empties the pane and lists the categories (title, id); the first is shown.
    void ListCategories(const std::vector<std::pair<std::string, int>>& categories);
    std::map<std::string, QImage> m_Cache;
    std::set<std::string> m_Failed;   // passed over by the fill steps
};

class CEffectListPane : public CLibraryPane {
public:
    CEffectListPane();
    void Reload() override;
    int ShowCategory(int categoryId, bool probe) override;
    int FillStep() override;

protected:
    bool DragId(const Entry& entry, int32_t& id, std::string&) const override;
    std::vector<bool> MenuStates() const override { return {true, true}; }

private:
    QImage MakePreview(int categoryId, int effectId, bool* failed);
};

class CSymbolListPane : public CLibraryPane {
public:
    CSymbolListPane();
    void Reload() override;
    int ShowCategory(int categoryId, bool probe) override;
    int FillStep() override;
    int ShowApplyButtons() override;

protected:
    bool DragId(const Entry& entry, int32_t& id, std::string& text) const override;
    std::vector<bool> MenuStates() const override;
};

} // namespace fw
