#include "core/picturebuffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace fw {

namespace {

// Each buffer starts with its size; the pixels follow, aligned for vector code.
constexpr size_t kHeader = 64;
// Blocks from this size on are mapped on their own, on its boundary.
constexpr size_t kHugePage = size_t {2} << 20;

// A block's length in whole pages: NewLargeBlock and FreeLargeBlock must
// agree on it, and on whether the block was mapped.
size_t MappedLength(size_t bytes)
{
    static const size_t page = static_cast<size_t>(std::max(4096L, sysconf(_SC_PAGESIZE)));
    return (bytes + page - 1) / page * page;
}

// Smaller pictures are served well by the allocator's own heaps.
constexpr size_t kSmallest = size_t {4} << 20;

struct Kept {
    std::mutex lock;
    int scopes = 0;
    size_t limit = 0;
    size_t bytes = 0;
    std::vector<unsigned char*> buffers;
};

Kept& TheKept()
{
    // Never destroyed: an image may let go of its buffer at the program's end.
    static Kept* kept = new Kept;
    return *kept;
}

size_t SizeOf(const unsigned char* buffer)
{
    size_t size = 0;
    std::memcpy(&size, buffer, sizeof size);
    return size;
}

void Release(void* info)
{
    auto* buffer = static_cast<unsigned char*>(info);
    Kept& kept = TheKept();
    const size_t size = SizeOf(buffer);
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        if (kept.scopes > 0 && kept.bytes + size <= kept.limit) {
            kept.buffers.push_back(buffer);
            kept.bytes += size;
            return;
        }
    }
    FreeLargeBlock(buffer, size);
}

// A buffer of at least size bytes: the smallest kept one that holds it and
// is at most twice as large, else a new one.
unsigned char* Take(size_t size)
{
    Kept& kept = TheKept();
    unsigned char* stale = nullptr;
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        auto best = kept.buffers.end();
        for (auto it = kept.buffers.begin(); it != kept.buffers.end(); ++it) {
            const size_t have = SizeOf(*it);
            if (have >= size && have / 2 <= size && (best == kept.buffers.end() || have < SizeOf(*best)))
                best = it;
        }
        if (best != kept.buffers.end()) {
            unsigned char* buffer = *best;
            kept.bytes -= SizeOf(buffer);
            kept.buffers.erase(best);
            return buffer;
        }
        // None fits: the largest kept one gives way to the new one, so the
        // buffers kept stay those the pictures in work need.
        if (!kept.buffers.empty()) {
            const auto largest = std::max_element(kept.buffers.begin(), kept.buffers.end(),
                                                  [](const unsigned char* a, const unsigned char* b) {
                                                      return SizeOf(a) < SizeOf(b);
                                                  });
            stale = *largest;
            kept.bytes -= SizeOf(stale);
            kept.buffers.erase(largest);
        }
    }
    if (stale)
        FreeLargeBlock(stale, SizeOf(stale));
    unsigned char* buffer = NewLargeBlock(size);
    if (buffer)
        std::memcpy(buffer, &size, sizeof size);
    return buffer;
}

bool Reusing()
{
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> guard(kept.lock);
    return kept.scopes > 0;
}

} // namespace

QImage NewPictureImage(const QSize& size, QImage::Format format)
{
    if (size.isEmpty())
        return {};
    const size_t line = static_cast<size_t>(size.width()) * 4;
    const size_t pixels = line * static_cast<size_t>(size.height());
    if (pixels < kSmallest || !Reusing())
        return QImage(size, format);
    unsigned char* buffer = Take(kHeader + pixels);
    if (!buffer)
        return {};
    QImage image(buffer + kHeader, size.width(), size.height(), static_cast<qsizetype>(line), format, &Release,
                 buffer);
    if (image.isNull())
        Release(buffer);
    return image;
}

PictureBytes::~PictureBytes()
{
    Free();
}

void PictureBytes::Free()
{
    if (m_block)
        Release(m_block);
    else
        std::free(m_data);
    m_block = m_data = nullptr;
    m_size = m_capacity = 0;
}

bool PictureBytes::Resize(size_t size)
{
    if (size > m_capacity) {
        Free();
        if (size >= kSmallest && Reusing()) {
            m_block = Take(kHeader + size);
            m_data = m_block ? m_block + kHeader : nullptr;
        } else {
            // Not cleared: the caller fills it.
            m_data = static_cast<unsigned char*>(std::malloc(std::max<size_t>(size, 1)));
        }
        if (!m_data)
            return false;
        m_capacity = size;
    }
    m_size = size;
    return true;
}

PictureBufferReuse::PictureBufferReuse(size_t keepBytes)
{
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> guard(kept.lock);
    ++kept.scopes;
    kept.limit = std::max(kept.limit, keepBytes);
}

PictureBufferReuse::~PictureBufferReuse()
{
    Kept& kept = TheKept();
    std::vector<unsigned char*> freed;
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        if (--kept.scopes > 0)
            return;
        freed.swap(kept.buffers);
        kept.bytes = 0;
        kept.limit = 0;
    }
    for (unsigned char* buffer : freed)
        FreeLargeBlock(buffer, SizeOf(buffer));
}

unsigned char* NewLargeBlock(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const size_t length = MappedLength(bytes);
    if (length < kHugePage)
        return static_cast<unsigned char*>(std::calloc(bytes, 1));
    // Mapped with room to start on a huge page's boundary; the rest is given back.
    const size_t span = length + kHugePage;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (start + span > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), start + span - (aligned + length));
#if defined(MADV_HUGEPAGE)
    // Only a hint: where huge pages are off the block still serves.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<unsigned char*>(aligned);
}

void FreeLargeBlock(unsigned char* block, size_t bytes)
{
    if (!block)
        return;
    const size_t length = MappedLength(bytes);
    if (length < kHugePage)
        std::free(block);
    else
        munmap(block, length);
}

size_t KeptPictureBytes()
{
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> guard(kept.lock);
    return kept.bytes;
}

} // namespace fw
