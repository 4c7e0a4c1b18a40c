// The album designer: pages within the type's limits, page captions,
// reordering and the check before ordering.

#include "productviews/albumview.h"

#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "controls/tooltipcontrols.h"
#include "platform/qt/postmessage.h"
#include "productviews/productviewmessages.h"
#include "productviews/spreadthumbworker.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodspread.h"


#include <algorithm>
#include <cstdio>

namespace fw {

CAlbumViewMorvane::CAlbumViewMorvane(QWidget* parent)
    : CProductBaseView(parent)
{
    m_nKind = 2;
    m_strKeyPrefix = "ALBUMVIEW_";
    m_strSubFolder = "albums";
    m_nPageLabels = 0;
    m_bDragEnabled = true;
}

int CAlbumViewMorvane::SpreadsToAdd() const
{
    return std::max(1, m_ProductType.m_numSpreadsToAdd.m_value);
}

CAlbumViewMorvane::SpreadKind CAlbumViewMorvane::KindOfEntry(int index) const
{
    const CXmlNode* node = GetSpreadNode(index);
    const CProdDefSpread* def = nullptr;
    if (!node || m_ProductType.FindSpread(GetSpreadId(node), def) != 0 || !def)
        return SpreadKind::None;
    if (def->m_isCover.m_value == 1)
        return SpreadKind::Cover;
    if (def->m_onFirstPage.m_value == 1)
        return SpreadKind::First;
    if (def->m_onLastPage.m_value == 1)
        return SpreadKind::Last;
    if (def->m_onOtherPage.m_value == 1)
        return SpreadKind::Inner;
    return SpreadKind::None;
}

void CAlbumViewMorvane::InitialUpdateCommon()
{
    ShowWaitCursor();
    CProductBaseView::OnInitialUpdate();
    m_pAddPage = CreateSkinnedButton("addPage", "BUTTON_BLUE", m_strKeyPrefix + "ADDPAGE",
                                     m_strKeyPrefix + "TOOLTIP_ADDPAGE", nullptr);
    m_pDeletePage = CreateSkinnedButton("deletePage", "BUTTON_BLUE", m_strKeyPrefix + "DELETE_PAGE",
                                        m_strKeyPrefix + "TOOLTIP_DELETE_PAGE", nullptr);
    // They sit on the light panel, as wide as the column's other controls.
    const ColorRef light = AppConfigColor("VIEW_LIGHT_BGCOLOR");
    for (CTooltipBitmapButton* b : {m_pAddPage, m_pDeletePage}) {
        b->SetBkColor(light);
        b->SetSize(116, -1);
    }
    connect(m_pAddPage, &QAbstractButton::clicked, this, [this] { OnAddPage(); });
    connect(m_pDeletePage, &QAbstractButton::clicked, this, [this] { OnDeletePage(); });
    m_pAddPage->hide();
    m_pDeletePage->hide();
    LayoutChildren();
    SetArrowCursor();
    update();
}

void CAlbumViewMorvane::OnInitialUpdate()
{
    InitialUpdateCommon();
}

int CAlbumViewMorvane::PlaceColumnHeadButtons(int x, int y)
{
    if (!m_pAddPage || !m_pDeletePage)
        return y;
    // A product that can have more pages keeps their room while they are
    // still hidden, so the column does not jump when they show.
    const bool room = m_ProductType.m_maxPages.m_value > 1;
    for (CTooltipBitmapButton* b : {m_pAddPage, m_pDeletePage}) {
        if (b->isHidden() && !room)
            continue;
        b->move(x, y);
        y += b->height() + 5;
    }
    return y;
}

bool CAlbumViewMorvane::OnMessage(CMessageEvent& message)
{
    switch (message.Message()) {
    case kMsgAddPage:
        OnAddPage();
        return true;
    case kMsgDeletePage:
        OnDeletePage();
        return true;
    default:
        return CProductBaseView::OnMessage(message);
    }
}

bool CAlbumViewMorvane::CanAddPage()
{
    return m_ProductType.m_maxPages.m_value >= SpreadsToAdd() * m_ProductType.GetPagesPerSpread(nullptr) + CountPages();
}

bool CAlbumViewMorvane::CanDeletePage()
{
    return CountPages() >= SpreadsToAdd() * m_ProductType.GetPagesPerSpread(nullptr) + m_ProductType.m_minPages.m_value;
}

int CAlbumViewMorvane::GetOrderPageCount()
{
    return std::max(0, CountPages() - CountCoverPages());
}

void CAlbumViewMorvane::UpdatePageButtons()
{
    if (!m_pAddPage || !m_pDeletePage)
        return;
    const bool shown = m_ProductType.m_maxPages.m_value >= 2;
    m_pAddPage->setVisible(shown);
    m_pDeletePage->setVisible(shown);
    if (shown) {
        m_pAddPage->setEnabled(CanAddPage());
        m_pDeletePage->setEnabled(CanDeletePage());
    }
}

void CAlbumViewMorvane::UpdateSpreadCaptions(int first, int last)
{
    if (!m_pSpreadList)
        return;
    const std::string word = AppText("PRODUCTVIEW_PAGE").toStdString();
    last = std::min(last, GetSpreadCount() - 1);
    for (int i = std::max(first, 0); i <= last; ++i) {
        int a = -1, b = -1;
        GetPageNumbers(i, a, b);
        char buf[256];
        if (a == -2) {
            const CXmlNode* node = GetSpreadNode(i);
            std::snprintf(buf, sizeof buf, "%s", GetSpreadTitle(node ? GetSpreadId(node) : 0).c_str());
        } else if (a == -1) {
            if (b != -1)
                std::snprintf(buf, sizeof buf, "%s %d", word.c_str(), b);
            else
                buf[0] = 0;
        } else if (b == -1) {
            std::snprintf(buf, sizeof buf, "%s %d", word.c_str(), a);
        } else {
            std::snprintf(buf, sizeof buf, "%s %d - %d", word.c_str(), a, b);
        }
        m_pSpreadList->SetItemText(i, buf);
    }
}

void CAlbumViewMorvane::LoadProduct()
{
    std::unique_ptr<CXmlNode> product;
    std::string error;
    if (!PrepareProduct(product, error)) {
        AskUser("PRODUCTVIEW_COULD_NOT_LOAD", "", 0);
        PostWindowMessage(this, viewmsg::kLoadFailed);
        Log(error.empty() ? std::string("Could not load the album.") : error);
        return;
    }
    BuildSpreadList(product.get());
    UpdateSpreadCaptions(0, GetSpreadCount() - 1);
    bool custom = false;
    if (m_pAddPage) {
        if (!m_ProductType.m_buttonAddPageText.m_value.empty()) {
            m_pAddPage->setText(QString::fromStdString(m_ProductType.m_buttonAddPageText.m_value));
            m_pAddPage->SetToolTipText(QString::fromStdString(m_ProductType.m_buttonAddPageTooltip.m_value));
            custom = true;
        } else if (m_ProductType.GetPagesPerSpread(nullptr) != 2 && !AppText("ALBUMVIEW_ADDPAGE_SINGLESIDED").isEmpty()) {
            m_pAddPage->setText(AppText("ALBUMVIEW_ADDPAGE_SINGLESIDED"));
            m_pAddPage->SetToolTipText(AppText("ALBUMVIEW_TOOLTIP_ADDPAGE_SINGLESIDED"));
            custom = true;
        }
    }
    if (m_pDeletePage && !m_ProductType.m_buttonDelPageText.m_value.empty()) {
        m_pDeletePage->setText(QString::fromStdString(m_ProductType.m_buttonDelPageText.m_value));
        m_pDeletePage->SetToolTipText(QString::fromStdString(m_ProductType.m_buttonDelPageTooltip.m_value));
        custom = true;
    }
    (void)custom;   // the buttons size themselves to the right column
    m_bRoomForPageButtons = m_ProductType.m_maxPages.m_value > 1;
    LayoutChildren();
    update();
    m_bRoomForPageButtons = false;
    UpdatePageButtons();
    FinishLoading(product);
}

int CAlbumViewMorvane::AddPagesAt(int index, CProdSpreadState::PhotoList& pictures)
{
    const int n = SpreadsToAdd();
    if (m_ProductType.m_maxPages.m_value < n * m_ProductType.GetPagesPerSpread(nullptr) + CountPages() ||
        m_PredefProd.m_spreads.empty())
        return -1;
    const int count = GetSpreadCount();
    if (index == -1)
        index = count < 2 ? 0 : count - 1;
    int at = -1;
    switch (KindOfEntry(index)) {
    case SpreadKind::Inner:
        at = index + 1;
        break;
    case SpreadKind::First:
    case SpreadKind::Cover:
        for (int i = index + 1; i < count - 1; ++i)
            if (KindOfEntry(i) == SpreadKind::Inner) {
                at = i;
                break;
            }
        if (at < 0)
            return -1;
        break;
    case SpreadKind::Last:
        for (int i = index - 1; i >= 0; --i)
            if (KindOfEntry(i) == SpreadKind::Inner) {
                at = i + 1;
                break;
            }
        if (at < 0)
            return -1;
        break;
    default:
        return -1;
    }

    // The editor's spread goes into its entry before entries move.
    RefreshCurrentSpread();
    int current = m_nCurrentSpread;
    m_nCurrentSpread = -1;
    int last = at;
    const int spreads = static_cast<int>(m_PredefProd.m_spreads.size());
    CProdSpreadState::PhotoList noCover;
    for (int k = 0; k < n; ++k) {
        const int pos = std::clamp(m_nAutoFillSpreadPos, 0, spreads - 1);
        int found = -1;
        for (int step = 1; step <= spreads; ++step) {
            const int j = (pos + step) % spreads;
            if (m_ProductType.IsSpreadOnOtherPage(m_PredefProd.m_spreads[static_cast<size_t>(j)].m_spreadId.m_value)) {
                found = j;
                break;
            }
        }
        if (found < 0)
            continue;
        const CProdDefPredefSpread& predef = m_PredefProd.m_spreads[static_cast<size_t>(found)];
        if (!m_State.InitFromDefinitions(&m_ProductType, &m_PredefProd, predef.m_id.m_value, 0, noCover, pictures))
            continue;
        if (current >= at)
            ++current;
        last = at;
        InsertSpreadEntry(at, GetSpreadTitle(predef.m_spreadId.m_value), nullptr, "");
        m_State.Clear();
        m_nAutoFillSpreadPos = found;
    }
    m_nCurrentSpread = current;
    if (m_nCurrentSpread >= 0 && m_pSpreadList)
        m_pSpreadList->SelectItem(m_nCurrentSpread);
    UpdateSpreadCaptions(0, GetSpreadCount() - 1);
    UpdatePageButtons();
    SetModifiedState(2);
    return last;
}

void CAlbumViewMorvane::OnAddPage()
{
    CProdSpreadState::PhotoList none;
    if (AddPagesAt(m_nCurrentSpread, none) != -1) {
        if (m_pSpreadList && m_nCurrentSpread >= 0)
            m_pSpreadList->EnsureVisible(m_nCurrentSpread);
        UpdatePageLabels(0);
        LayoutChildren();
        update();
    }
    m_pWorker->Resume();
}

void CAlbumViewMorvane::OnDeletePage()
{
    if (m_nCurrentSpread < 0 || m_nCurrentSpread >= GetSpreadCount())
        return;
    switch (KindOfEntry(m_nCurrentSpread)) {
    case SpreadKind::Cover:
    case SpreadKind::First:
        AskUser("ALBUMVIEW_CANNOT_DELETE_FIRST", "", 0);
        return;
    case SpreadKind::Last:
        AskUser("ALBUMVIEW_CANNOT_DELETE_LAST", "", 0);
        return;
    default:
        break;
    }
    if (AskUser("ALBUMVIEW_ASK_DELETE_PAGE_BODY", "ALBUMVIEW_ASK_DELETE_PAGE_HEAD", MB_YESNO_KEEPDEFAULT) == 6)
        DeletePages();
}

int CAlbumViewMorvane::DeletePages()
{
    const int n = SpreadsToAdd();
    const int count = GetSpreadCount();
    if (CountPages() < m_ProductType.m_minPages.m_value + n * m_ProductType.GetPagesPerSpread(nullptr) ||
        m_nCurrentSpread < 0 || m_nCurrentSpread >= count || KindOfEntry(m_nCurrentSpread) != SpreadKind::Inner)
        return -1;
    int start = m_nCurrentSpread;
    int run = 0;
    for (int i = start; i < count && KindOfEntry(i) == SpreadKind::Inner; ++i)
        ++run;
    for (int missing = n - run; missing > 0; --missing) {
        if (start - 1 < 0 || KindOfEntry(start - 1) != SpreadKind::Inner)
            return -1;
        --start;
    }
    m_nCurrentSpread = -1;
    for (int k = 0; k < n; ++k) {
        CXmlNode* node = GetSpreadNode(start);
        m_pWorker->RemoveJob(node);
        delete node;
        m_pSpreadList->SetItemData(start, 0);
        m_pSpreadList->DeleteItem(start);
    }
    UpdateSpreadCaptions(start, GetSpreadCount() - 1);
    const int select = start >= GetSpreadCount() ? GetSpreadCount() - 1 : start;
    m_pSpreadList->EnsureVisible(select);
    m_pSpreadList->update();
    SelectSpread(select);
    UpdatePageButtons();
    UpdatePageLabels(0);
    LayoutChildren();
    update();
    SetModifiedState(2);
    // The removed spreads' photos may be used nowhere else now.
    MarkUsedPhotosSoon();
    return 0;
}

void CAlbumViewMorvane::MoveDraggedSpread()
{
    const int from = m_nDragIndex, to = m_nDropIndex;
    if (!m_pSpreadList || to < 0 || to == from || from < 0 || from >= GetSpreadCount() || to >= GetSpreadCount() ||
        m_pSpreadList->GetSelectedCount() != 1 || KindOfEntry(to) != SpreadKind::Inner)
        return;
    ShowWaitCursor();
    RefreshCurrentSpread();
    m_bMovingSpread = true;
    m_nCurrentSpread = -1;
    const intptr_t data = m_pSpreadList->GetItemData(from);
    const QImage picture = m_pSpreadList->CreateDragImage(from).toImage();
    m_pSpreadList->SetItemData(from, 0);
    m_pSpreadList->DeleteItem(from);
    m_pSpreadList->InsertItem(to, "", picture);
    m_pSpreadList->SetItemData(to, data);
    UpdateSpreadCaptions(0, GetSpreadCount() - 1);
    SetModifiedState(2);
    // The editor's spread is in its entry already: the drop entry loads afresh.
    m_bMovingSpread = false;
    SelectSpread(to);
    m_nCurrentSpread = to;
    UpdatePageLabels(0);
    SetArrowCursor();
}

int CAlbumViewMorvane::CheckBeforeOrder(int silent)
{
    // The lab makes (and charges) its type's page range only: more pages
    // cannot be made, fewer are made and charged as the least number.
    const int pages = GetOrderPageCount();
    const int most = m_ProductType.m_maxPages.m_value;
    if (most > 0 && pages > most) {
        if (!silent)
            AskUser("PRODUCTVIEW_TOO_MANY_PAGES_BODY", "PRODUCTVIEW_PAGES_HEAD", MB_OK);
        return 0;
    }
    const int least = m_ProductType.m_minPages.m_value;
    if (!silent && least > 0 && pages < least &&
        AskUser("PRODUCTVIEW_TOO_FEW_PAGES_BODY", "PRODUCTVIEW_PAGES_HEAD", MB_YESNO) != IDYES)
        return 0;
    return CheckEmptyFramesAndQuality(silent);
}

} // namespace fw
