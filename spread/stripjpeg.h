#pragma once
// JPEG encoding of a large bitmap in horizontal strips on several threads.
// The strips are joined with restart markers into one baseline JPEG whose
// pixels decode exactly as those of a single encoding.

#include <cstddef>
#include <functional>
#include <vector>

namespace fw {

// The encoders below take rows in strips of whole units of this many rows,
// each strip's rows in order and on one thread.
constexpr int kJpegStripUnitRows = 16;

// Encodes width x height pixels (pitch bytes a row, 0: rows follow each
// other) in the given TurboJPEG pixel format (one with 3 or 4 bytes a pixel)
// with 4:2:0 subsampling at the given quality into out. threads 0 means one
// per processor. Returns 0, or -1 when encoding failed.
int EncodeJpegInStrips(const unsigned char* pixels, int width, int pitch, int height, int pixelFormat, int quality,
                       std::vector<unsigned char>& out, unsigned threads = 0);

// The same for pixels that may need converting first: row(y, line) returns
// row y (width pixels of 4 bytes in pixelFormat), either where it stands or
// written into line. Rows are converted one at a time as the encoder takes
// them, so no converted copy of the whole is made.
using JpegRowSource = std::function<const unsigned char*(int y, unsigned char* line)>;
int EncodeJpegRowsInStrips(const JpegRowSource& row, int width, int height, int pixelFormat, int quality,
                           std::vector<unsigned char>& out, unsigned threads = 0);

// Marks a JPEG's resolution in its JFIF header (added when it has none):
// dpi dots per inch both ways. False when jpeg is no JPEG or dpi is out of
// the header's range (1..65535).
bool SetJpegDensity(std::vector<unsigned char>& jpeg, int dpi);

} // namespace fw
