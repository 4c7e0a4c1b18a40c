#pragma once
// The lab's version record ("version.xml", fetched as "!version.xml") and the
// products update queue: the catalogue's content files still to download,
// kept in "puq.dat" in the data folder, handed out one at a time to the
// background downloads and retried after failures.
//
// The queue belongs to the user-interface thread.
//
// Names in the queue come from the lab's catalogue: an entry's folder must be
// one of the six content folders and its file name a plain relative name;
// others are never queued, loaded or turned into paths.

#include "catalogue/contentfiles.h"
#include "core/filehelpers.h"

#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

namespace fw {

class CEffectLib;
class CProdDef;
class CSymbolLib;

class CVersionInfo {
public:
    // 1 when the file was read and had a root element (the nine texts then
    // come from it), 0 otherwise (texts unchanged).
    int Load(const std::filesystem::path& file);

    std::string programversion;
    std::string lastsupportedversion;
    std::string programurl;
    std::string productsversion;
    std::string productsurl;
    std::string productsbgurl;
    std::string productscontenturl;
    std::string contentversion;
    std::string contenturl;
};

struct CUpdateFileInfo {
    CUpdateFileInfo() = default;
    CUpdateFileInfo(std::string folder, std::string filename, std::string filesize, std::string filetime,
                    std::string thumbnail, int nobits = 0, int priority = 2, int failcount = 0,
                    int failtime = 0);

    // Folder, file name, size, time and thumbnail; the numbers do not count.
    bool operator==(const CUpdateFileInfo& other) const;

    int nobits = 0;      // 1: a product view fetches it in the foreground now
    int priority = 2;    // 3: needed by the product being made
    int failcount = 0;
    int failtime = 0;    // seconds since 1970 of the last failure, 0 = never
    std::string folder;
    std::string filename;
    std::string filesize;
    std::string filetime;
    std::string thumbnail;
};

class CUpdateFileList : public std::deque<CUpdateFileInfo> {
public:
    void Clear() { clear(); }
};

class CProductsUpdateQueue {
public:
    // Where the queue lives and what it is checked against: the data folder,
    // the running program's version, and whether "puq.dat" is scrambled
    // (unless the configuration's ENCRYPT_PROD_XML is "no").
    void SetLocation(std::filesystem::path dataFolder, std::string programVersion, bool scrambled);

    void ClearEntries() { m_entries.clear(); }
    // From "puq.dat" when it belongs to this program version and products
    // version, was saved at most ten days ago and the installed version
    // record names a content address.
    bool Load(const std::string& productsVersion);
    // Anew from the content files of the three libraries, checked against
    // the disk; writes "puq.dat". The result is also the valid flag.
    bool Rebuild(const CSymbolLib* symbols, const CEffectLib* effects, const CProdDef* catalogue);
    // The same with the files handed over by queueFiles.
    bool Rebuild(const std::string& productsVersion, const std::function<void(CContentFileSink&)>& queueFiles);
    bool Save();

    // The next entry to fetch: not held back by nobits, and never failed, or
    // failed fewer than 10 times with the last failure over 900 s ago.
    bool GetNextFile(CUpdateFileInfo& entry, std::time_t now = std::time(nullptr)) const;
    // A download of that local file ended; false when the queue is not valid
    // or holds no entry for the path (a thumbnail, for one).
    bool OnJobTransferred(const std::string& localPath);
    bool OnJobFailed(const std::string& localPath, std::time_t now = std::time(nullptr));
    // Entries equal to those of list move to the front, in list order, with priority 3.
    void Prioritize(const CUpdateFileList& list);
    void SetBitsAllowed(const CUpdateFileList& list, bool allowed);

    std::string GetProductsVersion() const { return m_productsVersion; }
    std::string GetContentBaseUrl() const { return m_contentBaseUrl; }
    bool IsValid() const { return m_valid; }
    const CUpdateFileList& GetEntries() const { return m_entries; }
    const std::filesystem::path& GetDataFolder() const { return m_dataFolder; }

    // Where an entry's file (or its thumbnail, with thumbnail set) goes and
    // where it comes from; empty when its names are not acceptable.
    std::filesystem::path GetLocalPath(const CUpdateFileInfo& entry, bool thumbnail = false) const;
    std::string GetRemoteUrl(const CUpdateFileInfo& entry, bool thumbnail = false) const;

    // Queues one content file into target when it is missing or differs
    // (size, or time by 6 s or more; a thumbnail that is missing), or always
    // with force; never twice. present maps "folder/name" to the files found
    // under the data folder and may be empty.
    static void CheckFile(const std::string& fileName, const std::string& fileSize, const std::string& fileTime,
                          const std::filesystem::path& localFolder, const std::string& folderName,
                          bool hasThumbnail, CUpdateFileList& target, const FolderTreeMap& present, bool force);

private:
    std::filesystem::path QueueFile() const { return m_dataFolder / "puq.dat"; }
    int FindByPath(const std::string& localPath) const;
    // Empties the queue and reads the data folder's version record; false
    // when there is no folder or the record names no content address.
    bool Reset(CVersionInfo& version);

    CUpdateFileList m_entries;
    std::string m_productsVersion;
    std::string m_contentBaseUrl;
    bool m_valid = false;
    std::filesystem::path m_dataFolder;
    std::string m_programVersion;
    bool m_scrambled = true;
};

// The catalogue's side of CheckFile: files handed to it go into target,
// checked against present, or all of them with force.
class CContentFileChecker : public CContentFileSink {
public:
    CContentFileChecker(CUpdateFileList& target, const FolderTreeMap& present, bool force)
        : m_target(target), m_present(present), m_force(force) {}
    void CheckFile(const CContentFile& file) override;

private:
    CUpdateFileList& m_target;
    const FolderTreeMap& m_present;
    bool m_force;
};

// The six content folder names, in the order the queue walks them.
bool IsContentFolderName(const std::string& name);

} // namespace fw
