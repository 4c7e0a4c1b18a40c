// The editor's operations on the shown picture and its file.

#include "photos/mainview.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedsliderctrl.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "core/shared/atomicfile.h"
#include "photos/cropframe.h"
#include "photos/imagefilters.h"
#include "photos/redeye.h"
#include "photos/photoquestions.h"
#include "photos/thumbnaillistview.h"
#include "platform/qt/nestedloops.h"
#include "platform/qt/timerids.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

// The lowered extension keeps its dot, so "Beach.JPG" gives ".jpg" and a name without an extension
// gives an empty string. Callers compare against dotted forms.
std::string LowerExtension(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A file only root may still write counts as protected too.
bool IsProtected(const std::string& path)
{
    // stat follows links, so the answer is about the link's target. When the call fails, as for a
    // missing file, the path counts as not protected.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (!(st.st_mode & S_IWUSR) || ::access(path.c_str(), W_OK) != 0);
}

// An empty name counts as blank too, because all_of is true for an empty range.
bool IsBlankName(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

// ---- Files and printing -------------------------------------------------

int WritePictureFile(const QImage& image, const std::string& path, int jpegQuality, const std::string& exifSource)
{
    // The format follows the extension alone, not the type of the picture that was loaded. A null
    // image, an empty path or an extension not handled below returns -1 before the file is
    // touched.
    if (image.isNull() || path.empty())
        return -1;
    const std::string ext = LowerExtension(path);
    const char* format = nullptr;
    bool jpeg = false;
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") {
        format = "jpeg";
        jpeg = true;
    } else if (ext == ".png") {
        format = "png";
    } else if (ext == ".bmp") {
        format = "bmp";
    } else if (ext == ".tif" || ext == ".tiff") {
        format = "tiff";
    }
    if (!format)
        return -1;

    // The whole picture is encoded in memory first, so a failing encoder returns with the old file
    // still intact.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        // Quality is set for JPEG only, and out-of-range values are pulled into 1 to 100, so 0
        // becomes 1. JPEG holds no transparency, which is why the picture is flattened on white
        // below; the other formats get the image as it is.
        if (jpeg)
            writer.setQuality(std::clamp(jpegQuality, 1, 100));
        if (!writer.write(jpeg ? FlattenedOnWhite(image) : image))
            return -1;
    }
    std::vector<unsigned char> data(bytes.begin(), bytes.end());
    std::error_code ec;
    // The EXIF data goes into the encoded bytes before the file is replaced. On a save over the
    // original, exifSource and path are the same file, and replacing it first would lose the data
    // to copy.
    if (jpeg && !exifSource.empty() && fs::is_regular_file(exifSource, ec) && IsJpegFile(exifSource))
        CopyJpegExif(exifSource, data);

    // The picture's own name is replaced, never a file a link there names.
    return ReplaceRegularFile(path, data.data(), data.size());
}

int KeptJpegQuality(const std::string& original, int quality)
{
    // Only a file's own content is read (a pipe named like a picture would
    // wait for ever); anything but a JPEG estimates 0.
    std::error_code ec;
    if (original.empty() || !fs::is_regular_file(fs::symlink_status(original, ec)))
        return quality;
    // The higher value wins: asked for 90, a file estimated at 95 is written at 95 and one
    // estimated at 70 at 90. An estimate of 0 therefore leaves the asked quality unchanged.
    return std::max(quality, EstimateJpegQuality(original));
}

// Works in a reduced logical resolution, where one picture pixel is one unit, and converts the
// result back to device pixels. At 600 dpi on a 4800 x 6600 page, the dpi halves to 150 and the
// area is 1200 x 1650. A 3000 x 2000 picture then gets scale 0.4, becomes 1200 x 800 with top
// margin 425, and lands at (0, 1700) sized 4800 x 3200.
PrintPlacement ComputePrintPlacement(int dpiX, int dpiY, int deviceWidth, int deviceHeight, QSize picture)
{
    PrintPlacement out;
    // Guards the divisions below; the caller gets the placement with its default values.
    if (dpiX <= 0 || dpiY <= 0 || picture.isEmpty())
        return out;
    out.logicalDpiX = dpiX;
    // Halving stops below 300, so 300 becomes 150, 720 becomes 180 and 200 stays. Each axis is
    // reduced on its own, since a printer may have different resolutions across and down.
    while (out.logicalDpiX >= 300)
        out.logicalDpiX /= 2;
    out.logicalDpiY = dpiY;
    while (out.logicalDpiY >= 300)
        out.logicalDpiY /= 2;
    out.area = QSizeF(static_cast<double>(out.logicalDpiX) * deviceWidth / dpiX,
                      static_cast<double>(out.logicalDpiY) * deviceHeight / dpiY);
    const double w = picture.width();
    const double h = picture.height();
    // Pictures are only ever shrunk. One that fits the area keeps the default scale set in
    // PrintPlacement.
    if (w > out.area.width() || h > out.area.height()) {
        // The direction that overflows most, measured against the area, so
        // the other one fits as well.
        out.scale = std::min(out.area.width() / w, out.area.height() / h);
    }
    const double left = (out.area.width() - w * out.scale) / 2;
    const double top = (out.area.height() - h * out.scale) / 2;
    const double toDeviceX = static_cast<double>(dpiX) / out.logicalDpiX;
    const double toDeviceY = static_cast<double>(dpiY) / out.logicalDpiY;
    out.target = QRectF(left * toDeviceX, top * toDeviceY, w * out.scale * toDeviceX, h * out.scale * toDeviceY);
    return out;
}

