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
    return app ? qobject_cast<CToolView*>(app->m_hKeyTarget.data()) : nullptr;
}

class CProductViewsLink : public IProductViewsLink {
public:
    int CountPhotoFrames(CBaseView* designer) override
    {
        auto* view = dynamic_cast<CProductBaseView*>(designer);
        return view ? view->CountPhotoFrames() : 0;
    }
    int CountExtraPhotoFrames(CBaseView* designer) override
    {
        auto* view = dynamic_cast<CProductBaseView*>(designer);
        return view ? view->CountExtraPhotoFrames() : 0;
    }
    std::vector<ProductPhoto> GetPhotoItems(CBaseView*) override
    {
        std::vector<ProductPhoto> photos;
        CToolView* panel = ToolPanel();
        CThumnailListView* list = panel ? panel->GetThumbnailList() : nullptr;
        if (!list)
            return photos;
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
    bool HasNewProduct() override { return fw::HasNewProduct(); }
    int CountPhotoFramesOfNewProduct(bool cover) override { return fw::CountPhotoFramesOfNewProduct(cover ? 1 : 0); }
    int CountCoverSlotsOfNewProduct() override { return fw::CountCoverSlotsOfNewProduct(); }
    int CountExtraPhotoFramesOfNewProduct() override { return fw::CountExtraPhotoFramesOfNewProduct(); }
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
        autoFill = dialog.m_nFillChoice;
        return true;
    }
};

} // namespace

void InstallProductViewsLink()
{
    static CProductViewsLink link;
    SetProductViewsLink(&link);
}

} // namespace fw
