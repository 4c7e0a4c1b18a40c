#pragma once
// Decoded pictures of tens of megabytes each take a buffer of their own,
// which the allocator maps anew and the system then faults in page by page:
// on a machine that decodes picture after picture that costs more than the
// decoding. While a PictureBufferReuse lasts (an order's render), a freed
// picture's buffer is kept, up to a limit, and the next picture of about its
// size decodes into it; when the last one ends the kept buffers are freed.

#include <QImage>

#include <cstddef>
#include <string_view>

namespace fw {

// A 32-bit image of that size, its pixels not cleared; a kept buffer while
// a PictureBufferReuse lasts. Null when there is no memory.
QImage NewPictureImage(const QSize& size, QImage::Format format = QImage::Format_RGB32);

class PictureBufferReuse {
public:
    // Keeps freed buffers of up to keepBytes together.
    explicit PictureBufferReuse(size_t keepBytes);
    ~PictureBufferReuse();
    PictureBufferReuse(const PictureBufferReuse&) = delete;
    PictureBufferReuse& operator=(const PictureBufferReuse&) = delete;
};

// The bytes of a picture's file. While a PictureBufferReuse lasts a large
// file's bytes take a kept buffer and give it back, so reading photo after
// photo neither maps nor faults in fresh memory each time.
class PictureBytes {
public:
    PictureBytes() = default;
    ~PictureBytes();
    PictureBytes(const PictureBytes&) = delete;
    PictureBytes& operator=(const PictureBytes&) = delete;

    // Room for size bytes, what it held not kept; false when there is no memory.
    bool Resize(size_t size);
    unsigned char* data() { return m_data; }
    size_t size() const { return m_size; }
    std::string_view View() const { return {reinterpret_cast<const char*>(m_data), m_size}; }

private:
    void Free();

    unsigned char* m_block = nullptr;   // a kept buffer, its size first; else null
    unsigned char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The bytes of the buffers kept now, free for the next picture.
size_t KeptPictureBytes();

// Zeroed memory for a buffer of many megabytes, mapped on its own and
// backed by huge pages where the system gives them: each page of a fresh
// buffer otherwise costs the system a fault of its own, which on some
// machines takes longer than writing the page. Null when there is no
// memory. Freed by FreeLargeBlock with the same size.
unsigned char* NewLargeBlock(size_t bytes);
void FreeLargeBlock(unsigned char* block, size_t bytes);

} // namespace fw
