// The product's own photos in its folder. A photo a frame names there that
// was deleted or renamed behind the program's back is named to the customer
// when it goes (or when the designer shows), at Save and before the cart. A
// renamed one takes its name back at Save: the product keeps the bytes it
// had, and no copy of them stays behind under the other name.

#include "productviews/productbaseview.h"

#include "app/mainframe.h"
#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/dlgmessagebox.h"
#include "photos/thumbnaillistview.h"
#include "productviews/store/productfile.h"
#include "productviews/toolview.h"
#include "productviews/viewsettings.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/spreadsave.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

// The file's identity and what a rename keeps of it (its size and time), so
// that a new file on a reused inode is not taken for it; zero when it is no
// regular file.
CProductBaseView::FileStamp FileIdOf(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

} // namespace

std::vector<CProductBaseView::GonePhoto> CProductBaseView::FindGonePhotos()
{
    std::vector<GonePhoto> gone;
    if (m_strProductFolder.empty())
        return gone;
    const fs::path folder(m_strProductFolder);
    std::set<std::string> seen;
    const auto consider = [&](const std::string& file, const std::string& original, int spread, bool held) {
        if (file.empty())
            return;
        // Only what the product keeps in its own folder: a customer's
        // picture not copied in yet is the photo list's to tell of.
        std::string name = file;
        if (name.find('/') != std::string::npos) {
            if (!IsSameFolder(fs::path(file).parent_path().string(), m_strProductFolder))
                return;
            name = fs::path(file).filename().string();
        }
        if (name.empty() || name == "." || name == ".." || !seen.insert(name).second)
            return;
        // A file of the folder bearing the photo's identity under another
        // name is the photo renamed; its name may hold a copy the editor
        // wrote again from memory meanwhile.
        const auto now = FileIdOf(folder / name);
        const auto known = m_PhotoFileIds.find(name);
        if (now.inode != 0 && (known == m_PhotoFileIds.end() || known->second == now))
            return;
        std::string renamedTo;
        if (known != m_PhotoFileIds.end()) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename() != name && FileIdOf(it->path()) == known->second) {
                    renamedTo = it->path().string();
                    break;
                }
        }
        if (now.inode != 0 && renamedTo.empty())
            return;
        GonePhoto photo;
        photo.name = name;
        photo.original = original.empty() ? name : fs::path(original).filename().string();
        photo.spread = spread;
        photo.held = held;
        photo.renamedTo = std::move(renamedTo);
        gone.push_back(std::move(photo));
    };
    // The shown spread as its frames hold it now, then every spread as stored.
    if (CProdSpread* spread = GetSpread(); spread && m_nCurrentSpread >= 0)
        for (CProdCtrl* control : spread->GetControls())
            if (auto* pict = dynamic_cast<CProdPict*>(control); pict && !pict->IsSymbol())
                consider(pict->GetFileName(), pict->GetOriginalFileName(), m_nCurrentSpread, !pict->IsEmpty());
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        if (!node)
            continue;
        for (const CXmlNode* photo : node->CollectElements("page/photo"))
            if (photo->GetChildInt("symbol") == 0)
                consider(photo->GetChildText("filename"), photo->GetChildText("originalfilename"), i, false);
    }
    return gone;
}

