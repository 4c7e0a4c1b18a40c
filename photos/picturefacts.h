#pragma once

// The facts of one picture file as named values: its type, size, bits and
// samples from the file's header, and its EXIF fields read with exiv2 (a
// rational as decimal text, 1/125 as "0.008"). A damaged EXIF block gives
// no EXIF fields, never a failure.

#include <cstdint>
#include <map>
#include <string>

namespace fw {

class CPictureFacts {
public:
    // Reads the file; false when it is no picture we know (the file's own
    // facts such as "FILENAME" are there all the same).
    bool Load(const std::string& path);
    // The value of a name ("WIDTH", "EXIF_Make" ...); "" when it has none.
    std::string Get(const std::string& name) const;
    int GetInt(const std::string& name) const;
    const std::map<std::string, std::string>& Values() const { return m_Values; }

private:
    std::map<std::string, std::string> m_Values;
};

// "1/N s" while N = 1/t rounded is at least 2, else "<t> s"; a text that
// reads as no time above 0 is shown as it is, with " s". A comma counts as
// the decimal point.
std::string ShutterSpeedText(const std::string& exposure);
// 2 raised to bits x samples: exact up to 2^48, "2^N" above.
std::string ColourCountText(int bitsPerSample, int samplesPerPixel);
// The camera lines of the facts: "<text of key>: <value>\r\n" each, empty
// values left out. text looks a language key up.
std::string BuildCameraFields(const CPictureFacts& facts, std::string (*text)(const std::string& key));

} // namespace fw
