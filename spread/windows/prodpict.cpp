/*
 * Holds one picture of a spread and turns it, step by step, into the pixels shown in its frame.
 * Encoded bytes wait until they are needed, become the decoded working image, then a display image
 * at the current zoom, and finally the look that Render composes from the visible crop, an effect
 * and a quality marker. m_view decides which part of the picture shows and gets its display pixels
 * by calling back into MakeDisplay. A step that changes what shows must drop the cached look and
 * redraw, which ViewChanged does together with scheduling the change notice. An untreated file may
 * first show a small preview; MakeDisplay then sets a window timer, and the CompletePreview
 * overloads swap in the full picture at the same size.
 */
#include "spread/windows/prodpict.h"

#include "catalogue/effectlib.h"
#include "catalogue/symbollib.h"
#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/dragdrop.h"
#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "core/pictureshrink.h"
#include "spread/prodspreadmodel.h"
#include "spread/prodspreadstate.h"
#include "spread/prodspreadthumb.h"
#include "spread/spreadxml.h"
#include "spread/windows/prodbasewnd.h"
#include "spread/windows/prodctrlhost.h"
#include "spread/windows/prodmenus.h"
#include "spread/windows/prodmessages.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cstring>

namespace fw {

namespace {

// One set of marker and empty-frame images for all picture controls of the process. A null image
// means that it was not supplied, and the drawing code then leaves it out.
struct SharedImages {
    QImage good;
    QImage medium;
    QImage bad;
    QImage emptyFrame;
};

SharedImages& Shared()
{
    static SharedImages images;
    return images;
}

// Functions' own statics: the program may set them before this file's
// globals are made.
std::function<void(const std::string&)>& FileInfoHook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::function<IProdPictProductView*(CProdPict&)>& ProductViewLookup()
{
    static std::function<IProdPictProductView*(CProdPict&)> lookup;
    return lookup;
}

// Counted from the moment MakeDisplay draws a preview or its placeholder colour; the full picture
// is due after it.
constexpr int kPreviewTimerMs = 300;

// The orientation tag is applied by hand, by the one reading of it the
// renderer uses too.
void PrepareReader(QImageReader& reader)
{
    // If the reader applied the tag as well, OrientImage would turn the picture a second time.
    reader.setAutoTransform(false);
}

QImage ToArgb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The picture drawn on opaque white.
QImage OnWhite(const QImage& image)
{
    if (image.isNull())
        return {};
    // A format without alpha, so that transparent parts of the source come out as plain white and
    // no transparency is handed on.
    QImage result(image.size(), QImage::Format_RGB32);
    if (result.isNull())
        return {};
    result.fill(Qt::white);
    QPainter painter(&result);
    painter.drawImage(0, 0, image);
    return result;
}

// Shrinks (never enlarges) size into box, aspect kept.
QSize FitSize(QSize size, QSize box)
{
    double w = size.width();
    double h = size.height();
    // A 400 x 100 image in a 200 x 200 box becomes 200 x 50. Fractions are cut off, so a very thin
    // image can end with a side of 0.
    ScaleSizeToFit(w, h, box.width(), box.height(), false);
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

} // namespace

CProdPict::CProdPict()
{
    m_nKind = kProdKindPicture;
    m_strOrgType = spreadxml::kOrgTypeImage;
    m_crEmptyText = AppConfigColor("PRODPICT_EMPTY_TEXTCOLOR");
    m_strGeneralTooltip = AppText("PRODPICT_TOOLTIP").toStdString();
    // The callback captures this. m_view is a member and dies with the control, so the pointer
    // stays good as long as the view is not moved into another object.
    m_view.SetMakeDisplay([this](int width, int height, double zoom) { return MakeDisplay(width, height, zoom); });
}

CProdPict::~CProdPict() = default;

// ---- Process-wide ----------------------------------------------------------------------

void CProdPict::SetSharedImages(const QImage& good, const QImage& medium, const QImage& bad,
                                const QImage& emptyFrame)
{
    // QImage shares its pixels until someone writes to them, so keeping the four images copies no
    // pixel data.
    Shared() = SharedImages{good, medium, bad, emptyFrame};
}

void CProdPict::FreeSharedImages()
{
    // Afterwards HasSharedImages is false, and Render draws pictures without a marker and empty
    // frames without the frame image.
    Shared() = SharedImages{};
}

bool CProdPict::HasSharedImages()
{
    // The empty-frame image is not asked for here, because Render tests it on its own where it
    // draws it.
    const SharedImages& s = Shared();
    return !s.good.isNull() && !s.medium.isNull() && !s.bad.isNull();
}

void CProdPict::SetFileInfoHook(std::function<void(const std::string&)> hook)
{
    FileInfoHook() = std::move(hook);
}

void CProdPict::SetProductViewLookup(std::function<IProdPictProductView*(CProdPict&)> lookup)
{
    ProductViewLookup() = std::move(lookup);
}

bool CProdPict::HasFileInfoHook()
{
    return static_cast<bool>(FileInfoHook());
}

bool CProdPict::HasProductViewLookup()
{
    return static_cast<bool>(ProductViewLookup());
}

// ---- Creation and state -------------------------------------------------------------------

int CProdPict::Create(int x, int y, int width, int height, double angle, int zKey, CProdCtrlHost* owner, int id)
{
    const int result = CProdCtrl::Create(x, y, width, height, angle, zKey, owner, id);
    // The size is read back from m_width and m_height after the base call, so the view works with
    // what the base stored and not with the raw arguments.
    m_view.SetFrameSize(m_width, m_height);
    return result;
}

void CProdPict::SetGeometry(int x, int y, int width, int height, double angle)
{
    CProdCtrl::SetGeometry(x, y, width, height, angle);
    m_view.SetFrameSize(m_width, m_height);
    // The view may still hold a setup it could not carry out before. The look is renewed only if
    // that setup was applied now.
    if (m_view.ApplyPendingSetup())
        ViewChanged();
}

bool CProdPict::IsEmpty()
{
    // Bytes still waiting to be decoded count as a picture, so a frame that shows just a preview
    // is not empty.
    return m_working.isNull() && m_pendingBytes.isEmpty();
}

int CProdPict::GetColorCount() const
{
    if (!m_view.HasImage())
        return 0;
    // Until the decode only the format announced by the file header is known; afterwards the
    // format of the working image counts.
    return ColorCountOfFormat(m_working.isNull() ? m_format : m_working.format());
}

PictViewRect CProdPict::GetVisibleImageRect()
{
    return m_view.GetVisibleImageRect();
}

int CProdPict::GetDpi()
{
    // 0 stands for an unknown resolution: without the frame's size on the page, the visible pixels
    // cannot be set against a printed size.
    if (m_nPlaceholderWidth <= 0 || m_nPlaceholderHeight <= 0 || IsEmpty())
        return 0;
    return PictViewDpi(GetVisibleImageRect(), m_nPlaceholderWidth, m_nPlaceholderHeight, m_nFill);
}

int CProdPict::GetQualityLevel()
{
    // Both limits stay 0 for a control without an owner or model; PictQualityLevel is then called
    // with these zeros.
    int lowDpi = 0;
    int highDpi = 0;
    if (m_pOwner) {
        if (const CProdSpreadModel* model = m_pOwner->GetSpreadModel()) {
            lowDpi = model->GetProductType().m_lowDpi.m_value;
            highDpi = model->GetProductType().m_highDpi.m_value;
        }
    }
    return PictQualityLevel(GetDpi(), lowDpi, highDpi);
}

void CProdPict::FreeImages()
{
    // Pixels, waiting bytes and the view's image go together, so that IsEmpty is true afterwards.
    // File names, fill, effect and the cached look are not touched; callers that need them reset
    // do so themselves, which is why FreeLook often stands beside this call.
    m_working = QImage();
    m_display = QImage();
    m_original = QImage();
    m_preview = QImage();
    m_bAwaitingPreview = false;
    m_pendingBytes.clear();
    m_format = QImage::Format_Invalid;
    m_bWorkingIsFile = false;
    m_view.Clear();
}

const QImage& CProdPict::GetWorkingImage()
{
    // The result is a null image when the frame is empty or its bytes cannot be decoded. The
    // reference is to the member, so later operations change what it shows.
    EnsureWorkingImage();
    return m_working;
}

bool CProdPict::EnsureWorkingImage()
{
    // The gate before any use of m_working: it decodes the waiting bytes on first need and costs
    // nothing once that is done. After a false result caused by bad bytes the control has lost its
    // display and view size as well, so a caller must stop there.
    if (!m_working.isNull())
        return true;
    if (m_pendingBytes.isEmpty())
        return false;
    QBuffer buffer(&m_pendingBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    PrepareReader(reader);
    QImage image = OrientImage(reader.read(), PictureOrientationOfBytes(m_pendingBytes));
    // The buffer reads straight from m_pendingBytes, so they may be dropped only after the read.
    // They go on failure too, so bad bytes are not decoded a second time.
    m_pendingBytes.clear();
    // The view has laid out zoom and offset for the size taken from the header. Pixels of another
    // size would make its rectangles point at the wrong part of the picture, or outside it.
    if (image.isNull() || image.width() != m_view.ImageWidth() || image.height() != m_view.ImageHeight()) {
        // Not the picture its header promised: the frame is empty.
        FreeImages();
        FreeLook();
        ScheduleChangeNotice();
        Redraw();
        return false;
    }
    m_working = std::move(image);
    return true;
}

// ---- Content ----------------------------------------------------------------------------------

int CProdPict::SetImageFile(const std::string& file, const std::string& originalFile, const std::string& backupFile,
                            int copy, int autoRotate, int color, const PictViewRect* view)
{
    // The old content is given up before the new file is tried, so -1 leaves an empty frame that
    // already carries the new file names. A nonzero copy asks for decoded ARGB32 pixels at once,
    // autoRotate allows a turn to match the frame, and color allows the control's colour
    // treatment.
    m_view.InvalidateViewRect();
    FreeLook();
    FreeImages();
    m_nPreviewAllowed = 0;
    m_nShowingPreview = 0;
    m_strFileName = file;
    m_strOriginalFileName = originalFile;
    m_strBackupFileName = backupFile;
    m_nImageModified = 0;

    QFile source(QString::fromStdString(file));
    if (file.empty() || !source.open(QIODevice::ReadOnly))
        return -1;
    // The whole file is taken into memory, so a decode put off until later does not depend on the
    // file still being there or unchanged.
    QByteArray bytes = source.readAll();
    source.close();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    PrepareReader(reader);
    const int orientation = PictureOrientationOfBytes(bytes);
    // Width and height swap when the tag asks for a quarter turn: a header of 4000 x 3000 is then
    // treated as 3000 x 4000, the size the upright picture will have.
    const QSize size = OrientedSize(reader.size(), orientation);
    m_format = reader.imageFormat();

    const bool sepia = m_strColorManipulation == "sepia";
    const bool gray = m_strColorManipulation == "grayscale";
    // The argument color only gives leave; what is done comes from the control's own settings.
    // Sepia, grayscale or the automatic fix is each enough to rule out the preview path below.
    const bool treat = color && (sepia || gray || m_nAutoFix);
    // An untreated file is shown from the model's small preview first; its
    // decode waits until the full picture is needed. A preview still being
    // read is not waited for: the window draws it when it comes.
    if (!copy && !autoRotate && !treat && size.isValid() && size.width() > 0 && size.height() > 0 && m_pOwner) {
        if (CProdSpreadModel* model = m_pOwner->GetSpreadModel()) {
            CProdImageCache& cache = model->GetImageCache();
            m_bAwaitingPreview = cache.IsReading(file);
            if (!m_bAwaitingPreview)
                m_preview = cache.GetImage(file);
        }
    }
    if (!m_preview.isNull() || m_bAwaitingPreview) {
        // The local buffer and reader look at the variable bytes, so nothing may be read through
        // them once its content has been moved away.
        m_pendingBytes = std::move(bytes);
        m_bWorkingIsFile = true;
        // This size comes from the header alone. EnsureWorkingImage and CompletePreview later hold
        // the decoded pixels against it.
        m_view.SetImageSize(size.width(), size.height());
    } else {
        QImage image = OrientImage(reader.read(), orientation);
        if (image.isNull())
            return -1;
        m_format = image.format();
        m_working = copy ? ToArgb(image) : std::move(image);
        // True means that the file holds the same picture as the working image, which lets
        // SaveImage copy the file and TurnPicture turn it without decoding. Whatever changes the
        // pixels must set it to false, or the change would be missing from the saved copy.
        m_bWorkingIsFile = !treat;
        // 0 means no turning, 1 a quarter turn clockwise, and other values a quarter turn the
        // other way.
        const int rotate = (autoRotate && m_pOwner) ? m_pOwner->GetAutoRotateImages() : 0;
        // The frame's shape on the page, as the filling that writes the
        // turned copy sees it; the window's shape only where that is unknown.
        const bool placed = m_nPlaceholderWidth > 0 && m_nPlaceholderHeight > 0;
        const int frameWidth = placed ? m_nPlaceholderWidth : m_width;
        const int frameHeight = placed ? m_nPlaceholderHeight : m_height;
        if (rotate != 0 && frameHeight > 0 && m_working.height() > 0) {
            const double frame = static_cast<double>(frameWidth) / frameHeight;
            const double picture = static_cast<double>(m_working.width()) / m_working.height();
            // Turned only when one is wide and the other tall. A 300 x 200 frame gives 1.5 and a
            // 3000 x 4000 picture 0.75, so the picture becomes 4000 x 3000. A square frame or a
            // square picture gives exactly 1 and is left as it is.
            if ((frame > 1 && picture < 1) || (frame < 1 && picture > 1)) {
                m_working = m_working.transformed(QTransform().rotate(rotate == 1 ? 90 : 270));
                m_bWorkingIsFile = false;
            }
        }
        if (treat) {
            // Kept after the automatic turn and before the filters, so the untreated copy has the
            // same shape as the treated picture. QImage detaches on writing, so the filters do not
            // reach this copy even while both share their pixels.
            m_original = ToArgb(m_working);
            // The untreated copy now lives in memory; SaveOriginal sets the name again when it has
            // written that copy.
            m_strBackupFileName.clear();
            m_working = ToArgb(m_working);
            CProdSpreadState::ApplyImageFilters(m_working, m_nAutoFix != 0, sepia, gray);
            m_nImageModified = 1;
        }
        // A turn or a conversion that runs out of memory yields a null image; the frame is then
        // emptied and not left with a view of nothing.
        if (m_working.isNull()) {
            FreeImages();
            ScheduleChangeNotice();
            Redraw();
            return -1;
        }
        m_view.SetImageSize(m_working.width(), m_working.height());
    }

    // MakeDisplay takes the preview only while this flag is set, so just the first layout of the
    // new file may show it. A later zoom or resize that asks for pixels decodes the full picture.
    m_nPreviewAllowed = 1;
    SetupView(m_nFill, view);
    m_nPreviewAllowed = 0;
    return 0;
}

int CProdPict::SetImageFromBitmap(const QImage& bitmap, const std::string& originalFile)
{
    FreeImages();
    FreeLook();
    m_view.InvalidateViewRect();
    m_nPreviewAllowed = 0;
    m_nShowingPreview = 0;
    if (bitmap.isNull())
        return -1;
    // This format has no alpha channel, so transparency in the bitmap is not kept.
    m_working = bitmap.convertToFormat(QImage::Format_RGB32);
    if (m_working.isNull())
        return -1;
    m_format = m_working.format();
    m_view.SetImageSize(m_working.width(), m_working.height());
    // The picture has no file behind it. FreeImages has cleared m_bWorkingIsFile too, so SaveImage
    // encodes these pixels and does not look for a file to copy.
    m_strFileName.clear();
    m_strBackupFileName.clear();
    m_strOriginalFileName = originalFile;
    m_nImageModified = 0;
    SetupView(m_nFill, nullptr);
    return 0;
}

void CProdPict::LoadSymbol(int symbolId, int categoryId)
{
    const auto library = CProdSpreadState::GetSymbolLibrary();
    if (!library)
        return;
    CSymbolLibSymbol symbol;
    if (library->GetSymbol(symbolId, categoryId, symbol) < 0)
        return;
    const std::filesystem::path path = symbol.GetFilePath();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return;
    // Up to here each failure leaves the symbol shown so far in place; from here on the old one is
    // given up. The copy argument of 1 makes the symbol decode at once, without a preview.
    SetImageFile(path.string(), path.string(), std::string(), 1, 0, 1, nullptr);
}

int CProdPict::DropContent(const std::string& file, const QImage* bitmap, int keepFile, int symbol)
{
    // Symbols only into symbol frames, pictures only into photo frames.
    if ((symbol != 0) != IsSymbol())
        return 0;
    TakeFrameFill();
    ShowWaitCursor();
    if (bitmap)
        SetImageFromBitmap(*bitmap, file);
    else
        SetImageFile(file, file, std::string(), 1, 0, 1, nullptr);
    // Without a file name SaveImage encodes the working image. The original file name stays, and
    // CopyQuality still uses it to choose the JPEG quality.
    if (!keepFile)
        m_strFileName.clear();
    FreeLook();
    SetArrowCursor();
    ScheduleChangeNotice();
    if (m_pOwner)
        m_pOwner->SetModified(2);
    return 1;
}

int CProdPict::TurnPicture(bool left, const std::string& turnedFile, const std::function<std::string()>& newFile)
{
    // Three ways follow, tried in this order: load a file the caller has already turned, turn a
    // copy of the JPEG without decoding it, or turn the decoded pixels. The last one works for
    // every picture that can be decoded, but means encoding it again at the next save.
    if (IsEmpty() || IsSymbol())
        return -1;
    const QTransform turn = QTransform().rotate(left ? -90 : 90);
    // Not yet copied into the product: the file itself is turned already.
    if (!turnedFile.empty() && m_strFileName == turnedFile &&
        SetImageFile(turnedFile, m_strOriginalFileName, std::string(), 1, 0, 1, nullptr) == 0) {
        FreeLook();
        ScheduleChangeNotice();
        return 0;
    }
    // The copy before colour treatment turns with it, written anew at the
    // next save.
    QImage backup;
    // The untreated copy is in m_original until SaveOriginal writes it, and in the backup file
    // after that, so both places are tried. It has to be turned before the reload below, because
    // SetImageFile drops m_original and replaces the backup name.
    if (!m_original.isNull())
        backup = m_original.transformed(turn);
    else if (!m_strBackupFileName.empty())
        backup = ToArgb(ReadPictureUpright(m_strBackupFileName)).transformed(turn);
    // The file holds what shows: a JPEG turned without decoding keeps the
    // camera's quality.
    if (m_bWorkingIsFile && !m_strFileName.empty() && IsJpegFile(m_strFileName) && newFile) {
        const std::string file = newFile();
        if (!file.empty()) {
            // A treated file keeps its treatment; it is not applied twice.
            const int treat = m_strBackupFileName.empty() ? 1 : 0;
            // Each step needs the one before it, and the first failure ends the chain. The angle
            // of 270 is the same left turn as the -90 used for the pixels above.
            if (ReplaceFileWithCopy(m_strFileName, file) && RotateJpegLossless(file, left ? 270 : 90) == 0 &&
                SetImageFile(file, m_strOriginalFileName, std::string(), 1, 0, treat, nullptr) == 0) {
                // If SetImageFile applied the treatment anew, it has already kept a fresh
                // untreated copy. Otherwise the turned backup takes its place and waits for
                // SaveOriginal.
                if (m_original.isNull())
                    m_original = std::move(backup);
                FreeLook();
                ScheduleChangeNotice();
                return 0;
            }
            // One of the steps failed, so the new file is of no use and must not stay behind.
            RemoveFile(file);
        }
    }
    if (!EnsureWorkingImage())
        return -1;
    QImage turned = m_working.transformed(turn);
    if (turned.isNull())
        return -1;
    // From here on the pixels no longer match any file, so the fields that tie them to one are
    // reset together: the backup name, m_bWorkingIsFile and the file name.
    m_working = std::move(turned);
    m_original = std::move(backup);
    m_strBackupFileName.clear();
    m_bWorkingIsFile = false;
    m_nImageModified = 1;
    // Written under a new name: the old copy stays what a saved product names.
    m_strFileName.clear();
    // The preview still shows the picture unturned and must not be drawn again.
    m_preview = QImage();
    m_nShowingPreview = 0;
    m_view.SetImageSize(m_working.width(), m_working.height());
    FreeLook();
    // No view rectangle is passed on, since the old one was measured on the picture before width
    // and height changed places.
    SetupView(m_nFill, nullptr);
    ScheduleChangeNotice();
    Redraw();
    return 0;
}

int CProdPict::CanAcceptDrop(int dragKind)
{
    if (IsOwnerReadOnly())
        return 0;
    const int wanted = IsSymbol() ? DragFormatHeldKind(kDragFormatSymbol) : DragFormatHeldKind(kDragFormatImage);
    return dragKind == wanted ? 1 : 0;
}

void CProdPict::Empty()
{
    FreeImages();
    TakeFrameFill();
    // Unlike FreeImages, this forgets the files as well, so nothing remains from which the picture
    // could be saved or named.
    m_strFileName.clear();
    m_strOriginalFileName.clear();
    m_strBackupFileName.clear();
    m_nImageModified = 0;
    m_nPreviewAllowed = 0;
    m_nShowingPreview = 0;
    m_strQualityTooltip.clear();
    Redraw();
    FreeLook();
    ScheduleChangeNotice();
}

int CProdPict::EmptyAndNotify()
{
    // A frame that began as a text block becomes one again when emptied. The window does this on a
    // message, because it cannot replace the control while one of the control's own methods is
    // running.
    Empty();
    // The id travels, not the control: it may be gone when the message arrives.
    if (m_strOrgType == spreadxml::kOrgTypeText)
        PostToOwner(kMsgProdPictToText, static_cast<uintptr_t>(m_nId), 0);
    ScheduleChangeNotice();
    if (m_pOwner)
        m_pOwner->SetModified(2);
    return 0;
}

int CProdPict::Detach()
{
    const int result = CProdCtrl::Detach();
    FreeImages();
    return result;
}

void CProdPict::SetEffect(int effectId, int categoryId)
{
    // The ids are kept even if the library does not know the effect. Render looks it up afresh
    // each time and draws the plain picture when it is not found.
    SetEffectIds(effectId, categoryId);
    CEffectLibEffect effect;
    bool found = false;
    if (const CEffectLibStore* store = CProdSpreadThumb::GetEffectLibrary())
        if (const auto library = store->Get())
            found = library->GetEffect(effectId, categoryId, effect) != -1;
    if (found) {
        const QSize size = effect.GetImageSize();
        // The frame may change its shape only in a free layout. The test of m_height also guards
        // the division below.
        if (m_pOwner && m_pOwner->IsFreeLayout(-1) && size.width() > 0 && size.height() > 0 && m_height > 0) {
            // The frame takes the effect's shape.
            const double a = static_cast<double>(size.width()) / size.height();
            int width = m_width;
            int height = m_height;
            // One side shrinks and neither grows. For a 300 x 200 frame, an effect of 400 x 200
            // gives a = 2 against 1.5, so the height becomes 150; a square effect gives a = 1, so
            // the width becomes 200.
            if (a > static_cast<double>(m_width) / m_height)
                height = static_cast<int>(m_width / a);
            else
                width = static_cast<int>(a * m_height);
            // The corner and the angle are passed on unchanged; the host is told afterwards, since
            // SetGeometry alone does not report the new size to it.
            SetGeometry(m_x, m_y, width, height, m_angle);
            m_pOwner->OnCtrlMoved(m_nId);
        }
        // This also stores 1 in m_nFill, so later setups go on with that fill.
        SetupView(1, nullptr);
    }
    if (!IsEmpty()) {
        Redraw();
        FreeLook();
    }
    if (m_pOwner) {
        // Deselecting and selecting again makes the host set up its selection anew for a frame
        // whose size may just have changed.
        if (m_pOwner->GetSelected() == this) {
            m_pOwner->Deselect();
            m_pOwner->Select(this);
        }
        if (CProdBaseWnd* wnd = GetOwnerWnd())
            wnd->update();
        ScheduleChangeNotice();
        m_pOwner->SetModified(2);
    }
}

int CProdPict::DropEffect(uint32_t packed)
{
    if (IsSymbol())
        return 0;
    // The upper 16 bits carry the effect and the lower 16 its category: 0x00050002 is effect 5 of
    // category 2.
    SetEffect(static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF));
    return 1;
}

// ---- View --------------------------------------------------------------------------------------

void CProdPict::ViewChanged()
{
    // The common end of each change to the view. Without it the cached look would go on showing
    // the old crop.
    FreeLook();
    ScheduleChangeNotice();
    Redraw();
}

bool CProdPict::MakeDisplay(int width, int height, double)
{
    // Width and height alone set the scaling; the zoom argument is not used. A size of 0 or less,
    // or too little memory, gives a null image and ends here with the old display still in place.
    QImage display(width, height, QImage::Format_ARGB32_Premultiplied);
    if (display.isNull())
        return false;
    if (m_nPreviewAllowed && (!m_preview.isNull() || m_bAwaitingPreview)) {
        if (m_preview.isNull()) {
            // Nothing has been read yet, so a plain colour holds the place until
            // ShowArrivedPreview paints over it.
            display.fill(ToQColor(AppConfigColor("PRODPICT_EMPTY_COLOR_SPREAD")));
        } else {
            // The preview covers the whole display: drawn as the source, it
            // needs no clearing first.
            QPainter painter(&display);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(0, 0, width, height), m_preview);
        }
        // Marks the display as provisional. WantsFullPicture and both forms of CompletePreview go
        // by this flag, and the timer set next is what makes the window come back for the full
        // picture.
        m_nShowingPreview = 1;
        if (CProdBaseWnd* wnd = GetOwnerWnd())
            wnd->Timers().SetTimer(kTimerProdFullPictures, kPreviewTimerMs);
    } else {
        if (!EnsureWorkingImage())
            return false;
        // Area-averaged when shrinking: a camera picture shown small stays sharp.
        display = m_working.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (display.isNull())
            return false;
        m_nShowingPreview = 0;
        // The full picture is on display now, so a preview that arrives later must not be painted
        // over it.
        m_bAwaitingPreview = false;
    }
    m_display = std::move(display);
    return true;
}

void CProdPict::SetupView(int fill, const PictViewRect* view)
{
    m_nFill = fill;
    m_view.SetFrameSize(m_width, m_height);
    m_view.Setup(fill, view);
    ViewChanged();
}

void CProdPict::ZoomToRect(int left, int top, int right, int bottom, bool remember)
{
    // The view keeps a fill of its own, which is brought in line with m_nFill before the view
    // calculates with it.
    m_view.SetFill(m_nFill);
    if (m_view.ZoomToRect(PictViewRect{left, top, right, bottom}, remember))
        ViewChanged();
}

void CProdPict::SetZoomFactor(double zoom, bool recompute)
{
    m_view.SetFill(m_nFill);
    if (m_view.SetZoomFactor(zoom, recompute))
        ViewChanged();
    else
        Redraw();
}

void CProdPict::ApplyZoom(double zoom)
{
    FreeLook();
    if (m_view.ApplyZoom(zoom))
        ViewChanged();
}

void CProdPict::SetOffset(int x, int y)
{
    FreeLook();
    if (m_view.SetOffset(x, y))
        ViewChanged();
}

int CProdPict::Pan(int dx, int dy)
{
    // When the view cannot move any further, nothing is redrawn and the spread does not count as
    // modified.
    if (!m_view.Pan(dx, dy))
        return 0;
    ViewChanged();
    if (m_pOwner)
        m_pOwner->SetModified(2);
    return 1;
}

int CProdPict::SetZoom(double percent)
{
    // Symbols are drawn whole and fitted into the frame by Render, so a zoom would have no effect
    // on them.
    if (IsSymbol())
        return 0;
    if (!m_view.SetZoom(percent)) {
        Redraw();
        return 0;
    }
    ViewChanged();
    return 1;
}

int CProdPict::CompletePreview()
{
    const bool showing = m_nShowingPreview != 0;
    // Cleared before the outcome is known, so a picture that cannot be decoded is tried once and
    // not at every call.
    m_nShowingPreview = 0;
    if (!showing || m_display.isNull() || !EnsureWorkingImage())
        return 0;
    // Scaled to exactly the size of the present display, so zoom and offset stay valid and only
    // the sharpness changes. That is also why no change notice is scheduled here.
    const QImage full = m_working.scaled(m_display.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (full.isNull())
        return 0;
    FreeLook();
    m_display = full;
    Redraw();
    return 1;
}

int CProdPict::ShowArrivedPreview(const QImage& preview)
{
    if (!IsAwaitingPreview())
        return 0;
    m_bAwaitingPreview = false;
    // A null preview means that none could be read, so there is nothing to wait for and the full
    // picture is made at once.
    if (preview.isNull() || m_display.isNull())
        return CompletePreview();
    m_preview = preview;
    QPainter painter(&m_display);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(m_display.rect(), m_preview);
    // Painting has to be finished before Render reads m_display. m_nShowingPreview stays set, so
    // the full picture still replaces these pixels later.
    painter.end();
    FreeLook();
    Redraw();
    return 1;
}

bool CProdPict::WantsFullPicture(QByteArray& bytes, QSize& displaySize) const
{
    // True only while a preview or its placeholder is showing and the picture has not been decoded
    // yet. The two values handed out are all that MakeFullPicture needs.
    if (m_nShowingPreview == 0 || m_display.isNull() || !m_working.isNull() || m_pendingBytes.isEmpty())
        return false;
    bytes = m_pendingBytes;   // shared, not copied
    displaySize = m_display.size();
    return true;
}

CProdPict::FullPicture CProdPict::MakeFullPicture(const QByteArray& bytes, QSize displaySize)
{
    // Works from its arguments alone and touches no member, so the slow decode can run apart from
    // the control; CompletePreview(FullPicture) then takes over the result.
    FullPicture made;
    const int orientation = PictureOrientationOfBytes(bytes);
    // A camera's colour photo straight into 32-bit pixels; the toolkit's
    // reader would decode it to 24-bit rows and widen each one.
    made.working = DecodeColorJpegUpright(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                          orientation);
    // The fast decoder returns a null image for what it does not handle, and the general reader
    // takes over.
    if (made.working.isNull()) {
        // QBuffer wants a pointer to an array that is not const. This copy shares its data with
        // the argument and is only read.
        QByteArray data = bytes;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        PrepareReader(reader);
        made.working = OrientImage(reader.read(), orientation);
    }
    if (!made.working.isNull() && displaySize.isValid())
        made.display = ResizePicture(made.working, displaySize).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return made;
}

int CProdPict::CompletePreview(FullPicture made)
{
    // What was made must still fit: the frame may have changed meanwhile.
    QByteArray bytes;
    QSize displaySize;
    // If the display has grown from 300 x 200 to 600 x 400 while the picture was being made, the
    // finished 300 x 200 image no longer fits. The other overload then does the work here, or
    // returns 0 if no preview is showing any more.
    if (!WantsFullPicture(bytes, displaySize) || made.display.size() != displaySize)
        return CompletePreview();
    if (made.working.isNull() || made.working.width() != m_view.ImageWidth()
        || made.working.height() != m_view.ImageHeight()) {
        // Not the picture its header promised: the frame is empty, as when
        // it is decoded here.
        return CompletePreview();
    }
    // All checks are done, so the parts can be exchanged together. The waiting bytes are given up
    // because the working image now holds the same picture; keeping both would only cost memory.
    m_nShowingPreview = 0;
    m_pendingBytes.clear();
    m_working = std::move(made.working);
    FreeLook();
    m_display = std::move(made.display);
    Redraw();
    return 1;
}

// ---- Output ---------------------------------------------------------------------------------------

int CProdPict::CopyQuality() const
{
    // The camera's file where it is known, else the copy read last.
    const std::string& source = !m_strOriginalFileName.empty() && IsJpegFile(m_strOriginalFileName)
                                    ? m_strOriginalFileName
                                    : m_strFileName;
    return ProductCopyQuality(source);
}

int CProdPict::SaveImage(const std::string& file)
{
    if (!EnsureWorkingImage())
        return -1;
    // A camera picture taken as it is keeps its pixels: an upright one is
    // copied byte for byte, a tagged one turned upright without decoding.
    int result = -1;
    if (m_bWorkingIsFile && !m_strFileName.empty() && m_strFileName != file && IsJpegFile(m_strFileName)) {
        result = ReadPictureOrientation(m_strFileName) == 1
                     ? (CopyFileWithPrompt(m_strFileName, file, false) == FileOpResult::Done ? 0 : -1)
                     : WriteJpegUpright(m_strFileName, file);
    }
    // Reached for pictures that cannot be copied from their file, and also when that copy failed.
    // The pixels are then encoded, so a failed copy is not yet a failed save.
    if (result != 0)
        result = SaveImageAsJpeg(m_working, file, CopyQuality());
    if (result == 0) {
        // From now on the control refers to the copy just written, and there is nothing left to
        // save.
        m_strFileName = file;
        m_nImageModified = 0;
    }
    return result;
}

int CProdPict::SaveOriginal(const std::string& file)
{
    // Also the answer for a picture that was never treated, or whose untreated copy has already
    // been written.
    if (m_original.isNull())
        return -1;
    const int result = SaveImageAsJpeg(m_original, file, CopyQuality());
    if (result == 0) {
        // Dropped only once it is safely on disk.
        m_original = QImage();
        m_strBackupFileName = file;
    }
    return result;
}

QImage CProdPict::CopyVisibleToBitmap()
{
    if (!EnsureWorkingImage())
        return {};
    // The visible rectangle is worked out anew, so the copy does not rest on one kept from an
    // earlier state of the view.
    m_view.InvalidateViewRect();
    return OnWhite(GetVisibleCrop(true));
}

QImage CProdPict::GetVisibleCrop(bool fromWorkingImage)
{
    QImage crop;
    // With fromWorkingImage the crop has the picture's full resolution, as the copy to a bitmap
    // needs; without it the crop has the pixels on display, which are enough for drawing and for
    // the drag image.
    if (fromWorkingImage) {
        if (!EnsureWorkingImage())
            return {};
        const PictViewRect view = GetVisibleImageRect();
        // Cut to the picture because QImage::copy fills whatever lies outside with transparent
        // pixels.
        const QRect rect = QRect(view.left, view.top, view.Width(), view.Height()).intersected(m_working.rect());
        if (rect.isEmpty())
            return {};
        crop = m_working.copy(rect).convertToFormat(QImage::Format_ARGB32);
    } else {
        // The place of a preview still to come holds no picture.
        const QRect rect = IsAwaitingPreview() ? QRect() : DisplayCropRect();
        if (rect.isEmpty())
            return {};
        crop = m_display.copy(rect).convertToFormat(QImage::Format_ARGB32);
    }
    return crop;
}

QRect CProdPict::DisplayCropRect() const
{
    if (m_display.isNull())
        return {};
    // Render copies raw rows from this rectangle, so it must lie wholly inside m_display. This
    // intersection is what guarantees it.
    return m_view.GetDisplayCrop().intersected(m_display.rect());
}

QPoint CProdPict::CropOrigin(const QRect& crop) const
{
    int ox = 0;
    int oy = 0;
    // With a frame 300 wide and a crop 200 wide, the crop starts at 50. A crop at least as wide as
    // the frame starts at 0, as does every crop when centring is off. The point does not include
    // the one-pixel border of the look.
    if (m_nCenterWhenSmaller && crop.width() < m_width)
        ox = (m_width - crop.width()) / 2;
    if (m_nCenterWhenSmaller && crop.height() < m_height)
        oy = (m_height - crop.height()) / 2;
    return QPoint(ox, oy);
}

const QImage* CProdPict::Marker(int level, const char** tooltipKey) const
{
    // The pointer returned below leads into the shared set and is good only until that set is
    // replaced or freed. On a null result the tooltip key is left as it was.
    if (!HasSharedImages())
        return nullptr;
    const SharedImages& s = Shared();
    switch (level) {
    case kQualityBad:
        *tooltipKey = "PRODPICT_QUALITY_BAD_TOOLTIP";
        return &s.bad;
    case kQualityMedium:
        *tooltipKey = "PRODPICT_QUALITY_MEDIUM_TOOLTIP";
        return &s.medium;
    // Each level other than bad and medium ends here.
    default:
        *tooltipKey = "PRODPICT_QUALITY_GOOD_TOOLTIP";
        return &s.good;
    }
}

bool CProdPict::GetQualityMarkerRect(QRect& rect, int& level)
{
    // The test for the shared images also ensures that Marker below does not return null. The
    // rectangle and the level are set only when the result is true.
    if (m_display.isNull() || IsSymbol() || IsOwnerReadOnly() || IsEmpty() || !HasSharedImages())
        return false;
    const QRect crop = DisplayCropRect();
    if (crop.isEmpty())
        return false;
    const QPoint origin = CropOrigin(crop);
    level = GetQualityLevel();
    const char* key = nullptr;
    const QImage* marker = Marker(level, &key);
    // The same calculation that Render uses to draw the marker, so the area that reacts to the
    // mouse matches the one on screen. It is given in frame coordinates, without the border of the
    // look.
    const QSize size = FitSize(marker->size(), crop.size());
    rect = QRect(origin, size);
    return true;
}

// ---- Look ------------------------------------------------------------------------------------------

QImage* CProdPict::Render()
{
    FreeLook();
    // One pixel of border on each side, so pictures are drawn from (1, 1). The result points to
    // this member and is good until the look is freed or rendered again; it is null only if the
    // image cannot be allocated.
    m_look = QImage(m_width + 2, m_height + 2, QImage::Format_ARGB32_Premultiplied);
    if (m_look.isNull())
        return nullptr;
    // A new QImage holds undefined pixels, and the parts not painted over must stay clear.
    m_look.fill(Qt::transparent);
    const bool empty = IsEmpty();

    if (IsSymbol() || IsOwnerReadOnly()) {
        if (empty || m_display.isNull())
            return &m_look;
        // The whole picture, shrunk to fit, without effect or marker.
        const QSize size = FitSize(m_display.size(), QSize(m_width, m_height));
        const int ox = std::max(0, (m_width - size.width()) / 2);
        const int oy = std::max(0, (m_height - size.height()) / 2);
        QPainter painter(&m_look);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(ox + 1, oy + 1, size.width(), size.height()), m_display);
        return &m_look;
    }

    if (empty) {
        QPainter painter(&m_look);
        painter.fillRect(QRect(1, 1, m_width, m_height), ToQColor(AppConfigColor("PRODPICT_EMPTY_COLOR_SPREAD")));
        QFont font(QStringLiteral("Verdana"));
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(ToQColor(m_crEmptyText));
        painter.drawText(QRect(0, 0, m_width, m_height), Qt::AlignCenter, AppText("PRODPICT_EMPTYMSG"));
        // Drawn after the text, so it covers the message wherever the image is opaque.
        const QImage& frameImage = Shared().emptyFrame;
        if (!frameImage.isNull()) {
            const QSize size = FitSize(frameImage.size(), QSize(m_width, m_height));
            const int ox = std::max(0, (m_width - size.width()) / 2);
            const int oy = std::max(0, (m_height - size.height()) / 2);
            painter.drawImage(QRect(ox + 1, oy + 1, size.width(), size.height()), frameImage);
        }
        return &m_look;
    }

    CEffectLibEffect effect;
    bool hasEffect = false;
    if (const CEffectLibStore* store = CProdSpreadThumb::GetEffectLibrary())
        if (const auto library = store->Get())
            hasEffect = library->GetEffect(m_nEffectId, m_nEffectCategoryId, effect) != -1;
    if (!hasEffect) {
        // The display is premultiplied as the look is, and the look is
        // clear: its visible rows are copied in, not blended in through a
        // converted copy of them.
        const QRect crop = DisplayCropRect();
        if (crop.isEmpty())
            return &m_look;
        // With a 300 x 200 frame and a centred 200 x 200 crop the target starts at (51, 1). The
        // start is never negative, so the intersection can only cut at the right and bottom; the
        // upper left corners of source and target stay matched and the copy needs no further
        // offset.
        const QRect target =
            QRect(CropOrigin(QRect(QPoint(0, 0), crop.size())) + QPoint(1, 1), crop.size()).intersected(m_look.rect());
        // Both images use the same format of 4 bytes per pixel, which is what allows whole rows to
        // be copied. A different format for the look or the display would break this.
        const size_t rowBytes = static_cast<size_t>(target.width()) * 4;
        for (int y = 0; y < target.height(); ++y)
            std::memcpy(m_look.scanLine(target.y() + y) + target.x() * 4,
                        m_display.constScanLine(crop.y() + y) + crop.x() * 4, rowBytes);
        const char* key = nullptr;
        if (const QImage* marker = Marker(GetQualityLevel(), &key)) {
            m_strQualityTooltip = AppText(key).toStdString();
            QPainter painter(&m_look);
            // Keeps the marker on the part of the picture that was really copied.
            painter.setClipRect(target);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(target.topLeft(), FitSize(marker->size(), crop.size())), *marker);
        }
        return &m_look;
    }
    // The effect changes pixels, so it gets a crop of its own and m_display stays as it is for the
    // next rendering. While a preview is awaited the crop is null and the look stays clear, so no
    // effect is applied to the placeholder colour.
    QImage crop = GetVisibleCrop(false);
    if (crop.isNull())
        return &m_look;
    effect.Apply(crop);
    const char* key = nullptr;
    // Drawn after the effect, so the effect does not alter the marker.
    if (const QImage* marker = Marker(GetQualityLevel(), &key)) {
        m_strQualityTooltip = AppText(key).toStdString();
        const QSize size = FitSize(marker->size(), crop.size());
        QPainter markerPainter(&crop);
        markerPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        markerPainter.drawImage(QRect(QPoint(0, 0), size), *marker);
    }
    // Measured after the effect, on the crop as it will be drawn.
    const QPoint origin = CropOrigin(QRect(QPoint(0, 0), crop.size()));
    QPainter painter(&m_look);
    painter.drawImage(origin + QPoint(1, 1), crop);
    return &m_look;
}

