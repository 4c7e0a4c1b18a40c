#pragma once
// The designer of photo albums: pages are added and deleted within the
// product type's limits, inner spreads are reordered by dragging them in
// the strip, the strip shows page numbers, and an album with many empty
// frames or low resolution is questioned before ordering.

#include "controls/tooltipcontrols.h"
#include "productviews/productbaseview.h"

namespace fw {

// Commands and messages of the album.
inline constexpr int kCmdAddPage = 1312;
inline constexpr int kCmdDeletePage = 1380;
inline constexpr uint32_t kMsgAddPage = 0x4E5;
inline constexpr uint32_t kMsgDeletePage = 0x4E6;

class CAlbumViewMorvane : public CProductBaseView {
    Q_OBJECT

public:
    Q_INVOKABLE explicit CAlbumViewMorvane(QWidget* parent = nullptr);

    void OnInitialUpdate() override;
    int GetViewKind() override { return 20; }
    void MoveDraggedSpread() override;
    void LoadProduct() override;
    int CheckBeforeOrder(int silent) override;
    int GetOrderPageCount() override;
    int AddPagesAt(int index, CProdSpreadState::PhotoList& pictures) override;
    bool CanAddPage() override;
    bool CanDeletePage() override;

    void OnAddPage();
    void OnDeletePage();
    void UpdateSpreadCaptions(int first, int last);
    void UpdatePageButtons();
    // 0 done, -1 refused.
    int DeletePages();
    // The strip's drop: the dragged entry and where it was dropped.
    void SetDraggedSpread(int dragIndex, int dropIndex)
    {
        m_nDragIndex = dragIndex;
        m_nDropIndex = dropIndex;
    }

    CTooltipBitmapButton* GetAddPageButton() const { return m_pAddPage; }
    CTooltipBitmapButton* GetDeletePageButton() const { return m_pDeletePage; }

    // The spread kinds of a list entry.
    enum class SpreadKind { None, Cover, First, Last, Inner };
    SpreadKind KindOfEntry(int index) const;

protected:
    bool OnMessage(CMessageEvent& message) override;
    int PlaceColumnHeadButtons(int x, int y) override;
    // The album's and the card's shared start.
    void InitialUpdateCommon();

    CTooltipBitmapButton* m_pAddPage = nullptr;
    CTooltipBitmapButton* m_pDeletePage = nullptr;
    bool m_bRoomForPageButtons = false;

private:
    int SpreadsToAdd() const;
};

} // namespace fw
