#pragma once

// The photo editor: one picture in a CImageView with the tools above it
// (zoom, turn, crop, automatic fix, red eye, black and white, sepia,
// brightness) and its file operations (save, save as, rename, delete,
// print). It runs as the program's main view beside the photo list, or as
// the content of the edit dialog for one file. Every question goes through
// PhotoQuestions(); the document and the photo list are reached through the
// two small interfaces below, which the program implements above us.

#include "controls/baseview.h"
#include "photos/imageview.h"
#include "photos/photodialogs.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QMenu;
class QPaintDevice;
class QPrinter;

namespace fw {

class CLogarithmicSliderCtrl;
class CTooltipBitmapButton;
class CTooltipComboBox;
class CTooltipRadioButton;
class CTooltipRoundedButton;

// What the editor asks of the photo list beside it (the list of the
// current folder's pictures). Indexes are list positions.
class IPhotoList {
public:
    virtual ~IPhotoList() = default;
    virtual int GetCount() const = 0;
    virtual std::string GetPath(int index) const = 0;
    virtual void UnmarkAll() = 0;
    virtual void Mark(int index) = 0;
    // The item takes the path (a new one, or the same, which reloads its
    // thumbnail).
    virtual void SetPath(int index, const std::string& path) = 0;
    virtual void Remove(int index) = 0;
    // Appended as the last item; the list is laid out again.
    virtual void Add(const std::string& path) = 0;
    // A new picture made from the item at index, listed right after it;
    // its index.
    virtual int AddBeside(int index, const std::string& path)
    {
        (void)index;
        Add(path);
        return GetCount() - 1;
    }
    virtual int GetSelectedCount() const = 0;
    // The selected pictures, as the delete question names them.
    virtual std::vector<std::string> GetSelectedPaths() const { return {}; }
    virtual void RotateSelected(bool left) = 0;
    virtual void DeleteSelected() = 0;
};

// What the editor needs of the program: the profile, the document's picture
// state and recent folders, the photo list and the web view's way back.
class IPhotoEditorHost {
public:
    virtual ~IPhotoEditorHost() = default;
    virtual int GetProfileInt(const std::string& section, const std::string& name, int defaultValue) = 0;
    virtual void WriteProfileInt(const std::string& section, const std::string& name, int value) = 0;
    // The picture to show first and whether it has been shown.
    virtual std::string GetCurrentPicturePath() = 0;
    virtual void SetCurrentPicturePath(const std::string& path) = 0;
    virtual bool GetCurrentPictureShown() = 0;
    virtual void SetCurrentPictureShown(bool shown) = 0;
    virtual void SetLastEditedPicture(const std::string& path) = 0;
    virtual std::vector<std::string> GetRecentFolders() = 0;
    // Null while the frame has no list.
    virtual IPhotoList* GetPhotoList() = 0;
    // Close: the web view goes back one page.
    virtual void GoBack() = 0;
};

// The host in use; without one the editor keeps its settings in memory and
// runs without a list.
IPhotoEditorHost& PhotoEditorHost();
// False while only the in-memory stand-in answers.
bool HasPhotoEditorHost();
void SetPhotoEditorHost(IPhotoEditorHost* host);

// Where a picture goes on a printed page. Logical units are the printer's
// dots per inch halved until below 300; one picture pixel is one logical
// unit unless the picture must shrink to fit the printable area.
struct PrintPlacement {
    int logicalDpiX = 0;
    int logicalDpiY = 0;
    QSizeF area;        // printable area, logical units
    double scale = 1.0; // picture pixels to logical units
    QRectF target;      // device pixels, centred in the printable area
};
PrintPlacement ComputePrintPlacement(int dpiX, int dpiY, int deviceWidth, int deviceHeight, QSize picture);

// Writes the picture to path in the format of its extension (JPEG at the
// quality, PNG, BMP, TIFF): encoded in memory and put in place by a
// CReplacementFile, so a failure leaves the old file as it was. A JPEG
// takes the EXIF block of exifSource (a JPEG file, may be path itself)
// without its old thumbnail. 0, or -1.
int WritePictureFile(const QImage& image, const std::string& path, int jpegQuality,
                     const std::string& exifSource);

// The quality a JPEG made from the picture file original is written at:
// quality, raised to what the original JPEG was written at (judged from its
// quantisation tables), so a save loses no more than the camera did.
int KeptJpegQuality(const std::string& original, int quality);

// The edit dialog hosts this editor (the program calls it at start).
void InstallEditPhotoPane();

// Paths as the file system compares them: exactly.
inline bool SamePath(const std::string& a, const std::string& b) { return a == b; }

class CMainView : public CBaseView, public IEditPhotoPane {
    Q_OBJECT

public:
    enum EditorModeKind { kModeMain = 1, kModeDialog = 2 };

