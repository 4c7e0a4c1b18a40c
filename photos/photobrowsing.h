#pragma once

// How the photo browsing (the thumbnail list, the photo selection, full
// screen) reaches what sits above it: the main frame's views, the product
// views, and the dialogs and file attributes that tests replace. Each is a
// small interface installed by the program; without one the calls answer
// neutrally (no views, no frames, the real dialogs and file system).

#include <QImage>
#include <QSizeF>

#include <string>
#include <vector>

class QWidget;

namespace fw {

class CBaseView;
class CThumnailListView;

// What the frame knows: its views and the web view.
class IPhotoBrowserHost {
public:
    virtual ~IPhotoBrowserHost() = default;
    virtual CBaseView* GetMainView() = 0;
    virtual CBaseView* GetCachedPhotoSelectionView() = 0;
    virtual CBaseView* GetCachedProductView() = 0;
    // The tool panel's photo list; null when there is none.
    virtual CThumnailListView* GetToolPanelList() = 0;
    // The cached designer becomes the main view again in place of view.
    virtual void ShowCachedProductView(CBaseView* instead) = 0;
    virtual void GoBack() = 0;
    virtual void ShowHtmlPage(const std::string& page) = 0;
    virtual void AddRecentFolder(const std::string& folder) = 0;
};
IPhotoBrowserHost* PhotoBrowserHost();
void SetPhotoBrowserHost(IPhotoBrowserHost* host);

// A photo as a product designer hands its photo list over.
struct ProductPhoto {
    std::string path;
    QImage thumbnail;
    int group = 0;   // 1: chosen for the cover
};

// The product views' side: the designer's counts, its photos and background
// pane, and the helpers for the product about to be made. The product views
// install one.
class IProductViewsLink {
public:
    virtual ~IProductViewsLink() = default;
    // The least and most photos the product takes, as its designer counts
    // them: the designer's product, or without one the product about to be
    // made; both 0 when there is none.
    virtual void CountWantedPhotos(CBaseView* designer, int& least, int& most) = 0;
    virtual std::vector<ProductPhoto> GetPhotoItems(CBaseView* designer) = 0;
    // The tool panel's background pane takes the picture; mode bits 1 left,
    // 2 right, 4 all spreads, 8 stretched.
    virtual void ApplyPictureAsBackground(const std::string& path, int mode) = 0;
    // Whether the application variables name a product that can be made.
    virtual bool HasNewProduct() = 0;
    // Cover places of the photo selection; none where the product has no
    // cover of the customer's choosing.
    virtual int CountCoverSlotsOfNewProduct() = 0;
    virtual void QueueNewProductContent() = 0;
    virtual void SetAutoFillNewProduct(int choice) = 0;
    // The create-product dialog with the number of photos; true after OK,
    // autoFill then holds the choice (preset 1).
    virtual bool CreateProduct(QWidget* parent, int photoCount, int& autoFill) = 0;
    // The customer changed the picture oldPath in the photo list (edited or
    // turned): the designer shows newPath, its file now, wherever it showed
    // oldPath. The same path when the file itself was replaced.
    virtual void PictureChanged(CBaseView* designer, const std::string& oldPath, const std::string& newPath)
    {
        (void)designer, (void)oldPath, (void)newPath;
    }
};
IProductViewsLink* ProductViewsLink();
void SetProductViewsLink(IProductViewsLink* link);

// What the user picked in the picture open dialog.
struct OpenPicturesRequest {
    std::string folder;            // in: start folder; out: the pictures' folder
    int viewStyle = 4;             // in and out: 4 thumbnails, 3 details
    bool editorMode = false;
    std::vector<std::string> pictures;  // out, byte order
    std::string singlePicture;     // out, editor mode double click
};

// Dialogs that ask the user and the file attributes: the program uses the
// real ones, tests script them.
class IPhotoBrowserSeams {
public:
    virtual ~IPhotoBrowserSeams() = default;
    // Gives the owner the right to write the file; false when it stays
    // protected.
    virtual bool MakeWritable(const std::string& path) = 0;
    // The edit dialog on the file; true when it ended with OK. Without
    // savedTo the file is a working copy and the picture was written to
    // path; with it the file is the customer's own, replaced only on their
    // yes, and savedTo names where the picture went (path, or a new picture).
    // A JPEG is written at jpegQuality, or the profile's when it is 0.
    // frameShape: the product frame the picture fills (empty for none),
    // whose shape the crop offers first.
    virtual bool EditPhoto(QWidget* parent, const std::string& path, std::string* savedTo, int jpegQuality,
                           QSizeF frameShape) = 0;
    virtual void ShowPictureInfo(QWidget* parent, const std::string& path) = 0;
    // The picture open dialog: 1 OK, 2 cancelled, 129 the camera entry.
    virtual int OpenPictures(QWidget* parent, OpenPicturesRequest& request) = 0;
};
IPhotoBrowserSeams& PhotoBrowserSeams();
// nullptr goes back to the real ones.
void SetPhotoBrowserSeams(IPhotoBrowserSeams* seams);

// The real attribute layer: the owner's write bit added, then the file must
// be writable (an immutable file, or one on a read-only mount, is not).
bool MakeFileWritableOnDisk(const std::string& path);

} // namespace fw
