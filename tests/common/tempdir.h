/*
 * Creates a uniquely named folder per object and deletes it when the object goes, with two helpers
 * that move whole files in and out as raw bytes. Paths handed out are dead once the TempDir is
 * destroyed.
 */
#pragma once
// A private temporary folder for one test, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace fwtest {

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fwtest-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs a writable buffer; on
        // failure m_path stays empty.
        if (char* p = mkdtemp(tmpl.data()))
            m_path = p;
    }
    ~TempDir()
    {
        // Symbolic links are passed over because permissions would follow them and change their
        // targets.
        std::error_code ec;
        // Tests may leave read-only folders behind; make them writable first.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink())
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A missing file reads as an empty string, just like an empty one.
inline std::string ReadFileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteFileBytes(const std::filesystem::path& p, std::string_view bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace fwtest
