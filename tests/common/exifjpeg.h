#pragma once
// JPEG bytes with an EXIF block written into them, as a camera writes it.

#include <exiv2/exiv2.hpp>

#include <functional>
#include <string>

namespace fwtest {

// The JPEG again, with the EXIF data fill puts in.
inline std::string WithExifBlock(const std::string& jpeg, const std::function<void(Exiv2::ExifData&)>& fill)
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                           static_cast<long>(jpeg.size()));
    image->readMetadata();
    fill(image->exifData());
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    std::string out(static_cast<size_t>(io.size()), '\0');
    io.seek(0, Exiv2::BasicIo::beg);
    io.read(reinterpret_cast<Exiv2::byte*>(out.data()), static_cast<long>(out.size()));
    io.close();
    return out;
}

} // namespace fwtest
