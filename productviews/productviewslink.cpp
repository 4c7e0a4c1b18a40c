// The photo list's way to the product views: the designer's counts and
// photos, the tool panel's background pane and the new-product helpers.
#include "core/framewrightapp.h"
#include "photos/photobrowsing.h"
#include "photos/thumbnaillistview.h"
#include "productviews/dlgcreateproduct.h"
#include "productviews/newproduct.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"

#include <QDialog>

namespace fw {

namespace {

CToolView* ToolPanel()
{
    CFramewrightApp* app = GetFramewrightApp();
    // The key target can be some other object, or none. The cast then gives null, so callers here
    // test the panel before using it.
    return app ? qobject_cast<CToolView*>(app->m_hKeyTarget.data()) : nullptr;
}

class CProductViewsLink : public IProductViewsLink {
public:
    void CountWantedPhotos(CBaseView* designer, int& least, int& most) override
    {
        auto* view = dynamic_cast<CProductBaseView*>(designer);
        // A null designer means the product is still to be made, so the new product's range
        // answers. A designer that is not a product view gets a default PhotoRange.
        const PhotoRange range = view ? view->WantedPhotos() : designer ? PhotoRange() : WantedPhotosOfNewProduct();
        least = range.least;
        most = range.most;
    }
    std::vector<ProductPhoto> GetPhotoItems(CBaseView* designer) override
    {
        std::vector<ProductPhoto> photos;
        CToolView* panel = ToolPanel();
        CThumnailListView* list = panel ? panel->GetThumbnailList() : nullptr;
        if (!list)
            return photos;
        // A folder the panel shows meanwhile is not what the product was
        // made of: its chosen photos and cover are.
        auto* view = dynamic_cast<CProductBaseView*>(designer);
        // Both conditions must hold. With no chosen photos, or no folder shown in the list, the
        // list's own items are returned below.
        if (view && !view->GetChosenPhotos().empty() && !list->ShownFolder().empty()) {
            // The image stays empty on this path, so a receiver has to go by the path and group.
            for (const auto& [path, group] : view->GetChosenPhotos())
                photos.push_back({path, QImage(), group});
            return photos;
        }
        for (const auto& item : list->CloneItems())
            if (item)
                photos.push_back({item->GetPath(), item->GetImage(), item->GetData1()});
        return photos;
    }
    void ApplyPictureAsBackground(const std::string& path, int mode) override
    {
        if (CToolView* panel = ToolPanel())
            panel->ApplyPictureAsBackground(path, mode);
    }
    // The fw:: prefix is needed: without it the name would find this member, which would call
    // itself without end. The same goes for the next three.
    bool HasNewProduct() override { return fw::HasNewProduct(); }
    int CountCoverSlotsOfNewProduct() override { return fw::CountCoverSlotsOfNewProduct(); }
    void QueueNewProductContent() override { fw::QueueNewProductContent(); }
    void SetAutoFillNewProduct(int choice) override { fw::SetAutoFillNewProduct(choice); }
    void PictureChanged(CBaseView* designer, const std::string& oldPath, const std::string& newPath) override
    {
        if (auto* view = dynamic_cast<CProductBaseView*>(designer))
            view->ReplacePictureInProduct(oldPath, newPath);
    }
    bool CreateProduct(QWidget* parent, int photoCount, int& autoFill) override
    {
        CDlgCreateProduct dialog(parent);
        dialog.m_nSelectedPhotos = photoCount;
        dialog.m_nFillChoice = autoFill;
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // Written back only on acceptance, so cancelling leaves the caller's choice as it was.
        autoFill = dialog.m_nFillChoice;
        return true;
    }
};

} // namespace

void InstallProductViewsLink()
{
    // Static because only its address is handed over, and it must outlive this call. A repeated
    // call passes the same object again.
    static CProductViewsLink link;
    SetProductViewsLink(&link);
}

} // namespace fw
