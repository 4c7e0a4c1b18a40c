#pragma once
// The picture control of the spread editor: one image item of a page, a
// photo frame or a symbol frame ("symbol_up", "symbol_down", which take
// symbols only). It owns the decoded picture, shows the part the user chose
// by zooming and panning, applies the colour treatment, auto-fix and effect,
// marks the print quality with a traffic light, offers its context menu and
// is a drag source and drop target for pictures.
//
// Pictures are read with their EXIF orientation ignored, as the renderer
// reads them, so a stored view rectangle names the same pixels in both.
// A file first shown without treatment is drawn from the model's small
// preview; its full decode waits until it is needed (the preview timer or
// the first use), from the file's bytes read at once, so the file may go
// away meanwhile. A preview the model is still reading is drawn when it
// comes; the frame shows its place until then.

#include "controls/dragdrop.h"
#include "spread/windows/pictview.h"
#include "spread/windows/prodctrl.h"

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <functional>
#include <string>

namespace fw {

// What a picture's context menu asks of the product view showing its spread.
class IProdPictProductView {
public:
    virtual ~IProdPictProductView() = default;
    virtual int GetSpreadCount() = 0;
    virtual int CountSymbolFrames() = 0;
};

class CProdPict : public CProdCtrl {
public:
    CProdPict();
    ~CProdPict() override;

    // ---- Process-wide ----
    // The quality markers (good, medium, bad) and an optional picture for
    // empty frames; loaded at start-up, freed at exit.
    static void SetSharedImages(const QImage& good, const QImage& medium, const QImage& bad,
                                const QImage& emptyFrame);
    static void FreeSharedImages();
    static bool HasSharedImages();
    // Shows the picture information of a file (the photo library's dialog);
    // unset: nothing happens.
    static void SetFileInfoHook(std::function<void(const std::string& originalFile)> hook);
    // The product view showing a picture's spread, or null.
    static void SetProductViewLookup(std::function<IProdPictProductView*(CProdPict&)> lookup);
    static bool HasFileInfoHook();
    static bool HasProductViewLookup();

    // ---- Creation and state ----
    int Create(int x, int y, int width, int height, double angle, int zKey, CProdCtrlHost* owner, int id);
    bool IsEmpty() override;
    bool IsImageModified() const { return m_nImageModified != 0; }
    bool HasOriginalCopy() const { return !m_original.isNull(); }
    int GetImageWidth() const { return m_view.ImageWidth(); }
    int GetImageHeight() const { return m_view.ImageHeight(); }
    // 16777216 for true colour, 256 otherwise; 0 without a picture.
    int GetColorCount() const;
    PictViewRect GetVisibleImageRect();
    int GetDpi();
    // Level of the quality marker (PictQuality) against the product type.
    int GetQualityLevel();

    // ---- Content ----
    // 0, or -1 (the control then empty) when the file cannot be read.
    int SetImageFile(const std::string& file, const std::string& originalFile, const std::string& backupFile,
                     int copy, int autoRotate, int color, const PictViewRect* view);
    // A picture in memory (a pasted one); the file names become empty.
    int SetImageFromBitmap(const QImage& bitmap, const std::string& originalFile);
    void LoadSymbol(int symbolId, int categoryId);
    int DropContent(const std::string& file, const QImage* bitmap, int keepFile, int symbol) override;
    int CanAcceptDrop(int dragKind) override;
    void Empty() override;
    int EmptyAndNotify();
    int Detach() override;
    void SetEffect(int effectId, int categoryId);
    int DropEffect(uint32_t packed) override;
    // The customer turned the picture's file turnedFile by 90 degrees (left:
    // counter-clockwise): the frame turns what it shows along, its
    // pre-colour copy too, and its view starts afresh. A frame still reading
    // turnedFile reads it again; a camera copy is turned without decoding
    // into a file of newFile (a fresh name that is its own, "" when none),
    // anything else is turned in memory and written at the next save.
    // 0, or -1 for an empty or symbol frame.
    int TurnPicture(bool left, const std::string& turnedFile, const std::function<std::string()>& newFile);

