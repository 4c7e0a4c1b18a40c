// The commands of the thumbnails' menus: they act on the picture files, so
// every write goes through a temporary file renamed into place and a failed
// step leaves the file as it was.

#include "photos/thumbnaillistview.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "core/shared/atomicfile.h"
#include "platform/qt/postmessage.h"
#include "photos/photobrowsing.h"
#include "photos/photodialogs.h"
#include "photos/photoquestions.h"
#include "photos/picturemodel.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

const char* WriterFormat(int fileType)
{
    switch (fileType) {
    case CPictureModel::kFileJpeg: return "jpeg";
    case CPictureModel::kFilePng: return "png";
    case CPictureModel::kFileBmp: return "bmp";
    case CPictureModel::kFileTiff: return "tiff";
    default: return nullptr;
    }
}

std::string LowerExtensionOf(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Renames without replacing an existing file (unless replace): a name that
// turned up meanwhile is never lost.
bool RenameFile(const std::string& from, const std::string& to, bool replace)
{
    if (replace) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return !ec;
    }
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The names of pictures as the replace question lists them: a few whole
// paths, one a line.
std::string NamesForQuestion(const std::vector<std::string>& paths)
{
    constexpr size_t kShown = 5;
    std::string names;
    for (size_t n = 0; n < paths.size() && n < kShown; ++n)
        names += (n ? "\n" : "") + paths[n];
    if (paths.size() > kShown)
        names += "\n…";
    return names;
}

} // namespace