    // Control ids.
    enum : int {
        kIdPicture = 1045, kIdZoom = 1512, kIdRotateLeft = 1009, kIdRotateRight = 1010, kIdCrop = 1011,
        kIdAutoFix = 1028, kIdRedEye = 1031, kIdBlackWhite = 1348, kIdSepia = 1349, kIdBrightness = 1350,
        kIdCropFormat = 1083, kIdCropLandscape = 1459, kIdCropPortrait = 1460, kIdCropOk = 1084,
        kIdCropCancel = 1092, kIdRedEyeCancel = 1093, kIdReset = 1243, kIdSave = 1245, kIdDialogOk = 1085,
        kIdDialogCancel = 1094, kIdClose = 1311, kIdHiddenCombo = 1012
    };
    // Menu commands.
    enum : int {
        kCmdRotateLeft = 32809, kCmdRotateRight = 32810, kCmdCrop = 32811, kCmdQuickFix = 32812,
        kCmdRedEye = 32813, kCmdBlackWhite = 32864, kCmdSepia = 32865, kCmdBrightness = 32866,
        kCmdSaveAs = 32772, kCmdRename = 32773, kCmdDelete = 32774, kCmdPrint = 32775, kCmdPictureInfo = 32776,
        kCmdAllRotateLeft = 32779, kCmdAllRotateRight = 32780, kCmdAllDelete = 32781, kCmdFullScreen = 32783,
        kCmdSlideShow = 1038, kCmdZoom10 = 32847, kCmdZoom200 = 32853, kCmdZoomFit = 32854
    };
    enum : int { kTimerFirstPicture = 123, kTimerCropRestore = 2371, kTimerFocus = 2372 };

    Q_INVOKABLE explicit CMainView(QWidget* parent = nullptr, int editorMode = kModeMain);
    ~CMainView() override;

    // ---- CBaseView --------------------------------------------------------
    void OnInitialUpdate() override;
    void OnDraw(QPainter& painter) override;
    void LayoutControls() override;
    int QueryLeave() override { return CanLeave(); }
    int SpareQuery() override { return ResolveEdits(); }
    int GetViewKind() override { return 6; }
    intptr_t OnThumbnailEdit(uintptr_t index, intptr_t) override;
    intptr_t OnThumbnailRenaming(uintptr_t index, intptr_t) override;
    intptr_t OnThumbnailFolderLoaded(uintptr_t, intptr_t) override;

    // ---- The view ---------------------------------------------------------
    // 0, or -1 when the file does not exist (the shown picture stays).
    int LoadPicture(const std::string& path) override;
    // Asks about unsaved edits until they are resolved: 0, or 1 when the
    // user cancelled and stays with the edits.
    int CanLeave();
    int ResolveEdits();
    // The photo list renamed or moved a picture; the editor follows when it
    // shows it.
    void OnPictureRenamed(const std::string& oldPath, const std::string& newPath);
    // Runs a command of the menu or the buttons.
    void OnCommand(int id);
    // The screen width the group spacing follows (default the screen's);
    // set before the first layout.
    void SetScreenWidth(int width) { m_nScreenWidth = width; }
    // The photo list received its first picture: the editor shows the
    // document's current picture 100 ms later.
    void StartFirstPictureTimer();

