#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace fw {

// Bytes of decoded pictures that renderers working side by side may hold at
// once. Each renderer's pictures take their bytes in drawing order (their
// turn counts them off), before they are decoded: a renderer waiting for
// a picture then holds nothing of its own, so while all of them wait the
// budget is empty and the next one goes ahead, however large it is.
class CPictureBudget {
public:
    explicit CPictureBudget(size_t bytes) : m_limit(bytes) {}

    // Waits for picture index's turn and for room, counts bytes as held and
    // passes the turn on.
    void Take(size_t bytes, std::atomic<size_t>& turn, size_t index);
    // The turn of a picture that takes nothing.
    void Pass(std::atomic<size_t>& turn, size_t index);
    void Give(size_t bytes);

    size_t Held() const;

private:
    const size_t m_limit;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_held = 0;
};

} // namespace fw