// ---- User actions ------------------------------------------------------------------------------------

void CProdPict::Edit()
{
    if (!IsEmpty() && !IsSymbol() && !IsOwnerReadOnly())
        PostToOwner(kMsgProdEditPhoto, 0, 0);
}

void CProdPict::ShowFileInfo()
{
    if (!m_strOriginalFileName.empty() && FileInfoHook())
        FileInfoHook()(m_strOriginalFileName);
}

::fw::DropEffect CProdPict::StartDrag()
{
    const int format = IsSymbol() ? kDragFormatSymbol : kDragFormatImage;
    if (!EnsureWorkingImage())
        return kDropEffectNone;
    const QImage bitmap = OnWhite(m_working);
    if (m_strFileName.empty() && bitmap.isNull())
        return kDropEffectNone;
    CDragItemRecord record;
    CProdBaseWnd* wnd = GetOwnerWnd();
    record.m_nSourceWindow = DragWindowHandle(wnd);
    record.m_nKind = kDragKindPagePicture;
    record.m_nId = m_nId;
    record.m_strText = m_strOriginalFileName;
    // 0 means that no bitmap was registered; the clean-up after the drag relies on it.
    record.m_nExtra = bitmap.isNull() ? 0 : RegisterDragBitmap(bitmap);
    const QImage crop = GetVisibleCrop(false);
    const ::fw::DropEffect effect = StartItemDrag(wnd, record, format, crop.isNull() ? nullptr : &crop);
    // Nobody took the picture: it is ours to free.
    if (effect == kDropEffectNone && record.m_nExtra != 0)
        DeleteDragBitmap(record.m_nExtra);
    return effect;
}