    // ---- Edit operations --------------------------------------------------
    void OnRotateLeft() { Rotate(true); }
    void OnRotateRight() { Rotate(false); }
    void OnCrop();
    void ApplyCropFormat();
    void OnCropFormatChanged();
    void OnCropLandscape() { OnCropOrientation(true); }
    void OnCropPortrait() { OnCropOrientation(false); }
    void OnCropOk();
    void OnCropCancel() { LeaveCropMode(); }
    void LeaveCropMode();
    void OnRedEye();
    void LeaveRedEyeMode();
    void OnQuickFix();
    void OnBlackWhite();
    void OnSepia();
    void OnBrightness();
    void OnReset();
    // 0, or -1 when cancelled or impossible. replaceAnswered: the customer
    // already chose to save over the file (the change question's "Save the
    // changes"), so it is not asked again.
    int SavePicture(bool replaceAnswered = false);
    int SavePictureAs();
    void OnRenamePicture();
    void DeletePicture();
    // 0 printed, -1 cancelled or failed.
    int OnPrintPicture();
    void MarkEdited();
    void ClearEdited() override;
    // Dialog mode: the change question before the dialog is cancelled;
    // "save" is the dialog's own, over the file.
    int ResolveCancel() override;
    std::string ChooseSaveTarget(const std::string& path) override;

    // ---- The edit dialog's pane (dialog mode) ------------------------------
    QWidget* Widget() override { return this; }
    CImageView* ImageControl() override { return m_pPicture; }
    int WritePicture(const std::string& path, int jpegQuality) override;
    // The dialog whose OK and Cancel the view's buttons run.
    void SetEditDialog(CDlgEditPhoto* dialog) { m_pEditDialog = dialog; }
    // The picture fills a product's frame of this shape (its own sides):
    // the crop offers the shape first and starts with it. Set before the
    // first update; empty for none.
    void SetFrameShape(const QSizeF& shape) { m_szFrameShape = shape; }

    // ---- State, for the host and tests ------------------------------------
    int EditorMode() const { return m_nEditorMode; }
    const std::string& GetPath() const { return m_strPath; }
    bool IsEdited() const { return m_bEdited; }
    int PictureFileType() const { return m_nPictureFileType; }
    int CropMode() const { return m_nCropMode; }
    QRect CropFrame() const { return m_rcCropFrame; }
    bool IsRedEyeMode() const { return m_bRedEyeMode; }
    int GroupSpacing() const { return m_nGroupSpacing; }
    QRect GroupRect(int index) const { return m_rcGroups[static_cast<size_t>(index)]; }
    const QString& HintText() const { return m_strHint; }
    CImageView* ImageView() const { return m_pPicture; }
    CLogarithmicSliderCtrl* ZoomSlider() const { return m_pZoomSlider; }
    QWidget* Control(int id) const;
    // The zoom step the context menu checks (its command), kCmdZoomFit when
    // fitting, 0 when none.
    int CheckedZoomCommand() const;
    QMenu* ContextMenu() const { return m_pMenu; }
    // Whether the full-screen window, or the slide show, is open.
    bool IsFullScreen() const;
    bool IsSlideShowOn() const;
    // Closes the full-screen window (when open); the editor then shows the
    // picture it showed last.
    void LeaveFullScreen();
    // Where the editor's questions stand: over the full-screen window or
    // the slide show while one is open, else over the editor.
    QWidget* QuestionParent();
    class CFullScreenPictureWnd* FullScreenWindow() const { return m_pFullScreenWnd; }
    class CSlideShowWnd* SlideShowWindow() const { return m_pSlideShowWnd; }
    // Fills the menu's enabled and checked states as it would be shown.
    void UpdateContextMenu();
    // Opens the document's current picture when one waits to be shown.
    bool OpenCurrentPicture();

signals:
    // Dialog mode: the host ends with OK (the picture was written) or Cancel.
    void dialogDone(int result);

protected:
    // Sets the file's attributes to normal (the owner may write); false when
    // it stays read-only.
    virtual bool MakeFileWritable(const std::string& path);

    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void CreateControls();
    void SetupContextMenu();
    void LoadCropFormats();
    void ShowPlaceholder();
    void UpdateSlider();
    // Marks the list's items of the picture shown, and only those.
    void MarkShownPicture();
    void SetZoomStep(int percent);
    void ZoomFit();
    void OnSliderMoved();
    int Ask(const std::string& text, const std::string& caption, int buttons, bool textIsKey = true,
            bool captionIsKey = true);
    void ShowEditButtons();
    void Rotate(bool left);
    bool IsGif(bool saving = false);
    int JpegQualityForSave();
    int WriteTo(const std::string& path);
    void ReloadThumbnails(const std::string& path);
    void OnCropOrientation(bool landscape);
    void SelectCropFrame(const QRect& frame);
    void FollowFrameShape();
    bool ReportCropTooSmall();
    void OnControlMouseDown(int button, int x, int y);
    void OnSelectionDone();
    void OnControlClick();
    void ApplyFilter(int kind);
    void SaveAndClose();
    // The folder the save dialog starts in.
    std::string SaveStartFolder();
    // A new picture's file, asked in the save dialog; never the shown
    // picture's own. "" when the customer cancelled.
    std::string ChooseNewPicturePath();
    // The format text of a print format (0 the first of the language file's).
    std::string CropFormatText(int index) const;
    // Entries of the crop list before the print formats: the frame's shape.
    int FrameShapeEntries() const { return m_szFrameShape.isEmpty() ? 0 : 1; }
    bool IsFrameShapeChosen() const;
    // The chosen print format is the one the next crop starts with.
    void RememberCropFormat();
    IPhotoList* List() const;
    void OnFullScreen();
    void OnSlideShow();
    void OpenFullScreenPicture();

