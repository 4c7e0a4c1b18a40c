// Filling the empty photo frames of a product with the chosen pictures.

#include "productviews/productbaseview.h"

#include "controls/basedlg.h"
#include "controls/dunmerelistctrl.h"
#include "core/imagefile.h"
#include "productviews/newproduct.h"
#include "productviews/photolistaccess.h"
#include "productviews/spreadthumbworker.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodspread.h"

#include <QTimerEvent>

namespace fw {

int CProductBaseView::CountExtraPhotoFrames()
{
    if (m_nKind != 2)
        return 0;
    return fw::CountExtraPhotoFrames(m_ProductType, m_PredefProd, CountPages(), m_nAutoFillSpreadPos);
}

void CProductBaseView::OnAutoFill(uintptr_t mode)
{
    IPhotoListAccess* photos = GetPhotoList();
    if (!photos) {
        m_pWorker->Resume();
        return;
    }
    const bool quiet = (mode & 2) != 0;
    CProdSpreadState::PhotoList cover, inner;
    if (quiet) {
        cover = m_CoverPhotos;
        inner = m_InnerPhotos;
    } else {
        photos->CollectFileNames(cover, 1, 1);
        photos->CollectFileNames(inner, 0, 1);
    }
    if (cover.empty() && inner.empty()) {
        if (!quiet)
            AskUser("PRODUCTVIEW_AUTOFILL_NO_PICTURES_SELECTED", "PRODUCTVIEW_ASK_AUTOFILL_HEAD", 0);
        m_pWorker->Resume();
        return;
    }
    if (!(mode & 1) && AskUser("PRODUCTVIEW_ASK_AUTOFILL_BODY", "PRODUCTVIEW_ASK_AUTOFILL_HEAD", 4) != 6) {
        m_pWorker->Resume();
        return;
    }
    repaint();
    ShowWaitCursor();
    m_pWorker->Pause();
    CProdSpread* spread = GetSpread();
    if (spread)
        spread->SetNotificationSwitch(0);

    for (int i = 0; i < GetSpreadCount() && (!cover.empty() || !inner.empty()); ++i) {
        if (i == m_nCurrentSpread)
            RefreshCurrentSpread();
        CXmlNode* node = GetSpreadNode(i);
        if (!node)
            continue;
        m_pWorker->RemoveJob(node);
        m_State.LoadFromXml(&m_ProductType, &m_PredefProd, node);
        m_State.FillEmptyFrames(cover, inner);
        const bool changed = m_State.IsChanged();
        if (changed)
            SetModifiedState(2);
        if (i == m_nCurrentSpread && changed && spread) {
            spread->LoadFromXml(m_strProductFolder, node);
            OnSpreadChanged();
            RefreshCurrentSpread();
        } else if (m_State.HasCreatingPhotos()) {
            m_pWorker->AddJob(node, false);
            double w = m_State.GetSpreadWidth(), h = m_State.GetSpreadHeight();
            if (w > 0 && h > 0) {
                ScaleSizeToFit(w, h, m_nThumbWidth, m_nThumbHeight, false);
                m_Renderer.PrepareBitmap(static_cast<int>(w), static_cast<int>(h));
                m_Renderer.RenderSpread(m_strProductFolder, node, 0);
                const QImage picture = m_Renderer.DetachBitmap(std::max(1, m_State.GetPageCount()));
                if (CStripItem* item = m_pSpreadList->GetItem(i); item && !picture.isNull())
                    item->SetImage(picture);
            }
        }
        m_State.Clear();
    }
    repaint();

    bool askedToAdd = false;
    if (!quiet && !inner.empty() && CanAddPage()) {
        askedToAdd = true;
        if (AskUser("ALBUMVIEW_TOO_MANY_PICTURES_ASK_ADD", "ALBUMVIEW_ASK_AUTOFILL_HEAD", 4) == 6) {
            repaint();
            // Each round must place a picture: a round that takes none would
            // otherwise add pages until the limit without ever finishing.
            for (;;) {
                const size_t before = inner.size();
                if (AddPagesAt(-1, inner) == -1 || inner.empty() || inner.size() == before)
                    break;
            }
            UpdatePageLabels(0);
            LayoutChildren();
            update();
        }
    }
    if (spread)
        spread->SetNotificationSwitch(1);
    photos->DeselectAll();
    m_CoverPhotos.clear();
    m_InnerPhotos.clear();
    m_pWorker->Resume();
    SetArrowCursor();
    if ((!cover.empty() || !inner.empty()) && !quiet && !askedToAdd)
        AskUser("PRODUCTVIEW_TOO_MANY_PICTURES", "PRODUCTVIEW_ASK_AUTOFILL_HEAD", 0);
    MarkUsedPhotosSoon();
}

} // namespace fw
