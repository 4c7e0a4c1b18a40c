#pragma once
// Messages and timers of the product views. Messages travel as
// CMessageEvent (platform/qt/postmessage.h).

#include <cstdint>

namespace fw::viewmsg {

inline constexpr uint32_t kThumbnailReady = 0x4ED;      // the worker finished a job
inline constexpr uint32_t kLoadFailed = 0x5F4;          // leave the view
inline constexpr uint32_t kSymbol = 0x4DF;
inline constexpr uint32_t kBackground = 0x4E0;
inline constexpr uint32_t kTemplate = 0x4E1;
inline constexpr uint32_t kPredefPage = 0x4E2;
inline constexpr uint32_t kEffect = 0x4E3;
inline constexpr uint32_t kAutoFill = 0x4E4;

// To the tool view.
inline constexpr uint32_t kToolViewKind = 0x4DA;
inline constexpr uint32_t kToolProductLoaded = 0x4DD;
inline constexpr uint32_t kToolSelectionChanged = 0x4DE;
inline constexpr uint32_t kToolShowThumbnails = 0x5BE;

inline constexpr int kTimerAutoScroll = 1;
inline constexpr int kTimerLoad = 4731;
inline constexpr int kTimerMarkUsed = 4732;

// Commands.
inline constexpr int kCmdBack = 1059;
inline constexpr int kCmdAddToCart = 1120;
inline constexpr int kCmdChooseConstellation = 1316;
inline constexpr int kCmdGotoParent = 1317;
inline constexpr int kCmdPreview = 1340;
inline constexpr int kCmdEditPhoto = 1381;
inline constexpr int kCmdSave = 1489;

} // namespace fw::viewmsg
