#pragma once

// The main view in which the user gathers the photos for a new product (or
// adds photos to the product being designed): a photo list with a cover
// zone sized to the product's cover frames, how many photos the product
// wants, Add photos, Remove, Select all / none, a thumbnail size slider,
// Back and Continue.

#include "controls/baseview.h"
#include "photos/thumbnaillistview.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace fw {

class CLinkLabel;
class CLogarithmicSliderCtrl;
class CPictureImport;
class CSelectionImportHost;
class CSkinnedLabel;
class CTimerIds;
class CTooltipBitmapButton;

class CSelectPhotosView : public CBaseView, public IPhotoItemSource {
    Q_OBJECT

public:
    enum : int { kIdAdd = 1523, kIdAddLarge = 1524, kIdBack = 1059, kIdRemove = 1060, kIdContinue = 1018,
                 kIdSelectAll = 1525, kIdSelectNone = 1526, kIdMarkLabel = 1527, kIdFooterLabel = 1528,
                 kIdSlider = 1304, kIdList = 111 };

    Q_INVOKABLE explicit CSelectPhotosView(QWidget* parent = nullptr);
    ~CSelectPhotosView() override;

    // ---- CBaseView ----------------------------------------------------------
    void OnInitialUpdate() override;
    void OnDraw(QPainter& painter) override;
    void LayoutControls() override;
    int QueryLeave() override { return CanLeave(); }
    int GetViewKind() override { return 42; }

    std::vector<std::unique_ptr<CThumbnailItem>> GetPhotoItems() override;
    // Nonzero: stay. A cached designer comes back in place of this view.
    int CanLeave();
    void ComputeWantedCounts();
    void UpdateControlVisibility();
    void OnAddPhotos();
    // Pictures from a camera, scanner or drive, chosen in the device dialog
    // (the picture dialog's Cameras), join the selection.
    void ImportFromDevice();
    // Pictures join the selection in this order; a folder's pictures (its
    // whole tree when it ends in "/") in their order.
    void AddPictures(const std::vector<std::string>& paths);
    void AddFolderPictures(const std::string& folder);
    CPictureImport* Import() const { return m_pImport.get(); }
    void OnRemove();
    void OnContinue();
    void FillInitialPictures();
    // Names the chosen photos the list found gone from their folders.
    void TellMissingPhotos();
    void OnCommand(int id);
    // The size images: 50 or 225 pixels square.
    void SetThumbnailSize(int side);

    CThumnailListView* List() const { return m_pList; }
    int WantedMinimum() const { return m_nMinimum; }
    int WantedMaximum() const { return m_nMaximum; }
    // "SIZEINFO1 21 SIZEINFO2 31 SIZEINFO3          NUMBERIMAGES".
    QString FooterText() const;
    // The intro as shown: the cover box it speaks of shows with the first
    // photo, so an empty list's intro leaves it out.
    QString IntroText() const;
    QWidget* Control(int id) const;
    bool IsContinuing() const { return m_bContinuing; }
    // Where the painted texts go: the footer panel, its counts, the move
    // hint and the intro.
    QRect FooterPanel() const { return m_rcFooter; }
    QRect CountsRect() const { return m_rcCounts; }
    QRect HintRect() const { return m_rcHint; }
    QRect IntroRect() const { return m_rcIntro; }
    bool ContentQueued() const { return m_bContentQueued; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    QRect SmallImageRect() const;
    QRect LargeImageRect() const;

    CThumnailListView* m_pList = nullptr;
    CTooltipBitmapButton* m_pAdd;
    CTooltipBitmapButton* m_pAddLarge;
    CTooltipBitmapButton* m_pBack;
    CTooltipBitmapButton* m_pRemove;
    CTooltipBitmapButton* m_pContinue;
    CLinkLabel* m_pSelectAll;
    CLinkLabel* m_pSelectNone;
    CSkinnedLabel* m_pMarkLabel;
    CSkinnedLabel* m_pFooterLabel;
    CLogarithmicSliderCtrl* m_pSlider;
    QImage m_imgSmall, m_imgLarge, m_imgKnob, m_imgSeparator;
    QRect m_rcListPanel, m_rcFooter, m_rcSlider;
    QRect m_rcCounts;   // the footer's wanted and chosen counts, clear of its controls
    QRect m_rcHint, m_rcIntro;
    QColor m_crPanel, m_crText;
    QFont m_fontBold11, m_fontRegular11, m_fontBold15;
    QString m_strTitle, m_strSelection, m_strNumberImages, m_strIntro, m_strIntroEmpty, m_strEmptyClick, m_strEmptyText,
        m_strSizeInfo1, m_strSizeInfo2, m_strSizeInfo3, m_strMoveHead, m_strMoveBody;
    int m_nMinimum = 0;
    int m_nMaximum = 0;
    int m_nScrollDx = 0;
    int m_nScrollDy = 0;
    bool m_bInitialised = false;
    bool m_bContinuing = false;
    bool m_bContentQueued = false;
    CTimerIds* m_pTimers;
    std::unique_ptr<CSelectionImportHost> m_pImportHost;
    std::unique_ptr<CPictureImport> m_pImport;
};

} // namespace fw
