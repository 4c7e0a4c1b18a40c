#pragma once
// What Into the cart knows of a designed product, read from its saved file
// so that the cart and check-out see the product as it is saved now: the
// number of pages the lab prices (the cover is no page), the checks made
// before it may be ordered, and a stamp of the file the checks were made on.

#include <string>
#include <vector>

#include "catalogue/proddeftype.h"
#include "core/shared/xmlnode.h"

namespace fw {

// Pages of every spread less those of the cover spreads; at least 0.
int CountOrderPages(const CXmlNode& product, const CProdDefType& type);

// Into the cart's word on a product's empty photo frames, by their share of
// the frames that must hold a photo: a card (classification 6) must have
// every one filled; any other product is ordered without a word while less
// than a fifth is empty, asks first up to four fifths, and is refused beyond.
enum class EmptyFramesVerdict { Fine, Ask, Refuse };
EmptyFramesVerdict JudgeEmptyFrames(int classification, double emptyShare);

// The photos a product with these frames takes, as the designer and the cart
// count them: at least as many as leave Into the cart nothing to say about
// empty frames, at most as many as its frames and those of the pages it may
// still add hold (extraFrames). Both 0 for a product without frames.
struct PhotoRange {
    int least = 0;
    int most = 0;
};
PhotoRange PhotoRangeOf(int classification, int frames, int extraFrames);

// A stamp of the saved product file ("product.dat" in folder): it changes
// whenever the file does; "" when there is no file.
std::string ProductFileStamp(const std::string& folder);

// One word of the checks: language keys of its head and body. A question
// the customer must answer Yes to; anything else refuses the order.
struct OrderCheckNotice {
    std::string head;
    std::string body;
    bool question = false;
};

// The words Into the cart would show for this product, in order; the list
// ends at the first refusal. Empty when it may be ordered without a word.
// Albums check their page range, empty frames and picture quality; agendas
// empty frames and quality; cards every text and frame filled, then quality.
std::vector<OrderCheckNotice> GetOrderCheckNotices(const CXmlNode& product, const CProdDefType& type);

} // namespace fw
