// Filling the empty photo frames of a product with the chosen pictures.

#include "productviews/productbaseview.h"

#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/dunmerelistctrl.h"
#include "core/imagefile.h"
#include "platform/qt/nestedloops.h"
#include "productviews/newproduct.h"
#include "platform/qt/postmessage.h"
#include "productviews/photolistaccess.h"
#include "productviews/productviewmessages.h"
#include "productviews/spreadthumbworker.h"
#include "productviews/store/productfile.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodspread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressBar>
#include <QTimerEvent>

#include <filesystem>
#include <optional>
#include <set>

namespace fw {

namespace {

// The load bar, over the editor, climbs spread by spread while many large
// pictures are placed.
class CFillProgress {
public:
    CFillProgress(QProgressBar* bar, int spreads) : m_pBar(bar), m_nSpreads(spreads)
    {
        if (!m_pBar)
            return;
        m_pBar->raise();
        m_pBar->show();
        m_pBar->setValue(0);
        m_pBar->repaint();
        // The wait cursor reaches the screen now, not after the work.
        QGuiApplication::sync();
        m_Clock.start();
    }
    ~CFillProgress()
    {
        if (m_pBar)
            m_pBar->hide();
    }
    void Step(int done)
    {
        if (!m_pBar || m_nSpreads <= 0)
            return;
        m_pBar->setValue(static_cast<int>(static_cast<long long>(done) * 10000 / m_nSpreads));
        m_pBar->repaint();
        // Painting and the window system are served now and then; clicks,
        // keys and closing wait until the filling is done.
        if (m_Clock.elapsed() >= 100) {
            CNestedLoopScope pumping;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            m_Clock.restart();
        }
    }

private:
    QPointer<QProgressBar> m_pBar;
    int m_nSpreads;
    QElapsedTimer m_Clock;
};

} // namespace

CProdSpreadState::PhotoList& CProductBaseView::CoverPicturesOf(CProdSpreadState::PhotoList& cover,
                                                              CProdSpreadState::PhotoList& inner) const
{
    // An album's cover waits for a picture chosen for it; a card's front or
    // a planner's cover without one takes the chosen pictures in their
    // order, as every other page does.
    return cover.empty() && m_nKind != kClassAlbum ? inner : cover;
}

std::string CProductBaseView::LeftOutPictures(const CProdSpreadState::PhotoList& cover,
                                              const CProdSpreadState::PhotoList& inner)
{
    constexpr size_t kNamed = 12;
    std::vector<std::string> names;
    for (const CProdSpreadState::PhotoList* list : {&cover, &inner})
        for (const auto& [index, path] : *list)
            names.push_back(std::filesystem::path(path).filename().string());
    std::string text;
    for (size_t i = 0; i < names.size() && i < kNamed; ++i)
        text += (i ? "\n" : "") + names[i];
    if (names.size() > kNamed)
        text += "\n\u2026";
    return text;
}

std::set<std::string> CProductBaseView::PlacedPictureFiles(bool refresh)
{
    if (refresh)
        RefreshCurrentSpread();
    std::set<std::string> placed;
    for (int i = 0; i < GetSpreadCount(); ++i)
        if (const CXmlNode* node = GetSpreadNode(i))
            for (const CXmlNode* photo : node->CollectElements("page/photo")) {
                if (photo->GetChildInt("symbol") != 0)
                    continue;
                for (const char* field : {"filename", "originalfilename"})
                    if (std::string name = photo->GetChildText(field); !name.empty())
                        placed.insert(std::move(name));
            }
    return placed;
}

int CProductBaseView::CountExtraPhotoFrames()
{
    if (m_nKind != 2)
        return 0;
    return fw::CountExtraPhotoFrames(m_ProductType, m_PredefProd, CountPages(), m_nAutoFillSpreadPos);
}

PhotoRange CProductBaseView::WantedPhotos()
{
    return PhotoRangeOf(m_nKind, CountPhotoFrames(), CountExtraPhotoFrames());
}

void CProductBaseView::OnAutoFill(uintptr_t mode)
{
    // A filling serves the window now and then; one asked for meanwhile
    // runs after it.
    static std::set<const CProductBaseView*> filling;
    if (filling.count(this)) {
        PostWindowMessage(this, viewmsg::kAutoFill, mode);
        return;
    }
    filling.insert(this);
    struct Done {
        const CProductBaseView* view;
        ~Done() { filling.erase(view); }
    } done{this};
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
    // Photos renamed, moved or deleted since they were chosen cannot be
    // placed: they are left out, and the customer is told which.
    CProdSpreadState::PhotoList missingCover, missingInner;
    for (auto [list, missing] : {std::pair{&cover, &missingCover}, std::pair{&inner, &missingInner}})
        for (auto it = list->begin(); it != list->end();) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(it->second, ec)) {
                missing->insert(*it);
                it = list->erase(it);
            } else {
                ++it;
            }
        }
    const bool anyMissing = !missingCover.empty() || !missingInner.empty();
    if (anyMissing && cover.empty() && inner.empty()) {
        AskUser("PRODUCTVIEW_AUTOFILL_MISSING_PICTURES", "PRODUCTVIEW_ASK_AUTOFILL_HEAD", 0,
                LeftOutPictures(missingCover, missingInner));
        m_pWorker->Resume();
        return;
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
    // Each chosen picture not yet in the product comes first; one already
    // placed goes in again only into frames left over, and is never named
    // as left out nor given pages of its own.
    const std::set<std::string> placed = PlacedPictureFiles(true);
    const auto newFirst = [&placed](CProdSpreadState::PhotoList& list) {
        CProdSpreadState::PhotoList fresh, again;
        int n = 0;
        for (const auto& [index, path] : list)
            (placed.count(path) ? again : fresh)[n++] = path;
        const int offset = n;
        for (auto& [index, path] : again)
            fresh[offset + index] = std::move(path);
        list = std::move(fresh);
    };
    newFirst(cover);
    newFirst(inner);
    const auto dropPlaced = [&placed](CProdSpreadState::PhotoList& list) {
        std::erase_if(list, [&placed](const auto& entry) { return placed.count(entry.second) != 0; });
    };
    repaint();
    ShowWaitCursor();
    m_pWorker->Pause();
    CProdSpread* spread = GetSpread();
    if (spread)
        spread->SetNotificationSwitch(0);
    std::optional<CFillProgress> progress(std::in_place, GetLoadProgressBar(), GetSpreadCount());
    CProdSpreadState::PhotoList& coverSource = CoverPicturesOf(cover, inner);

    for (int i = 0; i < GetSpreadCount() && (!cover.empty() || !inner.empty()); ++i) {
        progress->Step(i);
        if (i == m_nCurrentSpread)
            RefreshCurrentSpread();
        CXmlNode* node = GetSpreadNode(i);
        if (!node)
            continue;
        m_pWorker->RemoveJob(node);
        m_State.LoadFromXml(&m_ProductType, &m_PredefProd, node);
        m_State.FillEmptyFrames(coverSource, inner);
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
    progress.reset();
    repaint();
    dropPlaced(cover);
    dropPlaced(inner);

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
    if ((!cover.empty() || !inner.empty()) && !quiet && !askedToAdd) {
        // How many, then the first names: a long list is cut short.
        const int left = static_cast<int>(cover.size() + inner.size());
        std::string count = left == 1 ? AppText("PRODUCTVIEW_LEFT_OUT_ONE").toStdString()
                                      : AppText("PRODUCTVIEW_LEFT_OUT_COUNT").toStdString();
        if (const size_t at = count.find("%d"); at != std::string::npos)
            count.replace(at, 2, std::to_string(left));
        const std::string names = LeftOutPictures(cover, inner);
        AskUser("PRODUCTVIEW_TOO_MANY_PICTURES", "PRODUCTVIEW_ASK_AUTOFILL_HEAD", 0,
                count.empty() ? names : count + "\n" + names);
    }
    if (anyMissing)
        AskUser("PRODUCTVIEW_AUTOFILL_MISSING_PICTURES", "PRODUCTVIEW_ASK_AUTOFILL_HEAD", 0,
                LeftOutPictures(missingCover, missingInner));
    MarkUsedPhotosSoon();
}

} // namespace fw
