#pragma once
// Messages and child ids of the spread container and the product view side
// that prodmessages.h leaves out. Messages travel as CMessageEvent
// (platform/qt/postmessage.h).

#include <cstdint>

namespace fw::spreadmsg {

// ---- Received by the product view ----
inline constexpr uint32_t kViewSymbol = 0x4DF;         // wparam: apply mode
inline constexpr uint32_t kViewAddPage = 0x4E5;
inline constexpr uint32_t kViewDeletePage = 0x4E6;

// ---- The spread's full-size reloads ----
inline constexpr int kFullSizeDelayMs = 300;

// ---- Child ids and commands of the container ----
inline constexpr int kSpreadWindowId = 21002;
inline constexpr int kCmdPrevSpread = 21003;
inline constexpr int kCmdNextSpread = 21004;

} // namespace fw::spreadmsg