// True means that nothing about the file's mode stands in the way of a write. A missing file gives
// true as well, since there is no mode to change.
bool CMainView::MakeFileWritable(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    // A name that is no picture file any more is refused by the write; its
    // link's target keeps its mode.
    if (!S_ISREG(st.st_mode))
        return false;
    // Only the owner's write bit is added and the other mode bits stay, so 0444 becomes 0644. The
    // result of chmod is not looked at because the check below tests whether the file can really
    // be written, also when the file belongs to someone else.
    if (!(st.st_mode & S_IWUSR))
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    return !IsProtected(path);
}

int CMainView::WritePicture(const std::string& path, int jpegQuality)
{
    // The quality is compared with the shown file m_strPath, not with the target, and is handed
    // over through the model, where WriteTo reads it.
    m_pPicture->Model().SetJpegQuality(KeptJpegQuality(m_strPath, jpegQuality));
    return WriteTo(path);
}

// Writes the model's picture with the quality last stored there, so callers that care about JPEG
// quality must set it first. Returns 0 on success.
int CMainView::WriteTo(const std::string& path)
{
    // EXIF data is taken from the shown file, and only when that was loaded as a JPEG. So
    // m_strPath must still name the source picture when this runs.
    const std::string exifSource = m_nPictureFileType == CPictureModel::kFileJpeg ? m_strPath : std::string();
    return WritePictureFile(m_pPicture->Model().Image(), path, m_pPicture->Model().JpegQuality(), exifSource);
}

void CMainView::ReloadThumbnails(const std::string& path)
{
    // The loop does not stop at the first match, so a picture listed twice has both its rows set
    // again.
    if (IPhotoList* list = List())
        for (int i = 0; i < list->GetCount(); ++i)
            if (SamePath(list->GetPath(i), path))
                list->SetPath(i, path);
}

// Tells the user about the refusal itself, so a caller that gets true only has to return. The
// decision rests on the loaded file type, not on the name's extension.
bool CMainView::IsGif(bool saving)
{
    if (m_nPictureFileType != CPictureModel::kFileGif)
        return false;
    Ask(saving ? "MAINVIEW_ERROR_CANT_SAVE_GIFS" : "MAINVIEW_ERROR_CANT_EDIT_GIFS", "", MB_OK);
    return true;
}

// ---- Turning ------------------------------------------------------------