int CProdPict::OnContextMenu(uint32_t, int x, int y)
{
    if (!m_pOwner)
        return 0;
    if ((IsSymbol() && IsEmpty()) || IsOwnerReadOnly())
        return 1;
    // Comes first because the questions about top and bottom that follow are put to the selection,
    // which may have been another control.
    m_pOwner->Select(this);
    const bool top = m_pOwner->IsSelectedTop();
    const bool bottom = m_pOwner->IsSelectedBottom();
    const bool free = m_pOwner->IsFreeLayout(-1);
    const bool empty = IsEmpty();
    std::unique_ptr<QMenu> menu = CreateProdMenu(IsSymbol() ? kMenuProdSymbol : kMenuProdPict, GetOwnerWnd());
    if (IsSymbol()) {
        const bool up = m_pOwner->HasPictureNamed(spreadxml::kSymbolUp, -1);
        const bool down = m_pOwner->HasPictureNamed(spreadxml::kSymbolDown, -1);
        // The lookup may be unset and may also return null; the entry for applying to all is then
        // disabled.
        IProdPictProductView* view = ProductViewLookup() ? ProductViewLookup()(*this) : nullptr;
        EnableProdMenuItem(*menu, kCmdProdSymbolApplyTop, up);
        EnableProdMenuItem(*menu, kCmdProdSymbolApplyBottom, down);
        EnableProdMenuItem(*menu, kCmdProdSymbolApplyBoth, up && down);
        // Offered only where there is somewhere to apply it: at least two spreads and at least one
        // symbol frame.
        EnableProdMenuItem(*menu, kCmdProdSymbolApplyAll,
                           view && view->GetSpreadCount() >= 2 && view->CountSymbolFrames() > 0);
    } else {
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        EnableProdMenuItem(*menu, kCmdProdCut, !empty);
        EnableProdMenuItem(*menu, kCmdProdCopy, !empty);
        EnableProdMenuItem(*menu, kCmdProdPaste, clip && clip->hasImage());
        EnableProdMenuItem(*menu, kCmdProdBringToFront, free && !top);
        EnableProdMenuItem(*menu, kCmdProdBringToBack, free && !bottom);
        EnableProdMenuItem(*menu, kCmdProdBringForward, free && !top);
        EnableProdMenuItem(*menu, kCmdProdBringBackward, free && !bottom);
        EnableProdMenuItem(*menu, kCmdProdPictEdit, !empty);
        EnableProdMenuItem(*menu, kCmdProdPictFileInfo, !empty);
        EnableProdMenuItem(*menu, kCmdProdPictEmpty, !empty);
        EnableProdMenuItem(*menu, kCmdProdPictRemoveEffect, m_nEffectId > 0 && !empty);
        // Taking the treatment back needs the untreated copy on disk, which m_strBackupFileName
        // names.
        EnableProdMenuItem(*menu, kCmdProdPictRemoveColorManipulation,
                           !m_strColorManipulation.empty() && !m_strBackupFileName.empty() && !empty);
        EnableProdMenuItem(*menu, kCmdProdDelete, free);
    }
    QPoint point(x, y);
    // The point arrives in the control's coordinates and goes through those of the owner to the
    // screen, where the menu is placed.
    ToOwner(point);
    TrackProdMenu(*menu, ClientToScreen(point), GetOwnerWnd());
    return 1;
}

