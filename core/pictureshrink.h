#pragma once
// An opaque picture made smaller by area averaging: each new pixel is the
// mean of the part of the picture it covers. The same filter as the
// toolkit's smooth scaling, in integer SIMD code and a fraction of its time.

#include <QImage>

namespace fw {

// source (RGB32, or ARGB32 whose every pixel is opaque, as decoded photos
// are) at size, as ARGB32; null when size is empty or larger than source
// either way, made so much smaller that a new pixel covers more than 120
// source pixels across and down together (about 60 times smaller each way),
// or source is of another format or not opaque: the toolkit's scaling is
// for those.
QImage ShrinkOpaquePicture(const QImage& source, QSize size);

// source made exactly size: an opaque picture made smaller both ways (as a
// decoded photo is) by ShrinkOpaquePicture, anything else by the toolkit's
// smooth scaling. Null for a null source or an empty size.
QImage ResizePicture(const QImage& source, QSize size);

} // namespace fw
