#pragma once
// Reader and writer of the system's key/value text files ("config.ini",
// "language.ini", "agent.txt" ...): one key=value entry per line, held as a
// table sorted by key, optionally scrambled as a whole with the two key texts.
//
// Keys and values are held as UTF-8: each key and value read from a file is
// decoded with DecodeFileText (kept when valid UTF-8, else Windows-1252);
// Save writes them as UTF-8.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace fw {

class CKeyValueFile {
public:
    // Ordered by plain unsigned byte comparison of the keys; equal keys keep
    // the order in which they were added.
    using EntryTable = std::multimap<std::string, std::string>;

    CKeyValueFile();
    ~CKeyValueFile();
    CKeyValueFile(const CKeyValueFile&) = delete;
    CKeyValueFile& operator=(const CKeyValueFile&) = delete;

    void SetFirstKeyText(const std::string& keyText) { m_firstKeyText = keyText; }
    void SetSecondKeyText(const std::string& keyText) { m_secondKeyText = keyText; }
    // 1 when both key texts are set: the file is read and written scrambled.
    int32_t IsScrambled() const;

    // Open an existing file read-only (Load) or read/write (LoadForUpdate) and
    // add its entries to those held; the file stays open. -1 when the file
    // cannot be opened, else the number of entries added (or -1 from
    // ReadScrambled).
    int32_t Load(const std::filesystem::path& fileName);
    int32_t LoadForUpdate(const std::filesystem::path& fileName);
    // Create a new file for reading and writing; fails (nonzero) when it exists.
    int32_t Create(const std::filesystem::path& fileName);
    void Close();

    int32_t ReadPlain();
    int32_t ReadScrambled();

    // Rewrite the open file from its first byte with all entries and cut it
    // there. 0 on success; -1 when no file is open, when not every byte could
    // be written (a file opened by Load is read-only) or the cut failed.
    int32_t Save();

    // The first-added value of the key, or "" when there is none. The
    // reference stays valid until that entry is removed.
    const std::string& GetValue(const std::string& key) const;
    int32_t HasKey(const std::string& key) const;
    void AddValue(std::string key, std::string value);
    void SetValue(const std::string& key, std::string value);
    void Clear() { m_entries.clear(); }

    const EntryTable& Entries() const { return m_entries; }
    // The name given to the last successful Load, LoadForUpdate or Create.
    const std::filesystem::path& FileName() const { return m_fileName; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int32_t Open(const std::filesystem::path& fileName, int flags);
    // The plain line reader: the line's length, or -1 at the end of the data.
    int32_t ReadLine(std::string& line);
    void ResetReadBuffer();

    static constexpr int32_t kLineMax = 4096;
    static constexpr int32_t kReadStep = kLineMax;

    int m_fd = -1;
    EntryTable m_entries;
    char m_readBuffer[kLineMax] = {};
    std::filesystem::path m_fileName;
    int32_t m_buffered = 0;
    int32_t m_position = 0;
    const int32_t m_separator = '=';
    std::string m_secondKeyText;
    std::string m_firstKeyText;
};

} // namespace fw
