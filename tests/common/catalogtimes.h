#pragma once
// Content files of a copied lab at the times its catalogues record, as an
// installed lab's files have them: a checkout gives every file its own time,
// and the update queue would count them all as out of date.

#include "catalogue/contentfiles.h"
#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "core/shared/textutil.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace fwtest {

class CCatalogueTimeStamper : public fw::CContentFileSink {
public:
    void CheckFile(const fw::CContentFile& file) override
    {
        const std::filesystem::path path = fw::MakeContentPath(file.localFolder, file.fileName);
        if (file.fileTime.empty() || path.empty())
            return;
        const std::time_t t = fw::ParseCompactTimestamp(file.fileTime);
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
};

template <class Library, class... Filter>
void StampLibraryTimes(const std::filesystem::path& data, const char* file, Filter... filter)
{
    Library library;
    library.SetLocation(fw::CContentFolders::InDataFolder(data), false);
    std::string failure;
    if (library.LoadFile(data / file, false, &failure) != 0)
        return;
    CCatalogueTimeStamper stamper;
    library.QueueContentFiles(stamper, filter...);
}

// The product catalogue's and both libraries' files in the data folder.
inline void StampCatalogueTimes(const std::filesystem::path& data)
{
    StampLibraryTimes<fw::CProdDef>(data, "products.ini", 0);
    StampLibraryTimes<fw::CEffectLib>(data, "effects.ini");
    StampLibraryTimes<fw::CSymbolLib>(data, "symbols.ini");
}

} // namespace fwtest