int TurnPictureFile(const std::string& path, bool left, int jpegQuality)
{
    const int type = CPictureModel::DetectFileType(path);
    const char* format = WriterFormat(type);
    if (!format)
        return -1;
    if (type == CPictureModel::kFileJpeg && RotateJpegLossless(path, left ? 270 : 90) == 0)
        return 0;
    // What shows is turned: the tag's turn is in the pixels written, and
    // the copied EXIF block has its tag reset; at the quality the file has,
    // as the lossless turn keeps it.
    const QImage image = ReadPictureUpright(path, true);
    if (image.isNull())
        return -1;
    if (type == CPictureModel::kFileJpeg)
        jpegQuality = KeptJpegQuality(path, jpegQuality);
    const QImage turned = image.transformed(QTransform().rotate(left ? -90 : 90));
    const std::string ext = LowerExtensionOf(path);
    if (type == CPictureModel::kFileJpeg && (ext == ".jpg" || ext == ".jpeg"))
        return WritePictureFile(turned, path, jpegQuality, path);
    // Written in the format the content has, whatever the name says.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (type == CPictureModel::kFileJpeg)
            writer.setQuality(jpegQuality);
        if (!writer.write(turned))
            return -1;
    }
    return ReplaceRegularFile(path, bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string TurnIntoNewPicture(const std::string& path, bool left, int jpegQuality)
{
    const std::string made = ReserveNewPictureName(path);
    if (made.empty())
        return {};
    if (!ReplaceFileWithCopy(path, made) || TurnPictureFile(made, left, jpegQuality) != 0) {
        RemoveFile(made);
        return {};
    }
    return made;
}

int CThumnailListView::AskBox(const std::string& text, int buttons, bool textIsKey, const std::string& caption)
{
    return PhotoQuestions().MessageBox(this, text, caption, buttons, textIsKey, !caption.empty());
}

void CThumnailListView::OnThumbnailCommand(int command, int contextId)
{
    const int id = contextId ? contextId : CThumbnailItem::GetContextMenuId();
    const int i = id - kThumbnailItemIdBase;
    CThumbnailItem* item = GetItem(i);
    if (!item)
        return;
    const std::string path = item->GetPath();
    IProductViewsLink* link = ProductViewsLink();
    auto background = [&](int mode) {
        if (link)
            link->ApplyPictureAsBackground(path, mode);
    };
    switch (command) {
    case kCmdThumbEdit: PostToMainView(kMsgThumbnailEdit, static_cast<uintptr_t>(i)); break;
    case kCmdThumbFileInfo: PhotoBrowserSeams().ShowPictureInfo(this, path); break;
    case kCmdThumbRename: RenameCommand(i); break;
    case kCmdThumbDelete: DeleteCommand(i); break;
    case kCmdPhotoSelectAll: SelectAll(); break;
    case kCmdPhotoAutoFill: PostToMainView(kMsgAutoFill); break;
    case kCmdPhotoRotateLeft: case kCmdPhotoRotateRight:
        SelectItem(i);
        RotateSelected(command == kCmdPhotoRotateLeft);
        break;
    case kCmdPhotoEdit: EditInPlace(i); break;
    case kCmdBackgroundLeft: background(1); break;
    case kCmdBackgroundRight: background(2); break;
    case kCmdBackgroundBoth: background(3); break;
    case kCmdBackgroundStretch: background(11); break;
    case kCmdBackgroundAll: background(7); break;
    case kCmdBackgroundAllStretch: background(15); break;
    case kCmdSpDuplicate: Duplicate(i); break;
    case kCmdSpRemove: RemoveItem(i); break;
    case kCmdSpRotateLeft: case kCmdSpRotateRight: {
        const bool left = command == kCmdSpRotateLeft;
        if (item->IsSelected())
            RotateSelected(left);
        else
            RotateItem(i, left);
        break;
    }
    case kCmdSpEdit: EditInPlace(i); break;
    default: break;
    }
}

int CThumnailListView::TurnOne(int i, bool left, bool useEditor, bool asNew)
{
    CThumbnailItem* item = GetItem(i);
    if (!item)
        return 3;
    const std::string path = item->GetPath();
    // The content decides, not the name.
    if (CPictureModel::DetectFileType(path) == CPictureModel::kFileGif)
        return 1;
    if (useEditor && item->IsMarked()) {
        // The editor asks its own question and makes the file writable only
        // on a yes.
        if (CMainView* editor = EditorView()) {
            if (left)
                editor->OnRotateLeft();
            else
                editor->OnRotateRight();
            return 0;
        }
    }
    const int quality = PhotoEditorHost().GetProfileInt("Prefs", "jpegquality", 90);
    if (asNew) {
        // The original stays as it is; the turned picture is a new one
        // listed right after it, and the product shows that one.
        const std::string made = TurnIntoNewPicture(path, left, quality);
        if (made.empty())
            return 3;
        AddBeside(i, made);
        ShowChangedPicture(path, made);
        return 0;
    }
    if (!PhotoBrowserSeams().MakeWritable(path))
        return 2;
    if (TurnPictureFile(path, left, quality) != 0)
        return 3;
    ReloadItemImage(i, false);
    // A product that shows the picture turns its own copy along.
    IPhotoBrowserHost* host = PhotoBrowserHost();
    if (CBaseView* view = host ? host->GetMainView() : nullptr)
        SendWindowMessage(view, kMsgThumbnailTurned, static_cast<uintptr_t>(i), left ? 1 : 0);
    return 0;
}

ReplaceChoice CThumnailListView::MayTurnFiles(const std::vector<int>& items, bool useEditor)
{
    // The editor turns the picture it shows itself.
    std::vector<std::string> files;
    for (int i : items)
        if (CThumbnailItem* item = GetItem(i); item && !(useEditor && item->IsMarked() && EditorView()) &&
                                               CPictureModel::DetectFileType(item->GetPath()) != CPictureModel::kFileGif)
            files.push_back(item->GetPath());
    return files.empty() ? ReplaceChoice::Replace : MayReplaceOriginal(this, NamesForQuestion(files));
}

void CThumnailListView::ShowChangedPicture(const std::string& oldPath, const std::string& newPath)
{
    IPhotoBrowserHost* host = PhotoBrowserHost();
    CBaseView* view = host ? host->GetMainView() : nullptr;
    // From the photos page, the product being designed waits behind it.
    if (host && view && view == host->GetCachedPhotoSelectionView())
        view = host->GetCachedProductView();
    if (IProductViewsLink* link = ProductViewsLink(); link && view)
        link->PictureChanged(view, oldPath, newPath);
}

void CThumnailListView::RotateSelected(bool left)
{
    const bool editorShown = EditorView() != nullptr;
    std::vector<int> items;
    for (int i = GetItemCount() - 1; i >= 0; --i)
        if (m_Items[static_cast<size_t>(i)]->IsSelected())
            items.push_back(i);
    if (items.empty())
        return;
    // The customer's own files are replaced only on their yes; cancelled,
    // none is turned.
    const ReplaceChoice choice = MayTurnFiles(items, editorShown);
    if (choice == ReplaceChoice::Cancel)
        return;
    const bool asNew = choice == ReplaceChoice::NewPicture;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int gifs = 0, protectedFiles = 0, failed = 0;
    for (int i : items) {
        switch (TurnOne(i, left, editorShown, asNew)) {
        case 1: ++gifs; break;
        case 2: ++protectedFiles; break;
        case 3: ++failed; break;
        default: break;
        }
    }
    QApplication::restoreOverrideCursor();
    if (gifs > 0)
        AskBox("TOOLVIEW_CANT_ROTATE_GIFS", MB_OK);
    if (protectedFiles > 0)
        AskBox("TOOLVIEW_CANT_ROTATE_PROTECTED", MB_OK);
    if (failed > 0)
        AskBox("TOOLVIEW_CANT_SAVE", MB_OK);
}

void CThumnailListView::RotateItem(int i, bool left)
{
    if (!GetItem(i))
        return;
    const ReplaceChoice choice = MayTurnFiles({i}, false);
    if (choice == ReplaceChoice::Cancel)
        return;
    const bool asNew = choice == ReplaceChoice::NewPicture;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int result = TurnOne(i, left, false, asNew);
    QApplication::restoreOverrideCursor();
    if (result == 1)
        AskBox("TOOLVIEW_CANT_ROTATE_GIFS", MB_OK);
    else if (result == 2)
        AskBox("TOOLVIEW_CANT_ROTATE_PROTECTED", MB_OK);
    else if (result == 3)
        AskBox("TOOLVIEW_CANT_SAVE", MB_OK);
}

void CThumnailListView::RenameCommand(int i)
{
    const std::string oldPath = GetItemFileName(i);
    IPhotoBrowserHost* host = PhotoBrowserHost();
    if (CBaseView* view = host ? host->GetMainView() : nullptr)
        SendWindowMessage(view, kMsgThumbnailRenaming, static_cast<uintptr_t>(i), 0);
    const fs::path old(oldPath);
    const std::string folder = old.parent_path().string();
    std::string extension = old.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    std::string newBase;
    if (!PhotoQuestions().Rename(this, AppText("PICTURE_RENAME_TEXT").toStdString(), GetFileBaseName(oldPath),
                                 extension, folder, newBase))
        return;
    // The name stays a name in the picture's folder, whoever answered.
    if (!CRenameDlg::CheckName(newBase).empty() || newBase.find('/') != std::string::npos)
        return;
    std::string newPath = (fs::path(folder) / newBase).string();
    if (!extension.empty())
        newPath += "." + extension;
    // Exact: on Linux "Beach.JPG" and "beach.JPG" are two names.
    if (newPath == oldPath) {
        RenameItem(i, newPath);
        return;
    }
    std::error_code ec;
    bool replace = false;
    if (fs::exists(newPath, ec)) {
        // A case-only change on a card that ignores case names the same file.
        if (fs::equivalent(oldPath, newPath, ec)) {
            replace = true;
        } else {
            if (AskBox(FormatText("FILE_ALREADY_EXISTS", QString::fromStdString(newPath)).toStdString(),
                       MB_YESNO_KEEPDEFAULT, false) != IDYES)
                return;
            replace = true;
        }
    }
    // The other file is replaced in the same step, never deleted before.
    if (!RenameFile(oldPath, newPath, replace)) {
        AskBox(replace ? "PICTURE_CANT_OVERWRITE" : "PICTURE_CANT_RENAME", MB_OK);
        return;
    }
    RenameItem(i, newPath);
    if (CMainView* editor = EditorView())
        editor->OnPictureRenamed(oldPath, newPath);
}

void CThumnailListView::DeleteCommand(int i)
{
    const std::string path = GetItemFileName(i);
    if (AskBox(DeletePictureQuestion({path}), MB_YESNO_KEEPDEFAULT, false, "DLG_ALL_MSGBOX_WARNING_HEAD") != IDYES)
        return;
    if (!path.empty() && RemoveFile(path) != 0) {
        AskBox("FILE_DELETE_FAILED", MB_OK);
        return;
    }
    RemoveItem(i);
    PostToMainView(kMsgThumbnailDeleted);
}

void CThumnailListView::EditInPlace(int i)
{
    const std::string path = GetItemFileName(i);
    std::string saved;
    if (path.empty() || !PhotoBrowserSeams().EditPhoto(this, path, &saved, 0, QSizeF()) || saved.empty())
        return;
    // Replaced on the customer's yes, else a new picture: the item and the
    // product show the edited one either way.
    if (saved == path)
        ReloadItemImage(i, false);
    else
        RenameItem(i, saved);
    ShowChangedPicture(path, saved);
}

void CThumnailListView::Duplicate(int i)
{
    CThumbnailItem* item = GetItem(i);
    if (!item)
        return;
    const QPoint point = item->GetPosition() + QPoint(10, 10);
    const bool inside = !m_CoverRegion.isEmpty() && m_CoverRegion.contains(point);
    DropFileAt(item->GetPath(), inside, point.x(), point.y());
    UpdateScrollSizes();
    LayoutItems();
}

} // namespace fw
