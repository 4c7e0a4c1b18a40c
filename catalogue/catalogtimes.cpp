#include "catalogue/catalogtimes.h"

#include "catalogue/contentfiles.h"
#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace fw {

namespace {

class CTimeStamper : public CContentFileSink {
public:
    explicit CTimeStamper(CatalogueTimesResult& result) : m_result(result) {}

    void CheckFile(const CContentFile& file) override
    {
        const std::filesystem::path path = MakeContentPath(file.localFolder, file.fileName);
        if (file.fileTime.empty() || path.empty())
            return;
        const std::time_t t = ParseCompactTimestamp(file.fileTime);
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) {
            ++m_result.stamped;
        } else if (errno != ENOENT) {
            if (m_result.failed++ == 0 && m_result.failure.empty())
                m_result.failure = path.string() + ": the time could not be set";
        }
    }

private:
    CatalogueTimesResult& m_result;
};

template <class Library, class... Filter>
void StampLibrary(CatalogueTimesResult& result, const std::filesystem::path& data, const char* file,
                  Filter... filter)
{
    Library library;
    library.SetLocation(CContentFolders::InDataFolder(data), false);
    std::string failure;
    if (library.LoadFile(data / file, false, &failure) != 0) {
        if (result.failure.empty())
            result.failure = (data / file).string() + ": " + (failure.empty() ? "not read" : failure);
        return;
    }
    CTimeStamper stamper(result);
    library.QueueContentFiles(stamper, filter...);
}

} // namespace

CatalogueTimesResult StampCatalogueTimes(const std::filesystem::path& data)
{
    CatalogueTimesResult result;
    XmlPlatformScope xml;   // the catalogues are read with the XML library
    StampLibrary<CProdDef>(result, data, "products.ini", 0);
    StampLibrary<CEffectLib>(result, data, "effects.ini");
    StampLibrary<CSymbolLib>(result, data, "symbols.ini");
    return result;
}

} // namespace fw
