#pragma once
// The designer of greeting cards: a fixed set of spreads, no page captions;
// a card is ordered only with every text and every photo frame filled.

#include "productviews/albumview.h"

namespace fw {

class CCardViewMorvane : public CAlbumViewMorvane {
    Q_OBJECT

public:
    Q_INVOKABLE explicit CCardViewMorvane(QWidget* parent = nullptr);

    int GetViewKind() override { return 32; }
    void MoveDraggedSpread() override {}
    void LoadProduct() override;
    int CheckBeforeOrder(int silent) override;
    int AddPagesAt(int, CProdSpreadState::PhotoList&) override { return -1; }
    bool CanAddPage() override { return false; }
    bool CanDeletePage() override { return false; }

protected:
    // Cards have no page commands.
    bool OnMessage(CMessageEvent& message) override { return CProductBaseView::OnMessage(message); }
};

} // namespace fw
