#include "ordering/productordercheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "core/shared/atomicfile.h"
#include "spread/spreadqueries.h"

namespace fw {

namespace {

bool IsCoverSpread(const CXmlNode& spread, const CProdDefType& type)
{
    const CProdDefSpread* def = nullptr;
    return type.FindSpread(GetSpreadId(&spread), def) == 0 && def && def->m_isCover.m_value == 1;
}

template <class Fn>
void ForEachSpread(const CXmlNode& product, Fn fn)
{
    for (const auto& child : product.Children())
        if (child->Name() == "spread")
            fn(*child);
}

// As the designer rates its spreads: 0 good, -1 medium, -2 low.
int LowestDpiRating(const CXmlNode& product, const CProdDefType& type)
{
    const int high = type.m_highDpi.m_value;
    const int low = type.m_lowDpi.m_value;
    int minimum = high;
    ForEachSpread(product, [&](const CXmlNode& spread) {
        if (spread.FindChild("lowestdpi"))
            minimum = std::min(minimum, spread.GetChildInt("lowestdpi"));
    });
    if (minimum >= high)
        return 0;
    return minimum > low ? -1 : -2;
}

void AddQuality(const CXmlNode& product, const CProdDefType& type, std::vector<OrderCheckNotice>& out)
{
    const int rating = LowestDpiRating(product, type);
    if (rating == -2)
        out.push_back({"PRODUCTVIEW_BAD_QUALITY_HEAD", "PRODUCTVIEW_BAD_QUALITY_BODY", true});
    else if (rating == -1)
        out.push_back({"PRODUCTVIEW_MEDIUM_QUALITY_HEAD", "PRODUCTVIEW_MEDIUM_QUALITY_BODY", true});
}

double EmptyShare(int empty, int frames)
{
    return frames > 0 ? static_cast<double>(empty) / frames : 0.0;
}

// False when it refused.
bool AddEmptyFrames(const CXmlNode& product, int classification, std::vector<OrderCheckNotice>& out)
{
    int empty = 0, frames = 0;
    ForEachSpread(product, [&](const CXmlNode& spread) {
        empty += spread.GetChildInt("numemptypics");
        frames += CountSpreadPhotoFrames(&spread);
    });
    switch (JudgeEmptyFrames(classification, EmptyShare(empty, frames))) {
    case EmptyFramesVerdict::Refuse:
        out.push_back({"PRODUCTVIEW_TOO_MANY_EMPTY_CANNOT_ORDER_HEAD", "PRODUCTVIEW_TOO_MANY_EMPTY_CANNOT_ORDER_BODY"});
        return false;
    case EmptyFramesVerdict::Ask:
        out.push_back({"PRODUCTVIEW_MANY_EMPTY_IMAGES_HEAD", "PRODUCTVIEW_MANY_EMPTY_IMAGES_BODY", true});
        return true;
    case EmptyFramesVerdict::Fine: break;
    }
    return true;
}

} // namespace

EmptyFramesVerdict JudgeEmptyFrames(int classification, double emptyShare)
{
    if (classification == 6)
        return emptyShare > 0 ? EmptyFramesVerdict::Refuse : EmptyFramesVerdict::Fine;
    if (emptyShare >= 0.8)
        return EmptyFramesVerdict::Refuse;
    return emptyShare >= 0.2 ? EmptyFramesVerdict::Ask : EmptyFramesVerdict::Fine;
}

PhotoRange PhotoRangeOf(int classification, int frames, int extraFrames)
{
    PhotoRange range;
    if (frames <= 0)
        return range;
    range.least = frames;
    // The share is reckoned as the checks reckon it, so that the least
    // number and their verdict agree to the last frame.
    while (range.least > 0 &&
           JudgeEmptyFrames(classification, EmptyShare(frames - range.least + 1, frames)) == EmptyFramesVerdict::Fine)
        --range.least;
    range.most = frames + std::max(0, extraFrames);
    return range;
}

int CountOrderPages(const CXmlNode& product, const CProdDefType& type)
{
    int pages = 0;
    ForEachSpread(product, [&](const CXmlNode& spread) {
        if (IsCoverSpread(spread, type))
            return;
        for (const auto& child : spread.Children())
            pages += child->Name() == "page";
    });
    return pages;
}

std::string ProductFileStamp(const std::string& folder)
{
    std::string bytes;
    if (folder.empty() || !ReadFileBytes(std::filesystem::path(folder) / "product.dat", bytes))
        return {};
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%zu-%016llx", bytes.size(), static_cast<unsigned long long>(hash));
    return text;
}

std::vector<OrderCheckNotice> GetOrderCheckNotices(const CXmlNode& product, const CProdDefType& type)
{
    std::vector<OrderCheckNotice> out;
    switch (type.m_classification.m_value) {
    case 2: {
        const int pages = CountOrderPages(product, type);
        const int most = type.m_maxPages.m_value;
        if (most > 0 && pages > most) {
            out.push_back({"PRODUCTVIEW_PAGES_HEAD", "PRODUCTVIEW_TOO_MANY_PAGES_BODY"});
            return out;
        }
        const int least = type.m_minPages.m_value;
        if (least > 0 && pages < least)
            out.push_back({"PRODUCTVIEW_PAGES_HEAD", "PRODUCTVIEW_TOO_FEW_PAGES_BODY", true});
        if (AddEmptyFrames(product, 2, out))
            AddQuality(product, type, out);
        break;
    }
    case 5:
        if (AddEmptyFrames(product, 5, out))
            AddQuality(product, type, out);
        break;
    case 6: {
        bool texts = true;
        int empty = 0;
        ForEachSpread(product, [&](const CXmlNode& spread) {
            texts = texts && spread.GetChildInt("numemptytexts") <= 0;
            empty += spread.GetChildInt("numemptypics");
        });
        if (!texts) {
            out.push_back({"PRODUCTVIEW_MISSING_TEXTS_HEAD", "PRODUCTVIEW_MISSING_TEXTS_BODY"});
            return out;
        }
        if (empty > 0) {
            out.push_back({"PRODUCTVIEW_NOT_FULL_HEAD", "PRODUCTVIEW_NOT_FULL_BODY"});
            return out;
        }
        AddQuality(product, type, out);
        break;
    }
    default:
        break;
    }
    return out;
}

} // namespace fw
