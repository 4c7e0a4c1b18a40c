#pragma once
// Private messages, timers and command ids of the spread editor's windows.
// The numbers are the design's; one number may mean different things to
// different receivers, so each constant is named after its receiver.
// Messages travel as CMessageEvent (platform/qt/postmessage.h), timers run
// on CTimerIds (platform/qt/timerids.h).

#include <cstdint>

namespace fw::spreadmsg {

// ---- Received by the spread window ----
inline constexpr uint32_t kSelectCtrl = 0x458;       // lparam: control id (0: none)
inline constexpr uint32_t kEditPhoto = 0x45C;        // relayed to the container
inline constexpr uint32_t kIgnored = 0x595;
inline constexpr uint32_t kRevertPictToText = 0x596; // lparam: control id
inline constexpr uint32_t kCtrlMoved = 0x598;        // wparam: control id

// ---- Received by the spread container ----
inline constexpr uint32_t kContainerSpreadChanged = 0x591;
inline constexpr uint32_t kContainerSelectionChanged = 0x594;
inline constexpr uint32_t kContainerEditPhoto = 0x45C;

// ---- Received by the product view ----
inline constexpr uint32_t kViewSpreadChanged = 0x592;  // wparam: spread definition id, lparam: value
inline constexpr uint32_t kViewApplyTheme = 0x597;     // wparam: spread definition id, lparam: theme id
inline constexpr uint32_t kViewSymbol = 0x4DF;         // wparam: apply mode
inline constexpr uint32_t kViewAddPage = 0x4E5;
inline constexpr uint32_t kViewDeletePage = 0x4E6;

// ---- Timers of the spread window ----
inline constexpr int kTimerHover = 1424;             // 100 ms
inline constexpr int kTimerChangeNotice = 1425;      // 500 ms, restarted by every change
inline constexpr int kTimerFullBackgrounds = 1433;   // 300 ms after a quick background load
inline constexpr int kTimerFullPictures = 1434;      // 300 ms after a preview was drawn
inline constexpr int kChangeNoticeMs = 500;
inline constexpr int kFullSizeDelayMs = 300;

// ---- Child ids and commands of the container ----
inline constexpr int kSpreadWindowId = 21002;
inline constexpr int kCmdPrevSpread = 21003;
inline constexpr int kCmdNextSpread = 21004;

} // namespace fw::spreadmsg
