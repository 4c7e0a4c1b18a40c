/*
 * Keeps the links between photo browsing and the rest of the program in three plain pointers,
 * which the setters replace and nothing here deletes. PhotoBrowserSeams hands out the installed
 * seams or, without any, a built-in set that runs the real dialogs. Those calls copy their
 * arguments into a dialog's members, run it modally and copy the answers back out.
 */
#include "photos/photobrowsing.h"

#include "controls/dlgmessagebox.h"
#include "photos/fileopendlg.h"
#include "photos/mainview.h"
#include "photos/photodialogs.h"
#include "photos/picinfodlg.h"

#include <filesystem>

#include <unistd.h>

namespace fw {

namespace {

IPhotoBrowserHost* g_pHost = nullptr;
IProductViewsLink* g_pLink = nullptr;
IPhotoBrowserSeams* g_pSeams = nullptr;

class CRealSeams : public IPhotoBrowserSeams {
public:
    bool MakeWritable(const std::string& path) override { return MakeFileWritableOnDisk(path); }
    bool EditPhoto(QWidget* parent, const std::string& path, std::string* savedTo, int jpegQuality,
                   QSizeF frameShape) override
    {
        CDlgEditPhoto dialog(parent);
        dialog.m_strPath = path;
        dialog.m_bOwnPicture = savedTo != nullptr;
        dialog.m_szFrameShape = frameShape;
        // A positive quality from the caller wins; 0 or less takes the profile's value, with 90 as
        // the default passed along.
        dialog.m_nJpegQuality =
            jpegQuality > 0 ? jpegQuality : PhotoEditorHost().GetProfileInt("Prefs", "jpegquality", 90);
        if (dialog.exec() != IDOK)
            return false;
        // An OK that left no saved path means the picture is still at path.
        if (savedTo)
            *savedTo = dialog.m_strSavedPath.empty() ? path : dialog.m_strSavedPath;
        return true;
    }
    void ShowPictureInfo(QWidget* parent, const std::string& path) override
    {
        CPicInfoDlg dialog(parent);
        dialog.m_strPath = path;
        dialog.exec();
    }
    int OpenPictures(QWidget* parent, OpenPicturesRequest& request) override
    {
        CFileOpenDlg dialog(parent);
        dialog.m_strFolder = request.folder;
        dialog.m_nViewStyle = request.viewStyle;
        dialog.m_bEditorMode = request.editorMode;
        const int result = dialog.exec();
        // The view style is handed back after a cancel too; the folder and the pictures change
        // only on OK.
        request.viewStyle = dialog.m_nViewStyle;
        if (result == IDOK) {
            request.pictures.assign(dialog.m_Pictures.begin(), dialog.m_Pictures.end());
            request.folder = dialog.m_strFolder;
            request.singlePicture = dialog.m_strSinglePicture;
            return 1;
        }
        return result == CFileOpenDlg::kResultCamera ? CFileOpenDlg::kResultCamera : 2;
    }
};

} // namespace

IPhotoBrowserHost* PhotoBrowserHost()
{
    return g_pHost;
}

void SetPhotoBrowserHost(IPhotoBrowserHost* host)
{
    g_pHost = host;
}

IProductViewsLink* ProductViewsLink()
{
    return g_pLink;
}

void SetProductViewsLink(IProductViewsLink* link)
{
    g_pLink = link;
}

IPhotoBrowserSeams& PhotoBrowserSeams()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static CRealSeams real;
    return g_pSeams ? *g_pSeams : real;
}

void SetPhotoBrowserSeams(IPhotoBrowserSeams* seams)
{
    g_pSeams = seams;
}

bool MakeFileWritableOnDisk(const std::string& path)
{
    namespace fs = std::filesystem;
    // With an error code the call does not throw; its outcome is not read because the access check
    // below decides.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
    // The bit alone says nothing for root or an immutable file: ask the
    // system whether a write would be allowed.
    return ::access(path.c_str(), W_OK) == 0;
}

} // namespace fw
