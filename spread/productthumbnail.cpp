/*
 * Draws the whole spread at thumbnail size with a borrowed renderer, then saves only the first
 * page that has a layout.
 */
#include "spread/productthumbnail.h"

#include "catalogue/proddeftype.h"
#include "core/imagefile.h"
#include "core/shared/xmlnode.h"
#include "spread/prodspreadthumb.h"
#include "spread/spreadqueries.h"

#include <algorithm>

namespace fw {

bool WriteProductThumbnail(CProdSpreadThumb& renderer, const CProdDefType& type, const std::string& folder,
                           const CXmlNode* spread, const std::string& file)
{
    if (!spread)
        return false;
    CProdDefType render = type;
    render.m_render.SetValue(1);
    const CProdDefTemplate* tmpl = GetSpreadPageTemplate(spread, render);
    const CProdDefSpread* def = nullptr;
    render.FindSpread(GetSpreadId(spread), def);
    double w = render.GetPageWidth(tmpl, def), h = render.GetPageHeight(tmpl, def);
    const int pages = std::max(1, render.GetPagesPerSpread(def));
    if (w <= 0 || h <= 0)
        return false;
    ScaleSizeToFit(w, h, 64.0, 64.0, true);
    // The width is cut to whole pixels before multiplying, so pages stay equally wide: 200 x 300
    // fits as 42.67 x 64, and two pages take 84 x 64.
    renderer.PrepareBitmap(pages * static_cast<int>(w), static_cast<int>(h));
    renderer.SetProductType(render);
    renderer.RenderSpread(folder, spread, 0);
    renderer.DrawFrame(pages);
    bool written = false;
    int pageNo = 0;
    for (const auto& child : spread->Children()) {
        if (child->Name() != "page")
            continue;
        // Pages without a layout count too, as SaveToFile picks the half by position: template ids
        // 0 and 5 save page 2.
        ++pageNo;
        if (child->GetChildInt("templateid") > 0) {
            written = renderer.SaveToFile(file, pageNo, 0, "", pages) == 0;
            break;
        }
    }
    // Reached after a failed save too; the earlier returns precede the type change.
    renderer.SetProductType(type);
    return written;
}

} // namespace fw
