// Drag records from another copy of the program: any bytes read as a
// CDragItemRecord; one read whole writes back and reads again the same.

#include "controls/dragdrop.h"
#include "fuzz/fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fw::CDragItemRecord record;
    const int rc = record.FromBytes(bytes);
    FUZZ_CHECK(rc >= 0 && rc <= 3);
    if (rc != 0) {
        FUZZ_CHECK(record.m_nKind == 0 && record.m_nId == 0 && record.m_strText.empty());
    } else {
        fw::CDragItemRecord again;
        FUZZ_CHECK(again.FromBytes(record.ToBytes()) == 0);
        FUZZ_CHECK(again.m_nSourceWindow == record.m_nSourceWindow && again.m_nKind == record.m_nKind &&
                   again.m_nId == record.m_nId && again.m_strText == record.m_strText &&
                   again.m_nExtra == record.m_nExtra);
    }

    // The archive on its own, read to the end as strings and numbers.
    fw::CDragArchive ar(bytes);
    for (int i = 0; i < 64; ++i) {
        std::string text;
        int32_t n = 0;
        if (!(i % 2 ? ar.ReadString(text) : ar.ReadInt32(n)))
            break;
        FUZZ_CHECK(ar.Position() <= bytes.size());
    }
    return 0;
}
