// The card designer.

#include "productviews/cardview.h"

#include "platform/qt/postmessage.h"
#include "productviews/productviewmessages.h"

namespace fw {

CCardViewMorvane::CCardViewMorvane(QWidget* parent)
    : CAlbumViewMorvane(parent)
{
    m_nKind = 6;
    m_strKeyPrefix = "CARDVIEW_";
    m_strSubFolder = "cards";
    m_nPageLabels = 0;
    m_bDragEnabled = false;
}

void CCardViewMorvane::LoadProduct()
{
    std::unique_ptr<CXmlNode> product;
    std::string error;
    if (!PrepareProduct(product, error)) {
        AskUser("PRODUCTVIEW_COULD_NOT_LOAD", "", 0);
        PostWindowMessage(this, viewmsg::kLoadFailed);
        Log(error.empty() ? std::string("Could not load the card.") : error);
        return;
    }
    BuildSpreadList(product.get());
    FinishLoading(product);
}

int CCardViewMorvane::CheckBeforeOrder(int silent)
{
    RefreshCurrentSpread();
    if (!AreAllTextsFilled()) {
        if (!silent)
            AskUser("PRODUCTVIEW_MISSING_TEXTS_BODY", "PRODUCTVIEW_MISSING_TEXTS_HEAD", 0, EmptyTextsText());
        return 0;
    }
    if (CountEmptyPhotoFrames(false) > 0) {
        if (!silent)
            AskUser("PRODUCTVIEW_NOT_FULL_BODY", "PRODUCTVIEW_NOT_FULL_HEAD", 0);
        return 0;
    }
    if (silent)
        return 1;
    // Unlike the album, the card does not jump to the weakest spread.
    return AskLowQuality(CheckLowestDpi(false));
}

} // namespace fw
