#pragma once
// What the spread editor asks of the product view that hosts it. The
// product view implements it; the editor's windows hold it as a plain
// pointer (the view outlives its container). Messages the editor posts to
// the view (spreadmessages.h) go to the container's parent widget.

namespace fw {

class IProductViewLink {
public:
    virtual ~IProductViewLink() = default;

    // Relays of the spread container.
    virtual void RefreshCurrentSpread() = 0;
    virtual void OnSpreadZoomChanged() = 0;
    virtual void SelectPrevSpread() = 0;
    virtual void SelectNextSpread() = 0;
    // Whether the previous and next buttons are shown under the spread.
    virtual bool ShowsSpreadButtons() const = 0;

    // Questions of the spread's context menu and content operations.
    virtual bool CanAddPage() = 0;
    virtual bool CanDeletePage() = 0;
    virtual bool CanApplyBackground(int backgroundId, int page) = 0;
};

} // namespace fw