void CMainView::Rotate(bool left)
{
    // Turns either only the picture in memory, as an edit waiting for Save, or the file itself,
    // followed by a reload. Which one is decided before anything changes, and a failed write falls
    // back to the turn in memory.
    if (IsGif())
        return;
    CPictureModel& model = m_pPicture->Model();
    auto turnInMemory = [&] {
        // The undo copy must be taken before the turn. Left is 90 and right is 270, so the angle
        // counts counterclockwise.
        model.SaveUndo();
        model.Turn(left ? 90 : 270);
        m_pPicture->PictureChanged();
    };
    std::error_code ec;
    // The dialog writes its picture on OK, and an edited picture waits for
    // Save: only the editor's turn of an unedited picture goes to its file
    // at once.
    if (m_nEditorMode == kModeDialog || m_bEdited || m_strPath.empty() || !fs::exists(m_strPath, ec)) {
        turnInMemory();
        MarkEdited();
        return;
    }
    // The customer's own file is replaced only on their yes; by default the
    // turned picture is a new one beside it, which the editor shows from
    // then on.
    const std::string original = m_strPath;
    std::string target = original;
    const ReplaceChoice choice = MayReplaceOriginal(QuestionParent(), original);
    if (choice == ReplaceChoice::Cancel)
        return;
    if (choice == ReplaceChoice::NewPicture) {
        // The reserved name is an empty file that already exists on disk. It is filled with a copy
        // of the original because a JPEG is turned in place, and it is removed again if the copy
        // fails, so no empty picture stays behind.
        target = ReserveNewPictureName(original);
        if (target.empty() || !ReplaceFileWithCopy(original, target)) {
            if (!target.empty())
                RemoveFile(target);
            Ask("TOOLVIEW_CANT_SAVE", "", MB_OK);
            return;
        }
    } else if (!MakeFileWritable(original)) {
        Ask("MAINVIEW_ERROR_CANT_ROTATE_PROTECTED", "", MB_OK);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Kept from before the reload so that the view can be put back to the same spot after
    // LoadPicture.
    const QPoint scroll = m_pPicture->ScrollPosition();
    const bool jpeg = m_nPictureFileType == CPictureModel::kFileJpeg;
    bool written = false;
    if (jpeg) {
        // Losslessly where the picture's blocks allow, else turned whole and
        // written at once: the answer above decided where the turn goes, and
        // Save must not ask it a second time.
        written = TurnPictureFile(target, left, PhotoEditorHost().GetProfileInt("Prefs", "jpegquality", 90)) == 0;
    } else {
        // Other formats are turned in memory first and written from there. If that write fails,
        // the shown picture is already turned, so the failure branch turns only JPEGs, which until
        // then were changed in the file alone.
        turnInMemory();
        written = WriteTo(target) == 0;
    }
    QApplication::restoreOverrideCursor();
    if (!written) {
        // The file keeps the old picture: the turn is an unsaved edit.
        if (target != original)
            RemoveFile(target);
        if (jpeg)
            turnInMemory();
        Ask("TOOLVIEW_CANT_SAVE", "", MB_OK);
        MarkEdited();
        return;
    }
    if (target != original) {
        // Both are listed as what they are: the original stays, the new
        // picture follows it.
        if (IPhotoList* list = List()) {
            // Stays -1 when the original is not in the list, and AddBeside is then called with -1.
            int at = -1;
            for (int i = 0; i < list->GetCount() && at < 0; ++i)
                if (SamePath(list->GetPath(i), original))
                    at = i;
            list->AddBeside(at, target);
        }
    }
    // The picture is read back from the file just written, which also makes a new picture beside
    // the original the shown one.
    LoadPicture(target);
    m_pPicture->ScrollTo(scroll.x(), scroll.y());
    ReloadThumbnails(target);
}

// ---- Crop ---------------------------------------------------------------

void CMainView::OnCrop()
{
    if (IsGif())
        return;
    // Mode 1 means crop is on but no frame is set yet; ApplyCropFormat raises it to 2 once a frame
    // stands. With a bad format or too small a picture it stays 1, and the orientation buttons
    // then change only their own state.
    m_nCropMode = 1;
    // For a product's frame the crop starts with the frame's shape, so the
    // picture fills the frame; otherwise with the preferred print format.
    const int preset = PhotoEditorHost().GetProfileInt("Prefs", "defaultcrop", 1);
    // Without frame shapes, preset 1 picks entry 0 and presets 2 to 4 pick the entry of the same
    // number. Other values give -1, which leaves the box on its current entry.
    const int entry = FrameShapeEntries() > 0 ? 0 : (preset == 1 ? 0 : (preset >= 2 && preset <= 4 ? preset : -1));
    if (entry >= 0 && entry < m_pCropFormat->count())
        m_pCropFormat->setCurrentIndex(entry);
    RememberCropFormat();
    m_pCropFormat->show();
    // The combo box must be laid out before its geometry is read, because both orientation buttons
    // and the hint are placed from it.
    LayoutControls();
    const QRect combo = m_pCropFormat->geometry();
    m_pLandscape->move(combo.right() + 6, combo.top());
    m_pPortrait->move(m_pLandscape->geometry().right() + 6, combo.top());
    m_pLandscape->show();
    m_pPortrait->show();
    m_nActiveGroup = 2;
    m_strHint = AppText("EDITPHOTO_CROP_MESSAGE");
    m_rcHint = QRect(m_pPortrait->geometry().right() + 2, combo.top() - 10, 10, 44);
    ShowEditButtons();
    ApplyCropFormat();
}

void CMainView::SelectCropFrame(const QRect& frame)
{
    CPictureModel& model = m_pPicture->Model();
    model.ClearSelection();
    model.SetSelection(frame);
    m_pPicture->PictureChanged();
    // Read back from the model instead of copying the argument, so the stored frame is the
    // selection the model really holds.
    m_rcCropFrame = model.Selection();
}

// Sets the two buttons from the stored frame, for when a requested orientation could not be had. A
// square counts as portrait here.
void CMainView::FollowFrameShape()
{
    const bool portrait = m_rcCropFrame.height() >= m_rcCropFrame.width();
    m_pPortrait->SetCheck(portrait ? 1 : 0);
    m_pLandscape->SetCheck(portrait ? 0 : 1);
}

// Computes a new frame from the chosen entry and sets up selection, handles and orientation
// buttons to match. It runs on entering crop and on each change of format, so it has to undo what
// the previous format left behind.
void CMainView::ApplyCropFormat()
{
    CPictureModel& model = m_pPicture->Model();
    const bool shape = IsFrameShapeChosen();
    const CropFrameResult r =
        shape ? ComputeShapeFrame(m_szFrameShape.width(), m_szFrameShape.height(), model.Width(), model.Height())
              : ComputeCropFrame(CropFormatText(m_pCropFormat->currentIndex() - FrameShapeEntries()), model.Width(),
                                 model.Height());
    // An unreadable format returns before any member is changed, so the previous frame and its
    // limits stay in force.
    if (r.status == CropFrameResult::kBadFormat)
        return;
    m_nMinLongSide = r.minLongSide;
    m_nMinShortSide = r.minShortSide;
    if (r.status == CropFrameResult::kTooSmall) {
        // The old handles and selection must go before the message, or the frame of the former
        // format would stay on a picture that is too small for the new one.
        m_pCropDrag->Disable();
        model.ClearSelection();
        m_pPicture->PictureChanged();
        Ask("CROP_ERROR_TOO_SMALL", "", MB_OK);
        return;
    }
    // A ratio of 0 means a free selection: no handles and no orientation buttons, and
    // OnSelectionDone lets the user draw a new rectangle.
    m_dCropRatio = r.ratio;
    m_pPicture->SetOption("SCROLL", "0");
    m_pPicture->SetOption("SELECTRECT", "1");
    // The frame's shape has its orientation: turning it would no longer fit.
    m_pLandscape->setVisible(r.ratio != 0 && !shape);
    m_pPortrait->setVisible(r.ratio != 0 && !shape);
    SelectCropFrame(r.frame.ToQRect());
    // The first frame's orientation is the picture's (a square frame has
    // none of its own), or the frame's shape's.
    const bool landscape = shape ? !r.portrait : model.Width() >= model.Height();
    m_pLandscape->SetCheck(landscape ? 1 : 0);
    m_pPortrait->SetCheck(landscape ? 0 : 1);
    if (r.ratio != 0)
        m_pCropDrag->Enable(r.frame, r.ratio, r.minLongSide, r.minShortSide, shape);
    else
        m_pCropDrag->Disable();
    m_rcFirstFrame = m_rcCropFrame;
    m_nCropMode = 2;
}

void CMainView::OnCropFormatChanged()
{
    RememberCropFormat();
    ApplyCropFormat();
}

// The buttons change first, even when there is no frame to turn. A new frame is computed only in
// mode 2 with a fixed ratio, and only if the current one lies the other way.
void CMainView::OnCropOrientation(bool landscape)
{
    m_pLandscape->SetCheck(landscape ? 1 : 0);
    m_pPortrait->SetCheck(landscape ? 0 : 1);
    if (m_nCropMode != 2 || m_dCropRatio == 0)
        return;
    if ((m_rcCropFrame.width() >= m_rcCropFrame.height()) == landscape)
        return;
    // The limits are those the last ApplyCropFormat stored, so the turned frame obeys the same
    // minimum sides as the first one.
    const CropFrameResult r = ComputeOrientedFrame(!landscape, m_dCropRatio, m_nMinLongSide, m_nMinShortSide,
                                                   m_pPicture->Model().Width(), m_pPicture->Model().Height());
    if (r.status != CropFrameResult::kOk) {
        ReportCropTooSmall();
        // The old frame stays, so the buttons set above have to be put back to match it.
        FollowFrameShape();
        return;
    }
    SelectCropFrame(r.frame.ToQRect());
    m_pCropDrag->Enable(r.frame, m_dCropRatio, m_nMinLongSide, m_nMinShortSide);
}

// Crop mode ends either way, also when nothing was selected and only the message was shown.
void CMainView::OnCropOk()
{
    CPictureModel& model = m_pPicture->Model();
    if (model.HasSelection()) {
        model.SaveUndo();
        model.Crop();
        m_pPicture->PictureChanged();
        MarkEdited();
    } else {
        Ask("CROP_ERROR_NO_SELECTION", "", MB_OK);
    }
    LeaveCropMode();
}

void CMainView::LeaveCropMode()
{
    // Makes the call harmless when no crop is running. Without it, the selection, cursor and
    // active group of another tool would be reset.
    if (m_nCropMode == 0)
        return;
    // Cleared before the selection is dropped, so an OnSelectionDone arriving meanwhile returns at
    // once and starts no restore timer.
    m_nCropMode = 0;
    m_pCropDrag->Disable();
    m_pCropFormat->hide();
    m_pLandscape->hide();
    m_pPortrait->hide();
    m_pPicture->Model().ClearSelection();
    m_pPicture->PictureChanged();
    // Reverses the options set by ApplyCropFormat: dragging scrolls the picture again and no
    // longer selects.
    m_pPicture->SetOption("SELECTRECT", "0");
    m_pPicture->SetOption("SCROLL", "1");
    m_pPicture->SetCursorCode(CImageView::kCursorArrow);
    m_nActiveGroup = -1;
    m_strHint.clear();
    ShowEditButtons();
}

// Shows the message unless it was already shown here or by the drag handles, and returns whether
// it did so now.
bool CMainView::ReportCropTooSmall()
{
    if (m_bTooSmallShown || m_pCropDrag->TooSmallShown())
        return false;
    // Set before the message opens, so that a second call while it is on screen returns false and
    // does not stack another one.
    m_bTooSmallShown = true;
    OnSelectionDone();
    Ask("CROP_ERROR_TOO_SMALL", "", MB_OK);
    return true;
}

void CMainView::OnControlMouseDown(int button, int x, int y)
{
    // Remembers where the left button went down, in view coordinates. OnControlClick gets no
    // position of its own and relies on this point.
    if (button == 0)
        m_ptLastLButton = QPoint(x, y);
}

void CMainView::OnSelectionDone()
{
    if (m_nCropMode == 0)
        return;
    m_pPicture->SetSelectionColors(Qt::black, Qt::white);
    m_pPicture->SetCursorCode(CImageView::kCursorArrow);
    m_pPicture->SetOption("SCROLL", "0");
    // A frame with a ratio is dragged by its handles, never drawn anew.
    m_pPicture->SetOption("SELECTRECT", m_dCropRatio == 0 ? "1" : "0");
    // An empty selection is not stored, so m_rcCropFrame keeps the last real frame while the timer
    // is started.
    if (!m_pPicture->Model().HasSelection())
        m_pTimers->SetTimer(kTimerCropRestore, 10);
    else
        m_rcCropFrame = m_pPicture->Model().Selection();
}

// ---- Red eye ------------------------------------------------------------

void CMainView::OnRedEye()
{
    if (IsGif())
        return;
    // From here on, clicks on the picture are acted on by OnControlClick, until LeaveRedEyeMode
    // clears the flag.
    m_bRedEyeMode = true;
    m_nActiveGroup = 4;
    m_strHint = AppText("REDEYE_CLICK_ON_IMAGE");
    m_rcHint = QRect(50, m_pPicture->y() - 22, width() - 60, 20);
    ShowEditButtons();
    m_pPicture->SetCursorCode(CImageView::kCursorRedEye);
    GetForm()->update();
}

void CMainView::OnControlClick()
{
    if (!m_bRedEyeMode)
        return;
    m_strHint.clear();
    CPictureModel& model = m_pPicture->Model();
    const QPoint p = m_ptLastLButton;
    const QRect square = RedEyeSquareAt(*m_pPicture, p);
    // The dialog gets the eye around the click, its first circle over all
    // of the pupil's red: the square alone cut pupils in half.
    const RedEyeArea eye = RedEyeAreaAt(
        model.Image(), QPoint(m_pPicture->ViewToPictureX(p.x()), m_pPicture->ViewToPictureY(p.y())), square);
    const QRect area = eye.piece;
    // With no area around the click, no dialog opens and the tool simply waits for the next click.
    if (!area.isEmpty()) {
        // Selecting the area shows the user which part the dialog is working on; the selection is
        // cleared below whether the answer was yes or no.
        model.SetSelection(area);
        m_pPicture->PictureChanged();
        const QImage piece = model.Image().copy(area).convertToFormat(QImage::Format_ARGB32);
        QImage result;
        // The result is pasted back at the area's corner without scaling, so a result of another
        // size is dropped as if the dialog had been cancelled.
        if (PhotoQuestions().RedEye(QuestionParent(), piece, eye.circle, result) && result.size() == piece.size()) {
            model.SaveUndo();
            // The painter needs a 32-bit target, and the alpha variant is used only when the
            // picture has transparency to keep.
            QImage image = model.Image().convertToFormat(model.Image().hasAlphaChannel()
                                                             ? QImage::Format_ARGB32
                                                             : QImage::Format_RGB32);
            QPainter painter(&image);
            // Source mode replaces the pixels, alpha included. The default mode would blend a
            // partly transparent result with the red pixels beneath it.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(area.topLeft(), result);
            painter.end();
            LoadBitmapIntoImageControl(m_pPicture, image);
            MarkEdited();
        }
    }
    model.ClearSelection();
    m_pPicture->PictureChanged();
    // A face has two eyes: the tool stays on until its Cancel or another
    // command ends it.
    m_strHint = AppText("REDEYE_CLICK_ON_IMAGE");
    m_pPicture->SetCursorCode(CImageView::kCursorRedEye);
    ShowEditButtons();
    GetForm()->update();
}

void CMainView::LeaveRedEyeMode()
{
    if (m_bRedEyeMode) {
        m_bRedEyeMode = false;
        m_nActiveGroup = -1;
        m_strHint.clear();
        ShowEditButtons();
        GetForm()->update();
    }
    // The arrow cursor is set even when the tool was not on, so the call can also serve as a plain
    // cursor reset.
    m_pPicture->SetCursorCode(CImageView::kCursorArrow);
    m_bRedEyeMode = false;
}

// ---- Filters ------------------------------------------------------------

void CMainView::OnQuickFix()
{
    if (IsGif())
        return;
    // All the work is done on a copy. The model is changed only when the fixed copy is loaded
    // back, after the undo copy was taken.
    QImage picture = CopyImageControlBitmap(m_pPicture);
    if (picture.isNull() || !PhotoQuestions().QuickFix(QuestionParent(), picture))
        return;
    {
        CNestedLoopScope pumping;
        // Waiting events are handled before the long computation, so the window can repaint where
        // the dialog stood.
        QApplication::processEvents();
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pPicture->Model().SaveUndo();
    if (AutoFixImage(picture) && LoadBitmapIntoImageControl(m_pPicture, picture) == 0)
        MarkEdited();
    QApplication::restoreOverrideCursor();
}

void CMainView::OnBlackWhite()
{
    CPictureModel& model = m_pPicture->Model();
    model.SaveUndo();
    // The model converts its own picture, 0 meaning success, so the view has to be told of the
    // change here.
    if (model.ToGray() == 0) {
        m_pPicture->PictureChanged();
        MarkEdited();
    }
}

void CMainView::OnSepia()
{
    if (IsGif())
        return;
    // Only 24-bit pictures pass. The test comes before SaveUndo, so a refused picture leaves the
    // undo copy as it was.
    if (m_pPicture->Model().BitsPerPixel() != 24) {
        Ask("This function can only be used on color pictures", "", MB_OK, false, false);
        return;
    }
    QImage picture = CopyImageControlBitmap(m_pPicture);
    if (picture.isNull())
        return;
    m_pPicture->Model().SaveUndo();
    if (MakeSepiaImage(&picture) && LoadBitmapIntoImageControl(m_pPicture, picture) == 0)
        MarkEdited();
}

void CMainView::OnBrightness()
{
    m_nActiveGroup = 7;
    GetForm()->update();
    m_bBrightnessActive = true;
    // The undo copy is taken before the dialog opens, and it is what the else branch goes back to
    // on a cancel, a null result or a failed load.
    m_pPicture->Model().SaveUndo();
    const QImage picture = CopyImageControlBitmap(m_pPicture);
    QImage result;
    if (!picture.isNull() && PhotoQuestions().Brightness(QuestionParent(), picture, result) && !result.isNull()
        && LoadBitmapIntoImageControl(m_pPicture, result) == 0) {
        MarkEdited();
    } else {
        m_pPicture->Model().RestoreUndo();
        m_pPicture->PictureChanged();
    }
    m_bBrightnessActive = false;
    m_nActiveGroup = -1;
    GetForm()->update();
}

void CMainView::OnReset()
{
    // Edits are dropped by reading the file again, so a picture that has no file yet cannot be
    // reset.
    if (m_strPath.empty())
        return;
    ClearEdited();
    LoadPicture(m_strPath);
}

// ---- Saving -------------------------------------------------------------

int CMainView::JpegQualityForSave()
{
    IPhotoEditorHost& host = PhotoEditorHost();
    int quality = 0;
    if (host.GetProfileInt("Prefs", "askquality", 0) != 0) {
        quality = PhotoQuestions().JpegQuality(QuestionParent());
        if (quality < 0)
            return -1;
    } else {
        // A stored 5 is out of range and becomes 90; a stored 80 with a file estimated at 95
        // becomes 95. An answer given in the dialog is not raised this way.
        quality = host.GetProfileInt("Prefs", "jpegquality", 90);
        if (quality < 10 || quality > 100)
            quality = 90;
        // Unasked, the picture keeps the quality its file has.
        quality = KeptJpegQuality(m_strPath, quality);
    }
    // Covers the dialog's answer and the estimated value too, so from 10 to 100 is what reaches
    // the model.
    if (quality < 10 || quality > 100)
        quality = 90;
    m_pPicture->Model().SetJpegQuality(quality);
    return quality;
}

// Returns 0 once the file is written and -1 on a refusal, a cancel or a failure. With
// replaceAnswered the user has already agreed to the replacement, so that question is skipped.
int CMainView::SavePicture(bool replaceAnswered)
{
    if (m_nEditorMode == kModeDialog) {
        Ask("Function not supported in dialog mode", "", MB_OK, false, false);
        return -1;
    }
    if (m_strPath.empty())
        return SavePictureAs();
    if (IsGif(true))
        return -1;
    switch (replaceAnswered ? ReplaceChoice::Replace : MayReplaceOriginal(QuestionParent(), m_strPath)) {
    case ReplaceChoice::Cancel: return -1;
    case ReplaceChoice::NewPicture: return SavePictureAs();
    case ReplaceChoice::Replace: break;
    }
    // Protection is asked about separately, even after a yes to replacing. A no here leads to a
    // new picture, not to a cancel.
    if (IsProtected(m_strPath)) {
        if (Ask("MSG_DLG_FILEISWRITEPROTECTED", "", MB_YESNO) != IDYES)
            return SavePictureAs();
        if (!MakeFileWritable(m_strPath)) {
            Ask("TOOLVIEW_CANT_SAVE", "", MB_OK);
            return -1;
        }
    }
    if (JpegQualityForSave() < 0)
        return -1;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int written = WriteTo(m_strPath);
    QApplication::restoreOverrideCursor();
    if (written != 0) {
        Ask("TOOLVIEW_CANT_SAVE", "", MB_OK);
        return -1;
    }
    // Reached only after a successful write, so a failed save leaves the picture marked as edited.
    ClearEdited();
    ReloadThumbnails(m_strPath);
    return 0;
}

// The first of the recent folders, or the user's pictures folder when there are none.
std::string CMainView::SaveStartFolder()
{
    const std::vector<std::string> recent = PhotoEditorHost().GetRecentFolders();
    return recent.empty() ? GetSpecialFolderPath(SpecialFolder::UserPictures) : recent.front();
}

// Asks until the answer is usable; an empty return means the user cancelled.
std::string CMainView::ChooseNewPicturePath()
{
    const std::string startFolder = SaveStartFolder();
    // A name that is free in the folder in every letter case, keeping the
    // picture's own extension when it is a JPEG one.
    std::string name;
    if (!m_strPath.empty()) {
        const fs::path own(m_strPath);
        std::string ext = own.extension().string();
        const QString lower = QString::fromStdString(ext).toLower();
        // Anything but .jpg or .jpeg is proposed as .jpg: for "Beach.png" the wanted name is
        // "Beach.jpg", and if the folder holds "beach.JPG" the proposal becomes "Beach (2).jpg".
        // The original spelling is kept, so ".JPG" stays upper case.
        if (lower != QStringLiteral(".jpg") && lower != QStringLiteral(".jpeg"))
            ext = ".jpg";
        const std::string wanted = (fs::path(startFolder) / (own.stem().string() + ext)).string();
        const std::string free = ExistingNameIgnoringCase(wanted).empty() ? wanted : ProposeNewPictureName(wanted);
        // ProposeNewPictureName may come back empty; the wanted name is then offered although it
        // is in use, and the question below deals with that.
        name = fs::path(free.empty() ? wanted : free).filename().string();
    }
    for (;;) {
        std::string chosen = PhotoQuestions().SavePath(QuestionParent(), startFolder, name, "JPEG|*.jpg;");
        if (chosen.empty())
            return {};
        // Has to come before the look-up by case, so that a typed "beach" is found as an existing
        // "Beach.jpg".
        if (fs::path(chosen).extension().empty())
            chosen += ".jpg";
        // A name that differs from a file's only by case is that file.
        if (const std::string existing = ExistingNameIgnoringCase(chosen); !existing.empty())
            chosen = existing;
        std::error_code ec;
        // A new picture never replaces the one it was made from.
        if (!m_strPath.empty() && SamePath(fs::absolute(chosen, ec).lexically_normal().string(),
                                           fs::absolute(m_strPath, ec).lexically_normal().string())) {
            Ask("FILE_SAVEAS_OWN_PICTURE", "", MB_OK);
            continue;
        }
        if (fs::exists(chosen, ec)) {
            const std::string text = AppText("FILE_ALREADY_EXISTS").toStdString();
            const QString question = QString::fromStdString(text).replace(QStringLiteral("%s"),
                                                                          QString::fromStdString(chosen));
            if (Ask(question.toStdString(), "", MB_YESNO_KEEPDEFAULT, false, false) != IDYES)
                continue;
        }
        return chosen;
    }
}

// Turns the replace question into a path: the file itself, a newly chosen one, or empty for
// cancel. A picture without a file skips the question.
std::string CMainView::ChooseSaveTarget(const std::string& path)
{
    if (path.empty())
        return ChooseNewPicturePath();
    switch (MayReplaceOriginal(QuestionParent(), path)) {
    case ReplaceChoice::Replace: return path;
    case ReplaceChoice::NewPicture: return ChooseNewPicturePath();
    case ReplaceChoice::Cancel: break;
    }
    return {};
}

int CMainView::SavePictureAs()
{
    IPhotoEditorHost& host = PhotoEditorHost();
    const std::string startFolder = SaveStartFolder();
    // Runs while m_strPath still names the old file, so the kept quality is measured on the
    // picture being copied.
    if (JpegQualityForSave() < 0)
        return -1;
    const std::string chosen = ChooseNewPicturePath();
    if (chosen.empty())
        return -1;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int written = WriteTo(chosen);
    QApplication::restoreOverrideCursor();
    if (written != 0) {
        Ask("TOOLVIEW_CANT_SAVE", "", MB_OK);
        return -1;
    }
    // The switch to the new file must follow the write, since WriteTo takes the EXIF data from the
    // file m_strPath names. After it, Save goes to the new file.
    m_strPath = chosen;
    m_nPictureFileType = CPictureModel::DetectFileType(chosen);
    host.SetLastEditedPicture(chosen);
    ClearEdited();
    // The list is touched only if the new file lies in the folder the save dialog started in. A
    // row that already shows this path is set again and marked; otherwise one is added at the end.
    if (IPhotoList* list = List(); list && SamePath(GetPathFolder(chosen), startFolder)) {
        bool found = false;
        for (int i = 0; i < list->GetCount(); ++i)
            if (SamePath(list->GetPath(i), chosen)) {
                list->SetPath(i, chosen);
                list->Mark(i);
                found = true;
            }
        if (!found) {
            list->Add(chosen);
            list->Mark(list->GetCount() - 1);
        }
    }
    return 0;
}

void CMainView::SaveAndClose()
{
    // The edit dialog's OK: written through the temporary file, never
    // deleted first; a failed write keeps the dialog open.
    if (m_strPath.empty() || JpegQualityForSave() < 0)
        return;
    // Empty means the question or the file dialog was cancelled; the edit dialog then stays open
    // with its edits.
    const std::string target = ChooseSaveTarget(m_strPath);
    if (target.empty())
        return;
    if (WriteTo(target) != 0) {
        Ask("TOOLVIEW_CANT_SAVE", "", MB_OK);
        return;
    }
    ClearEdited();
    emit dialogDone(1);
}

// ---- Rename and delete --------------------------------------------------

void CMainView::OnRenamePicture()
{
    if (CanLeave() != 0)
        return;
    if (m_strPath.empty()) {
        SavePictureAs();
        return;
    }
    const fs::path old(m_strPath);
    const std::string folder = old.parent_path().string();
    const std::string base = old.stem().string();
    // The dialog gets name and extension apart, "Beach" and "jpg", so the dot is cut off here and
    // put back when the new path is built. The user changes only the first part.
    std::string ext = old.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    std::string newBase;
    if (!PhotoQuestions().Rename(QuestionParent(), AppText("PICTURE_RENAME_TEXT").toStdString(), base, ext, folder, newBase))
        return;
    // A name must stay a name inside the folder.
    if (IsBlankName(newBase) || newBase == "." || newBase == ".."
        || newBase.find_first_of("/\\:*") != std::string::npos) {
        Ask("PICTURE_RENAME_ILLEGAL_CHARACTERS", "", MB_OK);
        return;
    }
    const std::string newPath = (old.parent_path() / (ext.empty() ? newBase : newBase + "." + ext)).string();
    if (SamePath(newPath, m_strPath))
        return;
    std::error_code ec;
    // A folder that ignores case names the same file under both names.
    const bool sameFile = fs::equivalent(old, newPath, ec);
    bool replace = sameFile;
    // The link itself is examined, so a link whose target is gone still counts as an existing
    // name.
    if (!sameFile && fs::exists(fs::symlink_status(newPath, ec))) {
        const QString question = AppText("FILE_ALREADY_EXISTS").replace(QStringLiteral("%s"),
                                                                         QString::fromStdString(newPath));
        if (Ask(question.toStdString(), "", MB_YESNO_KEEPDEFAULT, false, false) != IDYES)
            return;
        replace = true;
    }
    // One step: the other picture goes only as this one takes its name, and
    // a name nobody agreed to replace is never lost.
    const bool renamed = replace ? ::rename(m_strPath.c_str(), newPath.c_str()) == 0
                                 : ::renameat2(AT_FDCWD, m_strPath.c_str(), AT_FDCWD, newPath.c_str(),
                                               RENAME_NOREPLACE) == 0;
    if (!renamed) {
        Ask(replace && !sameFile ? "PICTURE_CANT_OVERWRITE" : "PICTURE_CANT_RENAME", "", MB_OK);
        return;
    }
    // The rows are found by the old path, so this must happen before m_strPath changes.
    if (IPhotoList* list = List())
        for (int i = 0; i < list->GetCount(); ++i)
            if (SamePath(list->GetPath(i), m_strPath))
                list->SetPath(i, newPath);
    m_strPath = newPath;
    PhotoEditorHost().SetLastEditedPicture(newPath);
    ClearEdited();
}

// Deletes the shown file after a yes and moves on to a neighbouring picture. A picture that was
// never saved has no file to remove and is only dropped from view.
void CMainView::DeletePicture()
{
    if (Ask(DeletePictureQuestion(m_strPath.empty() ? std::vector<std::string> {} : std::vector {m_strPath}),
            "DLG_ALL_MSGBOX_WARNING_HEAD", MB_YESNO_KEEPDEFAULT, false) != IDYES)
        return;
    if (!m_strPath.empty() && RemoveFile(m_strPath) != 0) {
        Ask("FILE_DELETE_FAILED", "", MB_OK);
        return;
    }
    // Copied before the member is cleared, because the list is searched for it further down.
    const std::string deleted = m_strPath;
    // What was shown is gone: nothing to save any more.
    m_strPath.clear();
    m_nPictureFileType = 0;
    ClearEdited();
    IPhotoList* list = List();
    int next = -1;
    if (list) {
        if (deleted.empty()) {
            next = 0;
        } else {
            // Goes backwards so that removing a row does not shift the rows still to be visited.
            for (int i = list->GetCount() - 1; i >= 0; --i)
                if (SamePath(list->GetPath(i), deleted)) {
                    list->Remove(i);
                    if (next < 0)
                        next = i;
                }
        }
        if (next >= 0)
            next = std::min(next, list->GetCount() - 1);
    }
    if (list && next >= 0) {
        list->UnmarkAll();
        list->Mark(next);
        // If the neighbour cannot be loaded, control falls through to the placeholder.
        if (LoadPicture(list->GetPath(next)) == 0)
            return;
    }
    ShowPlaceholder();
}

// ---- Printing -----------------------------------------------------------

int CMainView::OnPrintPicture()
{
    const QImage picture = CopyImageControlBitmap(m_pPicture);
    if (picture.isNull())
        return -1;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("Pelloquin"));
    if (!PhotoQuestions().ChoosePrinter(QuestionParent(), printer))
        return -1;
    QPainter painter;
    if (!painter.begin(&printer)) {
        Ask("MAINVIEW_ERROR_CANT_PRINT", "", MB_OK);
        return -1;
    }
    // The drawing goes straight to device pixels, so only the target rectangle is used; the
    // smaller logical resolution has done its work inside the computation.
    const PrintPlacement place =
        ComputePrintPlacement(printer.logicalDpiX(), printer.logicalDpiY(), printer.width(), printer.height(),
                              picture.size());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(place.target, picture);
    // Ending the painter is what completes the page, so its result decides success.
    return painter.end() ? 0 : -1;
}

} // namespace fw