    // Controls.
    CImageView* m_pPicture = nullptr;
    CLogarithmicSliderCtrl* m_pZoomSlider = nullptr;
    std::vector<std::pair<int, CTooltipRoundedButton*>> m_ToolButtons;
    std::vector<std::pair<int, CTooltipBitmapButton*>> m_BitmapButtons;
    CTooltipComboBox* m_pCropFormat = nullptr;
    QComboBox* m_pHiddenCombo = nullptr;
    CTooltipRadioButton* m_pLandscape = nullptr;
    CTooltipRadioButton* m_pPortrait = nullptr;
    QMenu* m_pMenu = nullptr;
    std::array<QString, 8> m_strCaptions;
    QString m_strHint;

    int m_nEditorMode = kModeMain;
    CDlgEditPhoto* m_pEditDialog = nullptr;
    QSizeF m_szFrameShape;
    std::string m_strPath;
    bool m_bEdited = false;
    int m_nPictureFileType = 0;

    int m_nCropMode = 0;
    QRect m_rcCropFrame;
    QRect m_rcFirstFrame;
    double m_dCropRatio = 0.0;
    int m_nMinLongSide = 0;
    int m_nMinShortSide = 0;
    class CCropFrameDrag* m_pCropDrag = nullptr;
    bool m_bTooSmallShown = false;

    bool m_bRedEyeMode = false;
    bool m_bBrightnessActive = false;
    class CFullScreenPictureWnd* m_pFullScreenWnd = nullptr;
    class CSlideShowWnd* m_pSlideShowWnd = nullptr;
    QPoint m_ptLastLButton;

    int m_nScreenWidth = 0;
    int m_nGroupSpacing = 20;
    std::array<QRect, 8> m_rcGroups;
    QRect m_rcHint;
    bool m_bLayoutDone = false;
    bool m_bToolsShown = false;
    QColor m_crViewBg;
    QColor m_crHighlight;
    QColor m_crCaption;
    QFont m_fontCaption;
    QImage m_imgSeparator;
    int m_nActiveGroup = -1;
    class CTimerIds* m_pTimers = nullptr;
};

} // namespace fw
