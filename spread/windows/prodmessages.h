#pragma once
// Private messages and fixed timer ids of the spread editor's windows. The
// numbers mean something else in other window classes, so each is named by
// the class that receives it. Messages travel as fw::CMessageEvent
// (platform/qt/postmessage.h); timers through fw::CTimerIds.

#include <cstdint>

namespace fw {

// ---- To the spread window (CProdSpread) ------------------------------------
// Select a control: wparam = control id (the control may be gone by the time
// the message arrives; a missing id is ignored).
constexpr uint32_t kMsgProdSelectCtrl = 0x458;
// A picture asks for its photo to be edited; passed on to the container.
constexpr uint32_t kMsgProdEditPhoto = 0x45C;
// Turn a picture back into a text block: wparam = control id.
constexpr uint32_t kMsgProdPictToText = 0x596;
// A control was moved or resized: wparam = control id.
constexpr uint32_t kMsgProdCtrlMoved = 0x598;
// Ignored by the spread window.
constexpr uint32_t kMsgProdIgnored = 0x595;
// A preview the window's frames wait for was read (posted from the reading
// thread).
constexpr uint32_t kMsgProdPreviewRead = 0x599;

// ---- Pseudo-messages routed inside the control host (never posted) ---------
constexpr uint32_t kMsgProdDragOver = 0x464;
constexpr uint32_t kMsgProdDrop = 0x465;

// ---- To the spread container (the spread window's parent) ------------------
// The spread changed (500 ms after the last change).
constexpr uint32_t kMsgSpreadChangeNotice = 0x591;
// The selection changed.
constexpr uint32_t kMsgSpreadSelectionChanged = 0x594;
// Edit the photo (kMsgProdEditPhoto passed on; same number).
constexpr uint32_t kMsgContainerEditPhoto = 0x45C;

// ---- To the product view (the container's parent) --------------------------
// wparam = spread definition id, lparam = value.
constexpr uint32_t kMsgProductSpreadChanged = 0x592;
// wparam = spread definition id, lparam = theme id.
constexpr uint32_t kMsgProductApplyTheme = 0x597;

// ---- Timers of the spread window --------------------------------------------
constexpr int kTimerProdHover = 1424;          // hover polling, 100 ms
constexpr int kTimerProdChangeNotice = 1425;   // change notice, 500 ms after the last change
constexpr int kTimerProdFullBackgrounds = 1433; // full-size page backgrounds, 300 ms
constexpr int kTimerProdFullPictures = 1434;   // full-size pictures, 300 ms

constexpr int kProdHoverPollMs = 100;
constexpr int kProdChangeNoticeMs = 500;

} // namespace fw
