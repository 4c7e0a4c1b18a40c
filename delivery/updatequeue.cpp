/*
 * Keeps a list of content files that differ from the catalogue or are absent on disk, stores it as
 * XML and hands entries to a downloader. SetLocation comes first; then Load takes up the stored
 * list, or Rebuild makes one by passing the libraries' files through CContentFileChecker into the
 * static CheckFile. Both begin with Reset, so a failed attempt leaves the queue marked invalid.
 * GetNextFile copies out an entry without removing it, and the caller reports back through
 * OnJobTransferred or OnJobFailed, which find the entry by its local path and save the list again.
 */
#include "delivery/updatequeue.h"

#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "platform/httpclient.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace fw {

namespace fs = std::filesystem;

namespace {

// Serves two purposes: Rebuild scans these folders under the data folder, and IsContentFolderName
// accepts no other name, so a folder left out here can be neither queued nor loaded.
constexpr const char* kContentFolders[] = {"backgrounds", "constellations", "effects",
                                           "predefprods", "producttypes", "symbols"};
// In seconds: ten days. Save stamps the current time on each write, so the age counts from the
// last save and not from the last Rebuild.
constexpr std::time_t kQueueLifetime = 864000;
// In seconds: a failed entry rests for 15 minutes before GetNextFile offers it again.
constexpr std::time_t kRetryWait = 900;
constexpr int kMaxFailures = 10;

// Catalogue names may use backslashes. Map keys and URLs need forward slashes, so "a\b.png"
// becomes "a/b.png"; the entry itself keeps the name as it came.
std::string WithSlashes(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Bytes that may stand in a URL path as they are; the rest is escaped.
std::string EscapeUrlPath(const std::string& path)
{
    // The slash is among the bytes kept, so a name with subfolders still addresses them as
    // separate path segments.
    return UrlEncode(path, "/!$&'()*+,;=:@");
}

// Subtracts the smaller from the larger, so the order of the arguments does not matter. The bound
// is strict: 5 seconds apart passes, 6 does not.
bool Within6Seconds(std::time_t a, std::time_t b)
{
    return (a > b ? a - b : b - a) < 6;
}

} // namespace

bool IsContentFolderName(const std::string& name)
{
    return std::any_of(std::begin(kContentFolders), std::end(kContentFolders),
                       [&](const char* f) { return name == f; });
}

// ---- CVersionInfo ----------------------------------------------------------------

int CVersionInfo::Load(const fs::path& file)
{
    std::unique_ptr<CXmlNode> root;
    // Both outcomes are tested before the first member is touched, which is what leaves the old
    // texts in place on failure.
    if (LoadXmlFile(file, root) != 0 || !root)
        return 0;
    programversion = root->GetChildText("programversion");
    lastsupportedversion = root->GetChildText("lastsupportedversion");
    programurl = root->GetChildText("programurl");
    productsversion = root->GetChildText("productsversion");
    productsurl = root->GetChildText("productsurl");
    productsbgurl = root->GetChildText("productsbgurl");
    productscontenturl = root->GetChildText("productscontenturl");
    contentversion = root->GetChildText("contentversion");
    contenturl = root->GetChildText("contenturl");
    return 1;
}

// ---- CUpdateFileInfo ---------------------------------------------------------------

CUpdateFileInfo::CUpdateFileInfo(std::string folder_, std::string filename_, std::string filesize_,
                                 std::string filetime_, std::string thumbnail_, int nobits_, int priority_,
                                 int failcount_, int failtime_)
    : nobits(nobits_), priority(priority_), failcount(failcount_), failtime(failtime_),
      folder(std::move(folder_)), filename(std::move(filename_)), filesize(std::move(filesize_)),
      filetime(std::move(filetime_)), thumbnail(std::move(thumbnail_))
{
}

// Leaving out the counters lets a caller find an entry whatever its failures or priority. A
// changed size or time makes a different entry, even for the same file name.
bool CUpdateFileInfo::operator==(const CUpdateFileInfo& o) const
{
    return folder == o.folder && filename == o.filename && filesize == o.filesize && filetime == o.filetime &&
           thumbnail == o.thumbnail;
}

// ---- CProductsUpdateQueue ------------------------------------------------------------

void CProductsUpdateQueue::SetLocation(fs::path dataFolder, std::string programVersion, bool scrambled)
{
    // Only stores the settings. Entries already held are not checked again, so Load or Rebuild has
    // to follow.
    m_dataFolder = std::move(dataFolder);
    m_programVersion = std::move(programVersion);
    m_scrambled = scrambled;
}

bool CProductsUpdateQueue::Reset(CVersionInfo& version)
{
    // Cleared before anything can fail, so that no entry of an earlier catalogue survives next to
    // a new content address.
    m_entries.clear();
    m_productsVersion.clear();
    m_contentBaseUrl.clear();
    m_valid = false;
    return !m_dataFolder.empty() && version.Load(m_dataFolder / "version.xml") && !version.productsbgurl.empty();
}

bool CProductsUpdateQueue::Load(const std::string& productsVersion)
{
    CVersionInfo version;
    if (!Reset(version))
        return false;
    std::unique_ptr<CXmlNode> root;
    // The scrambled flag must be the one Save used for the file; both take it from SetLocation.
    if (LoadXmlFile(QueueFile(), root, m_scrambled) != 0 || !root)
        return false;
    // A missing or unreadable time gives 0, which the age test below turns away as too old.
    const long long saved = std::strtoll(root->GetChildText("savetime").c_str(), nullptr, 10);
    if (root->GetChildText("programversion") != m_programVersion ||
        root->GetChildText("productsversion") != productsVersion ||
        saved < static_cast<long long>(std::time(nullptr)) - kQueueLifetime)   // no overflow for any stored time
        return false;
    // The address is taken from the version record just read, since Save does not write it into
    // the queue file.
    m_contentBaseUrl = version.productsbgurl;
    m_productsVersion = productsVersion;
    for (const auto& child : root->Children()) {
        if (child->Name() != "fileinfo")
            continue;
        CUpdateFileInfo e(child->GetChildText("folder"), child->GetChildText("filename"),
                          child->GetChildText("filesize"), child->GetChildText("filetime"),
                          child->GetChildText("thumbnail"), child->GetChildInt("nobits"),
                          child->GetChildInt("priority"), child->GetChildInt("failcount"),
                          child->GetChildInt("failtime"));
        // A stored name that would lead out of its folder is not taken up.
        if (GetLocalPath(e).empty() || (!e.thumbnail.empty() && GetLocalPath(e, true).empty()))
            continue;
        m_entries.push_back(std::move(e));
    }
    // Valid even with no entries: an empty queue means that nothing is left to fetch, not that
    // loading failed.
    m_valid = true;
    return true;
}

bool CProductsUpdateQueue::Rebuild(const CSymbolLib* symbols, const CEffectLib* effects, const CProdDef* catalogue)
{
    // A missing library is skipped, and without a catalogue the products version is empty. The
    // order of the calls is the order of the entries, so symbols are fetched before effects and
    // effects before the catalogue's own files.
    return Rebuild(catalogue ? catalogue->m_exportTime.GetValue() : std::string(), [&](CContentFileSink& sink) {
        if (symbols)
            symbols->QueueContentFiles(sink);
        if (effects)
            effects->QueueContentFiles(sink);
        if (catalogue)
            catalogue->QueueContentFiles(sink, 0);
    });
}

bool CProductsUpdateQueue::Rebuild(const std::string& productsVersion,
                                   const std::function<void(CContentFileSink&)>& queueFiles)
{
    CVersionInfo version;
    if (!Reset(version))
        return false;
    m_contentBaseUrl = version.productsbgurl;
    m_productsVersion = productsVersion;
    // The folders are walked once up front, so that a check is mostly a map lookup. The checker
    // keeps references to this map and to m_entries; both must outlive it.
    FolderTreeMap present;
    for (const char* folder : kContentFolders)
        CollectFolderTreeFiles(present, m_dataFolder, folder);
    CContentFileChecker checker(m_entries, present, false);
    if (queueFiles)
        queueFiles(checker);
    // If the file cannot be written the queue stays invalid, and GetNextFile hands out nothing
    // although the entries are in memory.
    m_valid = Save();
    return m_valid;
}

bool CProductsUpdateQueue::Save()
{
    if (m_dataFolder.empty())
        return false;
    CXmlNode root("productsupdatequeue");
    root.AddTextChild("programversion", m_programVersion);
    root.AddTextChild("productsversion", m_productsVersion);
    root.AddTextChild("savetime", std::to_string(static_cast<long long>(std::time(nullptr))));
    // Written in queue order, so the places given by Prioritize survive a restart once a save has
    // followed.
    for (const CUpdateFileInfo& e : m_entries) {
        CXmlNode* n = root.AddChild("fileinfo");
        n->AddTextChild("folder", e.folder);
        n->AddTextChild("filename", e.filename);
        n->AddTextChild("filesize", e.filesize);
        n->AddTextChild("filetime", e.filetime);
        n->AddTextChild("thumbnail", e.thumbnail);
        n->AddChildInt("nobits", e.nobits);
        n->AddChildInt("priority", e.priority);
        n->AddChildInt("failcount", e.failcount);
        n->AddChildInt("failtime", e.failtime);
    }
    return SaveXmlFile(QueueFile(), &root, m_scrambled) == 0;
}

// The first suitable entry wins; the priority number is not compared, as Prioritize expresses it
// through position. The entry stays queued, so a second call returns the same one until its result
// is reported or it is held back.
bool CProductsUpdateQueue::GetNextFile(CUpdateFileInfo& entry, std::time_t now) const
{
    if (!m_valid)
        return false;
    for (const CUpdateFileInfo& e : m_entries) {
        if (e.nobits)
            continue;
        // With a last failure at 1000 the entry is ready from 1901 on, because 1000 + 900 must be
        // less than now. The tenth failure ends the retries for as long as the entry keeps its
        // count.
        if (e.failcount == 0 || (e.failcount < kMaxFailures && e.failtime + kRetryWait < now)) {
            entry = e;
            return true;
        }
    }
    return false;
}

// An empty path is the sign of refusal that Load, GetRemoteUrl and FindByPath test for.
fs::path CProductsUpdateQueue::GetLocalPath(const CUpdateFileInfo& entry, bool thumbnail) const
{
    if (m_dataFolder.empty() || !IsContentFolderName(entry.folder))
        return {};
    return MakeContentPath(m_dataFolder / entry.folder, thumbnail ? entry.thumbnail : entry.filename);
}

// Asks GetLocalPath first, so a name refused on disk gets no address either. Folder "symbols" and
// name "a\b.png" give the base address followed by "/symbols/a/b.png".
std::string CProductsUpdateQueue::GetRemoteUrl(const CUpdateFileInfo& entry, bool thumbnail) const
{
    if (GetLocalPath(entry, thumbnail).empty() || m_contentBaseUrl.empty())
        return {};
    return m_contentBaseUrl + "/" + EscapeUrlPath(entry.folder) + "/" +
           EscapeUrlPath(WithSlashes(thumbnail ? entry.thumbnail : entry.filename));
}

// Compares the paths as text, so the caller must pass the spelling GetLocalPath produces. Another
// spelling of the same file is not found.
int CProductsUpdateQueue::FindByPath(const std::string& localPath) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const fs::path p = GetLocalPath(m_entries[i]);
        if (!p.empty() && p.string() == localPath)
            return static_cast<int>(i);
    }
    return -1;
}