void CProdPict::ForwardClick(bool down, uint32_t flags, int x, int y)
{
    if (!m_pOwner)
        return;
    // The window's own handler for clicks beside every control, with the
    // point where the click happened in its client coordinates.
    QPoint client(x, y);
    ToOwner(client);
    if (down)
        m_pOwner->OnLButtonDown(flags, client.x(), client.y());
    else
        m_pOwner->OnLButtonUp(flags, client.x(), client.y());
}

int CProdPict::OnLButtonDown(uint32_t flags, int x, int y)
{
    // An empty symbol frame or a read-only page does not react itself; the click counts as one on
    // the window behind it.
    if ((IsSymbol() && IsEmpty()) || IsOwnerReadOnly()) {
        ForwardClick(true, flags, x, y);
        return 1;
    }
    // The id travels, not the control: it may be gone when the message arrives.
    PostToOwner(kMsgProdSelectCtrl, static_cast<uintptr_t>(m_nId), 0);
    // Remembered so that OnMouseMove can undo the panning if the drag turns out to leave the
    // frame.
    m_ptSavedViewOffset = QPoint(m_view.OffsetX(), m_view.OffsetY());
    return CProdCtrl::OnLButtonDown(flags, x, y);
}

int CProdPict::OnLButtonUp(uint32_t flags, int x, int y)
{
    if (!IsSymbol() && !IsOwnerReadOnly())
        CProdCtrl::OnLButtonUp(flags, x, y);
    else
        ForwardClick(false, flags, x, y);
    return 1;
}

