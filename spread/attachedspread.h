#pragma once
// What the off-screen renderer reads of a live editing window to draw the
// spread exactly as the editor shows it: the loaded page backgrounds, the
// pictures' visible parts and effects and the texts' looks, by page and
// template item id. The spread window implements it; the renderer only
// reads through it, on the window's thread.

#include "catalogue/proddeftype.h"
#include "core/imagefile.h"

#include <QImage>

namespace fw {

// A picture frame as the window shows it.
struct AttachedPicture {
    bool empty = true;
    // The visible part of the frame's display image; null when it has none.
    QImage crop;
    int effectId = 0;
    int effectCategoryId = 0;
};

class IAttachedSpread {
public:
    virtual ~IAttachedSpread() = default;

    // The window's own copy of the product type; the renderer never
    // changes it.
    virtual const CProdDefType& GetAttachedProductType() const = 0;
    // The page's background picture as loaded by the window; null when none.
    virtual QImage GetAttachedPageBackground(int page) const = 0;
    // "backgroundismask" of the page's background.
    virtual int GetAttachedPageIsMask(int page) const = 0;
    // Colour of the work-height fade band.
    virtual ColorRef GetAttachedShadeColor() const = 0;
    // The picture control of that page and template item; false when the
    // window has none.
    virtual bool GetAttachedPicture(int page, int itemId, AttachedPicture& out) const = 0;
    // The text control of that page and item: -1 none, 1 empty, 0 filled.
    virtual int GetAttachedTextState(int page, int itemId) const = 0;
    // Its look as the editor draws it (screen resolution, the empty-text
    // message on an empty block); null when it has none.
    virtual QImage RenderAttachedText(int page, int itemId) const = 0;
};

} // namespace fw