bool CProductsUpdateQueue::OnJobTransferred(const std::string& localPath)
{
    if (!m_valid)
        return false;
    const int i = FindByPath(localPath);
    if (i < 0)
        return false;
    // The file takes the catalogue's time, so the next check finds it present.
    SetFileTimes(localPath, ParseCompactTimestamp(m_entries[static_cast<size_t>(i)].filetime));
    // Erased only after its time has been used above. The result true means that the entry was
    // found; it does not tell whether the save succeeded.
    m_entries.erase(m_entries.begin() + i);
    Save();
    return true;
}

bool CProductsUpdateQueue::OnJobFailed(const std::string& localPath, std::time_t now)
{
    if (!m_valid)
        return false;
    const int i = FindByPath(localPath);
    if (i < 0)
        return false;
    // The entry keeps its place in the queue; the count and time set here make GetNextFile pass
    // over it until the wait is over.
    CUpdateFileInfo& e = m_entries[static_cast<size_t>(i)];
    ++e.failcount;
    e.failtime = static_cast<int>(now);
    Save();
    return true;
}

void CProductsUpdateQueue::Prioritize(const CUpdateFileList& list)
{
    if (!m_valid)
        return;
    // Collected apart and inserted in one go, which keeps the order of list: queue A B C D with
    // list C, B becomes C B A D. Moving each to the front in turn would reverse them. A repeat in
    // list finds nothing, as its entry has already been taken out.
    CUpdateFileList front;
    for (const CUpdateFileInfo& wanted : list) {
        auto it = std::find(m_entries.begin(), m_entries.end(), wanted);
        if (it == m_entries.end())
            continue;
        it->priority = 3;
        front.push_back(*it);
        m_entries.erase(it);
    }
    m_entries.insert(m_entries.begin(), front.begin(), front.end());
}