std::string CProductBaseView::GonePhotosText(const std::vector<GonePhoto>& photos)
{
    std::string text;
    for (const GonePhoto& photo : photos) {
        std::string line = photo.original;
        if (photo.spread >= 0) {
            int left = 0, right = 0;
            GetPageNumbers(photo.spread, left, right);
            if (left > 0)
                line = AppText("PRODUCTVIEW_PAGE").toStdString() + " " + std::to_string(left) + ": " + line;
        }
        if (!photo.renamedTo.empty())
            line += " \u2192 " + fs::path(photo.renamedTo).filename().string();
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

void CProductBaseView::RecordPhotoFiles()
{
    // Every file the product names, as it stands now; a gone one keeps the
    // identity it had, by which a rename is found.
    if (m_strProductFolder.empty())
        return;
    const fs::path folder(m_strProductFolder);
    const auto record = [&](const std::string& file) {
        if (file.empty())
            return;
        const std::string name = fs::path(file).filename().string();
        if (file.find('/') != std::string::npos &&
            !IsSameFolder(fs::path(file).parent_path().string(), m_strProductFolder))
            return;
        if (const auto id = FileIdOf(folder / name); id.inode != 0)
            m_PhotoFileIds[name] = id;
    };
    if (CProdSpread* spread = GetSpread())
        for (CProdCtrl* control : spread->GetControls())
            if (auto* pict = dynamic_cast<CProdPict*>(control); pict && !pict->IsSymbol())
                record(pict->GetFileName());
    for (int i = 0; i < GetSpreadCount(); ++i)
        if (const CXmlNode* node = GetSpreadNode(i))
            for (const CXmlNode* photo : node->CollectElements("page/photo"))
                if (photo->GetChildInt("symbol") == 0)
                    record(photo->GetChildText("filename"));
}

void CProductBaseView::WatchProductFolder()
{
    if (!m_pPhotoCheck) {
        m_pPhotoCheck = new QTimer(this);
        m_pPhotoCheck->setSingleShot(true);
        // At once: the editor's next write-back would put a deleted or
        // renamed picture back from memory.
        m_pPhotoCheck->setInterval(0);
        connect(m_pPhotoCheck, &QTimer::timeout, this, [this] { CheckProductPhotos(); });
    }
    delete m_pFolderWatch;
    m_pFolderWatch = new QFileSystemWatcher(this);
    std::error_code ec;
    if (!m_strProductFolder.empty() && fs::is_directory(m_strProductFolder, ec))
        m_pFolderWatch->addPath(QString::fromStdString(m_strProductFolder));
    connect(m_pFolderWatch, &QFileSystemWatcher::directoryChanged, m_pPhotoCheck, qOverload<>(&QTimer::start));
    m_PhotoFileIds.clear();
    m_ToldGone.clear();
    RecordPhotoFiles();
    // A product saved naming a photo that is gone since says so once shown.
    m_pPhotoCheck->start();
}

void CProductBaseView::CheckProductPhotos()
{
    if (!m_bLoaded || m_bDestroying)
        return;
    std::vector<GonePhoto> fresh = TakeBackRenamedPhotos();
    for (GonePhoto& photo : FindGonePhotos())
        if (m_ToldGone.insert(photo.name).second)
            fresh.push_back(std::move(photo));
    RecordPhotoFiles();
    // Told once the customer sees the product: the check runs again then.
    for (auto it = fresh.begin(); !isVisible() && it != fresh.end(); it = fresh.erase(it))
        m_ToldGone.erase(it->name);
    if (fresh.empty())
        return;
    Log("photos gone from " + m_strProductFolder + ": " + GonePhotosText(fresh));
    AskUser("PRODUCTVIEW_PHOTOS_GONE_BODY", "PRODUCTVIEW_PHOTOS_GONE_HEAD", MB_OK, GonePhotosText(fresh));
}

std::vector<CProductBaseView::GonePhoto> CProductBaseView::TakeBackRenamedPhotos()
{
    std::vector<GonePhoto> taken;
    CProdSpread* spread = GetSpread();
    for (GonePhoto& photo : FindGonePhotos()) {
        if (photo.renamedTo.empty())
            continue;
        const fs::path target = fs::path(m_strProductFolder) / photo.name;
        // What stands under the name now is at most the editor's copy of the
        // same picture written from memory: the file itself replaces it.
        std::error_code ec;
        fs::rename(photo.renamedTo, target, ec);
        if (ec) {
            Log("could not name " + photo.renamedTo + " " + target.string() + " again: " + ec.message());
            continue;
        }
        // A frame that let its picture go when the file went reads it again.
        if (spread)
            for (CProdCtrl* control : spread->GetControls())
                if (auto* pict = dynamic_cast<CProdPict*>(control);
                    pict && !pict->IsSymbol() && pict->IsEmpty() && pict->GetFileName() == target.string())
                    pict->SetImageFile(target.string(), pict->GetOriginalFileName(), pict->GetBackupFileName(), 0,
                                       0, pict->GetBackupFileName().empty() ? 1 : 0, nullptr);
        taken.push_back(std::move(photo));
    }
    return taken;
}

bool CProductBaseView::AskAboutGonePhotos(const char* bodyKey, uint32_t style)
{
    // Into the cart's question covers the save it makes.
    if (style == MB_OK && m_bGoneAsked)
        return true;
    std::vector<GonePhoto> gone = FindGonePhotos();
    // What the shown spread still holds is written again by a save; a saved
    // product is ordered as it lies in its folder.
    if (style != MB_OK && GetModifiedState() != 3)
        gone.erase(std::remove_if(gone.begin(), gone.end(), [](const GonePhoto& p) { return p.held; }), gone.end());
    if (gone.empty())
        return true;
    for (const GonePhoto& photo : gone)
        m_ToldGone.insert(photo.name);
    SetArrowCursor();
    const int answer = AskUser(bodyKey, "PRODUCTVIEW_PHOTOS_GONE_HEAD", style, GonePhotosText(gone));
    return style == MB_OK || answer == IDYES;
}

void CProductBaseView::TakeChosenPhotos()
{
    // Only the panel filled from the photos page holds the chosen photos;
    // a folder it shows later is not the product's choice.
    auto* frame = qobject_cast<CMainFrame*>(window());
    CToolView* panel = GetToolPanel();
    CThumnailListView* list = panel ? panel->GetThumbnailList() : nullptr;
    if (!frame || !frame->GetCachedPhotoSelectionView() || !list || !list->ShownFolder().empty())
        return;
    m_ChosenPhotos.clear();
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (CThumbnailItem* item = list->GetItem(i))
            m_ChosenPhotos.emplace_back(item->GetPath(), item->GetData1());
}

void CProductBaseView::DropUnsavedPictures()
{
    if (m_strProductFolder.empty() || IsPaidProduct())
        return;
    std::unique_ptr<CXmlNode> saved;
    if (LoadProductFile(m_strProductFolder, viewsettings::ProdXmlScrambled(), saved) != 0 || !saved)
        return;
    std::set<std::string> used;
    for (const CXmlNode* spread : saved->CollectElements("spread"))
        CollectPhotoFileNames(spread, used);
    if (const int dropped = DeleteUnusedPictures(m_strProductFolder, used); dropped > 0)
        Log(std::to_string(dropped) + " pictures of changes not saved deleted from " + m_strProductFolder);
}

} // namespace fw
