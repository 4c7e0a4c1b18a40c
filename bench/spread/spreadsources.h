#pragma once
// The pictures one spread draws and the sizes it draws them at: what a
// render floor decodes, shared by the spread and order render benchmarks.

#include "core/imagefile.h"
#include "core/shared/xmlfile.h"
#include "spread/prodspreadthumb.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace fwbench {

struct Source {
    std::string path;
    int minWidth = 1;
    int minHeight = 1;
    QRect rect;   // where it is drawn on the spread's bitmap
    QRect view;   // the part of the upright picture drawn there
};

inline std::vector<Source> SpreadSources(fw::CProdSpreadThumb& thumb, const std::string& folder,
                                         const fw::CXmlNode* spread)
{
    using namespace fw;
    std::vector<Source> sources;
    thumb.SetSpreadDefId(spread->GetChildInt("spreadid"));
    CProdThumbItemSet pictures;
    CProdThumbItemSet texts;
    for (int page = 1; page <= 2; ++page) {
        CProdDefTemplate tmpl;
        int isMask = 0;
        thumb.SetupPage(GetSpreadPageNode(spread, page), page, tmpl, isMask, pictures, texts);
    }
    for (const CProdThumbItem& entry : pictures) {
        for (const auto& child : entry.pageNode->Children()) {
            if (child->Name() != "photo" || child->GetChildInt("id") != entry.item.m_id.m_value)
                continue;
            SpreadPhotoFrame frame;
            ReadSpreadPhotoFrame(child.get(), frame);
            const std::string path = ResolvePhotoPath(folder, frame.fileName);
            int width = 0;
            int height = 0;
            int colors = 0;
            if (frame.fileName.empty() || GetImageFileInfo(path, width, height, colors) != 0)
                continue;
            const QRect rect = ThumbItemRect(entry.item, entry.page, thumb.GetLayoutWidth());
            double cw = std::max(1, frame.viewRight - frame.viewLeft);
            double ch = std::max(1, frame.viewBottom - frame.viewTop);
            const double fullW = cw;
            ScaleSizeToFit(cw, ch, std::max(1, rect.width()), std::max(1, rect.height()), true);
            const double k = std::min(1.0, cw / fullW);
            sources.push_back({path, std::max(1, static_cast<int>(std::ceil(width * k))),
                               std::max(1, static_cast<int>(std::ceil(height * k))), rect,
                               QRect(QPoint(frame.viewLeft, frame.viewTop),
                                     QPoint(frame.viewRight - 1, frame.viewBottom - 1))});
        }
    }
    return sources;
}

} // namespace fwbench