int CProdPict::OnLButtonDblClk(uint32_t, int, int)
{
    Edit();
    return 1;
}

int CProdPict::OnRButtonDown(uint32_t flags, int x, int y)
{
    return OnContextMenu(flags, x, y);
}

int CProdPict::OnMouseMove(uint32_t flags, int x, int y)
{
    if (IsOwnerReadOnly() || IsSymbol())
        return 1;
    QRect marker;
    int level = 0;
    const bool onMarker = GetQualityMarkerRect(marker, level) && marker.contains(x, y);
    // Render stores the quality text when it draws the marker. The choice is made before the base
    // class handles the move, so that it finds the right text.
    m_strTooltip = onMarker ? m_strQualityTooltip : m_strGeneralTooltip;
    CProdCtrl::OnMouseMove(flags, x, y);
    if (m_nDragging) {
        // A margin of 10 pixels keeps a slightly overshooting pan from becoming a drag. In a frame
        // 300 wide, x = 310 still pans and x = 311 starts the drag.
        if (x < -10 || x > m_width + 10 || y < -10 || y > m_height + 10) {
            // Dragged out of the frame: the picture leaves as it was shown.
            m_view.SetOffset(m_ptSavedViewOffset.x(), m_ptSavedViewOffset.y());
            FreeLook();
            ScheduleChangeNotice();
            Redraw();
            // The mouse and the dragging state must be given up before StartDrag, which returns
            // only when the drag is over; a move arriving meanwhile would otherwise pan the
            // picture.
            ReleaseMouse();
            m_nDragging = 0;
            StartDrag();
        } else {
            Pan(x - m_ptDragStart.x(), y - m_ptDragStart.y());
            // Pan takes the distance since the last move. From x = 100 over 105 to 108 it gets 5
            // and then 3; without this line it would get 5 and then 8.
            m_ptDragStart = QPoint(x, y);
        }
    } else if (!IsEmpty()) {
        SetCursor(QCursor(Qt::PointingHandCursor));
    }
    return 1;
}

QSize CProdPict::GetMaxSize()
{
    // Only a symbol with content gets a limit, taken from its own pixel size; 0 x 0 is returned in
    // all other cases.
    if (!IsSymbol() || IsEmpty() || !m_pOwner)
        return QSize(0, 0);
    return m_pOwner->PrintPxToWindow(this, m_view.ImageWidth(), m_view.ImageHeight());
}

void CProdPict::NotifyChanged()
{
    CProdCtrl::NotifyChanged();
    // The view is set up again only if the frame's size differs from a known reference size, so a
    // frame that was merely moved or turned keeps its zoom and offset.
    if (m_nReferenceWidth > 0 && m_nReferenceHeight > 0 && !IsEmpty()
        && (m_width != m_nReferenceWidth || m_height != m_nReferenceHeight))
        SetupView(m_nFill, nullptr);
}

} // namespace fw
