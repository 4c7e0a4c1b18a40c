#pragma once
// Messages and timers the views that deliver onto a stick or a disc share,
// and their progress formulas.

#include <cmath>
#include <cstdint>

namespace fw {

constexpr uint32_t kMsgUsbCopyProgress = 0x541;   // wParam percent
constexpr uint32_t kMsgUsbCopyEnded = 0x543;      // wParam 1 copied, 0 failed or stopped
constexpr uint32_t kMsgMediaLeave = 0x544;        // hand back to the top web view
constexpr uint32_t kMsgStartBurn = 0x545;
constexpr uint32_t kMsgBurnStatus = 0x546;        // status records are waiting
constexpr uint32_t kMsgBurnThreadEnded = 0x547;   // wParam 1 written
constexpr uint32_t kMsgBurnEngineReady = 0x548;   // wParam 1 ready, 0 no usable recorder

constexpr int kLeaveTimerUsb = 761;      // 1500 ms
constexpr int kLeaveTimerDisc = 4161;    // 100 ms

// ceil(part * scale / whole + offset + 0.5), never above 100; 0 for no whole.
inline int ScaledProgress(int64_t part, int64_t whole, int scale, int offset)
{
    if (whole <= 0)
        return 0;
    const double v = std::ceil(static_cast<double>(part) * scale / static_cast<double>(whole) + offset + 0.5);
    return v > 100 ? 100 : static_cast<int>(v);
}

// The render bar: done of total images.
inline int RenderProgress(int done, int total)
{
    return ScaledProgress(done, total, 100, 0);
}

} // namespace fw
