#pragma once
// A packed device-independent bitmap (the 40-byte information header, the
// colour masks or colour table, then the pixel rows) held in one block, with
// direct pointers to its parts and to every pixel row. It is the form in
// which pictures travel as raw bytes (picture export, other programs'
// bitmaps); ToImage() hands the pixels to Qt's painting.

#include <QByteArray>
#include <QImage>

#include <bit>
#include <cstdint>
#include <vector>

namespace fw {

static_assert(std::endian::native == std::endian::little, "DIB blocks are little-endian");

// The information header at the start of a packed DIB, byte for byte.
struct DibInfoHeader {
    uint32_t size;             // 40
    int32_t width;
    int32_t height;            // positive: rows stored bottom-up
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;      // one of the kDib... values below
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
};
static_assert(sizeof(DibInfoHeader) == 40);

constexpr uint32_t kDibRgb = 0;
constexpr uint32_t kDibRle8 = 1;
constexpr uint32_t kDibRle4 = 2;
constexpr uint32_t kDibBitfields = 3;

// Why the last call on this thread failed.
enum class DibError { None, InvalidHandle, InvalidParameter, OutOfMemory, AlreadyInitialized, BadDriverLevel };

class CDibData {
public:
    CDibData() = default;
    ~CDibData();
    CDibData(const CDibData&) = delete;
    CDibData& operator=(const CDibData&) = delete;

    // Takes a packed DIB. Fails for a null block (InvalidHandle), one that is
    // too small for what its header describes or whose header is not 40
    // bytes (InvalidParameter), and when a DIB is already held (error
    // untouched). 16- and 32-bit bit-field DIBs whose red and green masks are
    // both 0 get the depth's default masks written into the block.
    bool Attach(QByteArray dib);
    // Gives the block back (null when empty) and empties the object.
    QByteArray Detach();
    // Drops the held DIB; always true.
    bool DeleteObject();

    // A new block with header, masks and colour table for the image, pixel
    // bits zero. The object itself stays empty. *bitsCopied (when given) is
    // set to false: run-length compressed bits are never produced.
    QByteArray CreateDIB(const QImage* bitmap, bool* bitsCopied = nullptr);
    // Fills the object with a bottom-up copy of the image. compress asks for
    // run-length coding of 4- and 8-bit pictures; the uncompressed form is
    // always given, as when compression would not pay.
    bool CreateFromBitmap(const QImage* bitmap, bool compress = false);
    bool CreateFromBitmap(const QImage& bitmap, bool compress = false) { return CreateFromBitmap(&bitmap, compress); }

    // Offset of the pixel bits from the header (header, masks, colour table).
    int GetBitsOffset() const;

    bool IsEmpty() const { return m_header == nullptr; }
    DibInfoHeader* GetHeader() const { return m_header; }
    uchar* GetBits() const { return m_bits; }
    // Row 0 is the top row whatever the storage order; null when out of range.
    uchar* GetRow(int row) const;
    int GetRowCount() const { return static_cast<int>(m_rows.size()); }
    // Entries are 0x00RRGGBB; null without a colour table.
    uint32_t* GetColorTable() const { return m_colorTable; }
    int GetColorCount() const { return m_colorCount; }
    int GetBitsPerPixel() const { return m_bitsPerPixel; }
    uint32_t GetRedMask() const { return m_redMask; }
    uint32_t GetGreenMask() const { return m_greenMask; }
    uint32_t GetBlueMask() const { return m_blueMask; }
    int GetRedShift() const { return m_redShift; }
    int GetGreenShift() const { return m_greenShift; }
    int GetBlueShift() const { return m_blueShift; }
    int GetRedLoss() const { return m_redLoss; }
    int GetGreenLoss() const { return m_greenLoss; }
    int GetBlueLoss() const { return m_blueLoss; }

    // The pixels as an RGB32 image; null when empty or run-length coded.
    QImage ToImage() const;

    static DibError GetLastError();
    static void SetLastError(DibError error);

private:
    void SetMasks(uint32_t red, uint32_t green, uint32_t blue);
    void SetDefaultMasks(int bitsPerPixel);
    void Clear();

    QByteArray m_block;
    DibInfoHeader* m_header = nullptr;
    uchar* m_bits = nullptr;
    std::vector<uchar*> m_rows;
    uint32_t* m_colorTable = nullptr;
    int m_bitsPerPixel = 0;
    int m_colorCount = 0;
    uint32_t m_redMask = 0;
    uint32_t m_greenMask = 0;
    uint32_t m_blueMask = 0;
    int16_t m_redShift = 0;
    int16_t m_greenShift = 0;
    int16_t m_blueShift = 0;
    int16_t m_redLoss = 0;
    int16_t m_greenLoss = 0;
    int16_t m_blueLoss = 0;
};

} // namespace fw