// Marks entries that GetNextFile must pass over, or frees them again. The mark changes in memory
// only and reaches the file with the next Save.
void CProductsUpdateQueue::SetBitsAllowed(const CUpdateFileList& list, bool allowed)
{
    if (!m_valid)
        return;
    for (const CUpdateFileInfo& wanted : list) {
        auto it = std::find(m_entries.begin(), m_entries.end(), wanted);
        if (it != m_entries.end())
            it->nobits = allowed ? 0 : 1;
    }
}

void CProductsUpdateQueue::CheckFile(const std::string& fileName, const std::string& fileSize,
                                     const std::string& fileTime, const fs::path& localFolder,
                                     const std::string& folderName, bool hasThumbnail, CUpdateFileList& target,
                                     const FolderTreeMap& present, bool force)
{
    // Without a size and a time there is nothing to compare the file on disk with, so such a file
    // is left out even with force.
    if (fileName.empty() || fileSize.empty() || fileTime.empty())
        return;
    // Names that would leave their folder are neither checked nor fetched.
    const fs::path local = MakeContentPath(localFolder, fileName);
    if (local.empty() || !IsContentFolderName(folderName))
        return;
    // The suffix follows the full name, extension included: "a.png" has the thumbnail
    // "a.png_thbm.png".
    const std::string thumbnail = hasThumbnail ? fileName + "_thbm.png" : std::string();

    // Looks in the map first and asks the disk only for names not in it, so an empty map still
    // gives right answers. Size and time are set only when the result is true.
    auto exists = [&](const std::string& name, uint64_t& size, std::time_t& modified) {
        auto it = present.find(folderName + "/" + WithSlashes(name));
        if (it != present.end()) {
            size = it->second.size;
            modified = it->second.modified;
            return true;
        }
        struct stat st {};
        const fs::path p = MakeContentPath(localFolder, name);
        if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size = static_cast<uint64_t>(st.st_size);
        modified = st.st_mtime;
        return true;
    };

    bool isPresent = false;
    if (!force) {
        uint64_t size = 0;
        std::time_t modified = 0;
        if (exists(fileName, size, modified)) {
            // Sizes are compared as decimal text and by their low 32 bits: a file of 4294967301
            // bytes counts as "5". A catalogue size with leading zeros would not match.
            isPresent = std::to_string(size & 0xFFFFFFFFu) == fileSize &&
                        Within6Seconds(modified, ParseCompactTimestamp(fileTime));
            // For the thumbnail existence is enough; the size and time it returns are not looked
            // at. If it is missing, the whole entry is queued, main file included.
            if (isPresent && hasThumbnail)
                isPresent = exists(thumbnail, size, modified);
        }
    }
    if (isPresent)
        return;
    // Starts with the default counters, so a file queued anew has no failures and can be handed
    // out at once.
    CUpdateFileInfo entry(folderName, fileName, fileSize, fileTime, thumbnail);
    if (std::find(target.begin(), target.end(), entry) == target.end())
        target.push_back(std::move(entry));
}

void CContentFileChecker::CheckFile(const CContentFile& file)
{
    CProductsUpdateQueue::CheckFile(file.fileName, file.fileSize, file.fileTime, file.localFolder, file.folderName,
                                    file.thumbnail, m_target, m_present, m_force);
}

} // namespace fw
