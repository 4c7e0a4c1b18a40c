#pragma once
// A small file-backed store of sections holding named values: the per-user
// profile of the desktop program and the parameters of the upload service.
//
// Section and value names compare without regard to ASCII case and keep the
// spelling they were first written with. Every write rewrites the whole file
// through a temporary file in the same folder (fsync, rename), so a reader
// never sees half a file, even when the writer is killed. Reads and writes
// take an flock on "<file>.lock", which makes the store safe for several
// processes and threads at once. A store object holds no data of its own:
// each call reads the file as it is on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

enum class ProfileValueType { String, Int, StringList, Binary };

struct ProfileValue {
    std::string name;
    ProfileValueType type = ProfileValueType::String;
    std::string text;                  // String; Binary keeps its bytes here
    int32_t number = 0;                // Int
    std::vector<std::string> list;     // StringList
};

class ProfileStore {
public:
    explicit ProfileStore(std::filesystem::path file);

    const std::filesystem::path& Path() const { return m_file; }

    // Reads. A missing file, section or value, or a value of another type,
    // gives the default (or nullopt).
    std::string GetString(std::string_view section, std::string_view name,
                          std::string_view defaultValue = {}) const;
    int32_t GetInt(std::string_view section, std::string_view name, int32_t defaultValue) const;
    std::optional<std::string> FindString(std::string_view section, std::string_view name) const;
    std::optional<int32_t> FindInt(std::string_view section, std::string_view name) const;
    std::optional<std::vector<std::string>> FindStringList(std::string_view section,
                                                           std::string_view name) const;
    std::optional<std::string> FindBinary(std::string_view section, std::string_view name) const;
    std::optional<ProfileValue> FindValue(std::string_view section, std::string_view name) const;

    // The values of one section in name order (empty when it does not exist),
    // and the names of all sections.
    std::vector<ProfileValue> EnumSection(std::string_view section) const;
    std::vector<std::string> EnumSections() const;
    bool HasSection(std::string_view section) const;

    // Writes: 0, or -1 when the file could not be written (the file on disk
    // is then unchanged). The folder of the file is created when missing.
    int SetString(std::string_view section, std::string_view name, std::string_view value);
    int SetInt(std::string_view section, std::string_view name, int32_t value);
    int SetStringList(std::string_view section, std::string_view name,
                      const std::vector<std::string>& values);
    int SetBinary(std::string_view section, std::string_view name, std::string_view bytes);
    // Removing what is not there is no failure.
    int DeleteValue(std::string_view section, std::string_view name);
    int DeleteSection(std::string_view section);

private:
    std::filesystem::path m_file;
};

// Where the per-user profile of a program lives:
// <user configuration folder>/<firm>/<application>.profile
std::filesystem::path UserProfilePath(std::string_view firm, std::string_view application);

// Where a service keeps its parameters (the "Parameters" of the service,
// sections such as "Settings" inside):
// <common configuration folder>/<service name>/Parameters.profile
std::filesystem::path ServiceParametersPath(std::string_view serviceName);

} // namespace fw