    // ---- View ----
    void SetupView(int fill, const PictViewRect* view);
    // The fill the frame's layout gives: a picture that goes in anew takes
    // it, though the one before was a crop placed whole; -1 when unknown.
    void SetFrameFill(int fill) { m_nFrameFill = fill; }
    void TakeFrameFill()
    {
        if (m_nFrameFill >= 0)
            m_nFill = m_nFrameFill;
    }
    void ResetView(const PictViewRect* view) { SetupView(m_nFill, view); }
    // What a new layout of the frame sets up again (CPictView::GetLayoutView).
    bool GetLayoutView(PictViewRect& view) { return m_view.GetLayoutView(view); }
    bool IsViewPending() const { return m_view.IsSetupPending(); }
    void ZoomToRect(int left, int top, int right, int bottom, bool remember);
    void SetZoomFactor(double zoom, bool recompute);
    void ApplyZoom(double zoom);
    void SetOffset(int x, int y);
    int Pan(int dx, int dy);
    double GetZoom() const { return m_view.GetZoom(); }
    int SetZoom(double percent);
    // Replaces a drawn preview by the full picture; 1 when it did.
    int CompletePreview();
    // The full picture of a frame that shows its preview, decoded and
    // scaled to the preview's place by MakeFullPicture on any thread, then
    // taken by CompletePreview on the window's.
    struct FullPicture {
        QImage working;
        QImage display;
    };
    // Whether the frame shows a preview whose picture is still to be decoded;
    // then its bytes and the size it is shown at.
    bool WantsFullPicture(QByteArray& bytes, QSize& displaySize) const;
    static FullPicture MakeFullPicture(const QByteArray& bytes, QSize displaySize);
    int CompletePreview(FullPicture made);
    bool IsShowingPreview() const { return m_nShowingPreview != 0; }
    // Whether the frame shows the place of a preview still being read.
    bool IsAwaitingPreview() const { return m_nShowingPreview != 0 && m_bAwaitingPreview; }
    // Draws the preview the frame waited for; a null one (unreadable) has
    // the full picture decoded instead. 1 when the frame changed.
    int ShowArrivedPreview(const QImage& preview);
    const CPictView& GetView() const { return m_view; }

    // ---- Output ----
    int SaveImage(const std::string& file);
    // Writes the copy kept from before the colour treatment; it is dropped
    // once written (kept when the write failed, for the next save).
    int SaveOriginal(const std::string& file);
    // The pre-colour copy on disk is now file (the same pixels elsewhere).
    void SetBackupFileName(const std::string& file) { m_strBackupFileName = file; }
    // The visible part of the full picture on opaque white; null without one.
    QImage CopyVisibleToBitmap();
    // The visible part: of the full picture (its view rectangle), or of the
    // display image as the frame shows it. Null when there is none.
    QImage GetVisibleCrop(bool fromWorkingImage);
    bool GetQualityMarkerRect(QRect& rect, int& level);
    const QImage& GetDisplayImage() const { return m_display; }
    const QImage& GetWorkingImage();

    // ---- User actions ----
    void Edit();
    void ShowFileInfo();
    ::fw::DropEffect StartDrag();
    int OnContextMenu(uint32_t flags, int x, int y);

    // ---- Overrides ----
    QImage* Render() override;
    void SetGeometry(int x, int y, int width, int height, double angle) override;
    int OnLButtonDown(uint32_t flags, int x, int y) override;
    int OnLButtonUp(uint32_t flags, int x, int y) override;
    int OnLButtonDblClk(uint32_t flags, int x, int y) override;
    int OnRButtonDown(uint32_t flags, int x, int y) override;
    int OnMouseMove(uint32_t flags, int x, int y) override;
    QSize GetMaxSize() override;
    void NotifyChanged() override;

private:
    void FreeImages();
    // The JPEG quality of a copy written from the decoded picture.
    int CopyQuality() const;
    bool MakeDisplay(int width, int height, double zoom);
    // Decodes a picture whose decode was put off; false when it fails (the
    // control is then empty).
    bool EnsureWorkingImage();
    // The marker image and tooltip key for a level; null without markers.
    const QImage* Marker(int level, const char** tooltipKey) const;
    // The crop of the display image at the view offset, and where the look
    // puts it.
    QRect DisplayCropRect() const;
    QPoint CropOrigin(const QRect& crop) const;
    void ForwardClick(bool down, uint32_t flags, int x, int y);
    void ViewChanged();

    int m_nImageModified = 0;
    int m_nFrameFill = -1;
    int m_nPreviewAllowed = 0;
    int m_nShowingPreview = 0;
    bool m_bAwaitingPreview = false;
    QImage m_working;
    QImage m_display;
    QImage m_original;
    QImage m_preview;
    // A picture read but not decoded yet, and its pixel format.
    QByteArray m_pendingBytes;
    QImage::Format m_format = QImage::Format_Invalid;
    // The working picture is the file m_strFileName as read, only set upright.
    bool m_bWorkingIsFile = false;
    CPictView m_view;
    std::string m_strQualityTooltip;
    std::string m_strGeneralTooltip;
    int m_nCenterWhenSmaller = 1;
};

} // namespace fw
