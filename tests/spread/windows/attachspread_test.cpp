// The renderer drawing a spread from a live window (AttachSpread) against
// drawing it from its XML (RenderSpread) at print size: a window made of
// real picture and text controls, laid out from the same element, gives
// the same picture. The window here is a small stand-in for the spread
// window that owns such controls.

#include "spread/attachedspread.h"
#include "spread/prodspreadthumb.h"

#include "catalogue/proddef.h"
#include "common/labappenv.h"
#include "common/labalbum.h"
#include "common/labcatalogue.h"
#include "core/shared/xmlfile.h"
#include "spread/spreadqueries.h"
#include "spread/spreadrender.h"
#include "spread/spreadxml.h"
#include "spread/windows/pictfakes.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodtext.h"

#include <map>
#include <memory>

#include <gtest/gtest.h>

namespace {

using namespace fw;

// GoogleTest takes ownership of the environment. The constant exists so that the registration runs
// during static initialisation, before the tests start.
const auto* const kLabApp = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

using fwtest::AlbumFolder;
using fwtest::AlbumSpreads;

// Picture and text controls for every frame of a spread element, placed as
// the layout places them at the given size.
class ControlWindow : public IAttachedSpread {
public:
    // The model gets its type, folders, spread id and layout size first, because the page count,
    // page sizes and backgrounds used below are all read from it. Controls are then made page by
    // page from the element.
    ControlWindow(const CProdDefType& type, const CXmlNode* spread, QSize size)
    {
        m_model.SetProductType(type);
        m_model.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
        m_model.SetSpreadDefId(GetSpreadId(spread));
        m_model.SetLayoutSize(size.width(), size.height());
        const int pages = m_model.GetPageCount();
        for (int page = 1; page <= pages; ++page) {
            const CXmlNode* pageNode = GetSpreadPageNode(spread, page);
            CProdDefTemplate tmpl;
            // A page without a node or a usable template gets no controls, so the getters later
            // report its items as missing.
            if (!pageNode || GetPageTemplateCopy(pageNode, m_model.GetProductType(), tmpl) != 0)
                continue;
            const int background = pageNode->GetChildInt(spreadxml::kBackground);
            if (background > 0)
                m_model.SetPageBackground(background, page, pageNode->GetChildInt(spreadxml::kBackgroundStretched), 0);
            // Pages count from 1 and the array from 0; GetAttachedPageIsMask makes the same shift.
            m_isMask[page - 1] = pageNode->GetChildInt(spreadxml::kBackgroundIsMask);
            double sx = static_cast<double>(size.width()) / m_model.GetProductType().GetPageWidth(&tmpl, nullptr);
            const double sy = static_cast<double>(size.height()) / m_model.GetProductType().GetPageHeight(&tmpl, nullptr);
            // The size covers the whole spread while GetPageWidth measures one page. An 840 pixel
            // wide spread of two pages leaves 420 for each, hence half the scale.
            if (pages == 2)
                sx /= 2;
            for (const auto& child : pageNode->Children()) {
                const int id = child->GetChildInt(spreadxml::kId);
                if (child->Name() == spreadxml::kPhoto) {
                    // A photo whose id has no frame in the page's template is skipped, as there is
                    // no place to put it.
                    const CProdDefCtrl* item = Find(tmpl.m_imageItems, id);
                    if (!item)
                        continue;
                    SpreadPhotoFrame frame;
                    ReadSpreadPhotoFrame(child.get(), frame);
                    const QRect rect = ThumbItemRect(*item, page, size.width(), sx, sy, item->m_width.m_value,
                                                     item->m_height.m_value);
                    auto pict = std::make_unique<CProdPict>();
                    pict->SetFill(frame.fill);
                    pict->SetEffectIds(frame.effectId, frame.effectCategoryId);
                    // Control ids join page and item: photo 1 is 21001 on the first page and 22001
                    // on the second. Texts use 23000 and 24000 in the same way, so no two kinds
                    // share a range as long as item ids stay below 1000.
                    pict->Create(rect.x(), rect.y(), rect.width(), rect.height(), item->m_rotate.m_value, 0, nullptr,
                                 (page == 2 ? 22000 : 21000) + id);
                    // A frame without a file still gets a control. It is then reported as present
                    // but empty, which differs from having no control at all.
                    if (!frame.fileName.empty()) {
                        const std::string path = ResolvePhotoPath(AlbumFolder().string(), frame.fileName);
                        // The view saved in the element is handed on, so the control shows the
                        // same part of the photo that the XML rendering cuts out.
                        const PictViewRect view{frame.viewLeft, frame.viewTop, frame.viewRight, frame.viewBottom};
                        pict->SetImageFile(path, frame.originalFileName, "", 0, 0, 0, &view);
                    }
                    m_picts[{page, id}] = std::move(pict);
                } else if (child->Name() == spreadxml::kText) {
                    auto text = std::make_unique<CProdText>();
                    // Texts get a fixed box instead of the template's place; what they show is
                    // loaded from the saved state.
                    text->Create(0, 0, 100, 100, 0, 0, nullptr, (page == 2 ? 24000 : 23000) + id);
                    text->LoadFromXml(child->FindChild(spreadxml::kState));
                    m_texts[{page, id}] = std::move(text);
                }
            }
        }
        // Taken last, so a later difference comes from drawing the spread and not from this
        // constructor's own setup.
        m_typeBefore = TemplateItems();
    }

    const CProdDefType& GetAttachedProductType() const override { return m_model.GetProductType(); }
    QImage GetAttachedPageBackground(int page) const override { return m_model.GetPageBackgroundBitmap(page); }
    int GetAttachedPageIsMask(int page) const override { return m_isMask[page == 2 ? 1 : 0]; }
    ColorRef GetAttachedShadeColor() const override { return 0xE0E0E0; }
    // Returns false and leaves the output untouched when the page has no control for the item.
    bool GetAttachedPicture(int page, int itemId, AttachedPicture& out) const override
    {
        const auto it = m_picts.find({page, itemId});
        if (it == m_picts.end())
            return false;
        out.empty = it->second->IsEmpty();
        out.crop = it->second->GetVisibleCrop(false);
        out.effectId = it->second->GetEffectId();
        out.effectCategoryId = it->second->GetEffectCategoryId();
        return true;
    }
    // Three answers: -1 for no control, 1 for an empty text and 0 for one with content.
    int GetAttachedTextState(int page, int itemId) const override
    {
        const auto it = m_texts.find({page, itemId});
        return it == m_texts.end() ? -1 : (it->second->IsEmpty() ? 1 : 0);
    }
    QImage RenderAttachedText(int page, int itemId) const override
    {
        const auto it = m_texts.find({page, itemId});
        return it == m_texts.end() ? QImage() : it->second->RenderToBitmap(false, true);
    }

    // Every template's item count and first item's place, to see the type
    // is left as it was.
    std::vector<double> TemplateItems() const
    {
        std::vector<double> out;
        for (const CProdDefTemplate& tmpl : m_model.GetProductType().m_templates) {
            // A template with two pictures, the first at 30, adds 2 and 30; one without pictures
            // adds just 0. Comparing two such lists shows added or removed pictures and a moved
            // first one.
            out.push_back(static_cast<double>(tmpl.m_imageItems.size()));
            if (!tmpl.m_imageItems.empty())
                out.push_back(tmpl.m_imageItems.front().m_left.m_value);
        }
        return out;
    }
    std::vector<double> m_typeBefore;

private:
    // The result points into the list passed in. In the constructor that list belongs to a
    // template living for one pass of the page loop, so the pointer must not be kept. With
    // duplicate ids the first one wins.
    static const CProdDefCtrl* Find(const std::deque<CProdDefCtrl>& items, int id)
    {
        for (const CProdDefCtrl& item : items)
            if (item.m_id.m_value == id)
                return &item;
        return nullptr;
    }

    CProdSpreadModel m_model;
    int m_isMask[2] = {0, 0};
    // Keyed by page and item id, so the same id can occur on both pages.
    std::map<std::pair<int, int>, std::unique_ptr<CProdPict>> m_picts;
    std::map<std::pair<int, int>, std::unique_ptr<CProdText>> m_texts;
};

// The share of probe points (every 8th pixel of every 8th row) where the
// two pictures differ by more than the tolerance in a channel.
double Disagreement(const QImage& a, const QImage& b, int tolerance)
{
    // Starting at 4 puts each probe near the middle of an 8 x 8 cell. An 840 x 594 picture gives
    // 105 * 74 = 7770 probes. The loops follow the first picture's size, so both must be equally
    // large.
    int probes = 0;
    int off = 0;
    for (int y = 4; y < a.height(); y += 8)
        for (int x = 4; x < a.width(); x += 8) {
            ++probes;
            off += fwtest::Near(a.pixel(x, y), b.pixel(x, y), tolerance) ? 0 : 1;
        }
    // With nothing to probe the answer is full disagreement, so an empty picture cannot pass as a
    // match.
    return probes ? static_cast<double>(off) / probes : 1.0;
}

class AttachSpreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fwtest::LabApp();
        // A failed assertion here makes GoogleTest skip the test body, so the tests may rely on
        // the album and its three spreads.
        ASSERT_EQ(fwtest::LabCatalogue().GetProductTypeByCode("ALB-A4", album), 0);
        spreads = AlbumSpreads();
        ASSERT_EQ(spreads.size(), 3u);
        // The sink captures the fixture, which is why TearDown has to remove it before the fixture
        // is destroyed.
        SetSpreadLogSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override { SetSpreadLogSink(nullptr); }

    CProdDefType album;
    std::vector<std::unique_ptr<CXmlNode>> spreads;
    std::vector<std::string> log;
};

TEST_F(AttachSpreadTest, AgreesWithTheElementAtPrintSize)
{
    // The inner spread's left picture panned to its left edge: the stored
    // view must name the same pixels in both.
    auto panned = spreads[1]->Clone();
    for (const auto& child : GetSpreadPageNode(panned.get(), 1)->Children())
        if (child->Name() == spreadxml::kPhoto) {
            child->SetChildInt(spreadxml::kViewLeft, 0);
            child->SetChildInt(spreadxml::kViewRight, 313);
        }
    // These are borrowed pointers; the fixture and the clone own the elements and outlive the
    // loop.
    const std::vector<const CXmlNode*> cases = {spreads[0].get(), spreads[1].get(), panned.get()};
    for (const CXmlNode* spread : cases) {
        SCOPED_TRACE(spread == panned.get() ? "panned" : "as saved");
        const CProdDefSpread* definition = nullptr;
        ASSERT_EQ(album.FindSpread(GetSpreadId(spread), definition), 0);
        const QSize size = CProdSpreadThumb::GetPrintBitmapSize(album, GetSpreadPageTemplate(spread, album), definition);
        ASSERT_FALSE(size.isEmpty());

        CProdSpreadThumb fromXml;
        ASSERT_EQ(fromXml.SetProductType(album), 0);
        fromXml.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
        fromXml.PrepareBitmap(size.width(), size.height());
        ASSERT_EQ(fromXml.RenderSpread(AlbumFolder().string(), spread, 0), 0);

        ControlWindow window(album, spread, size);
        CProdSpreadThumb fromWindow;
        ASSERT_EQ(fromWindow.SetProductType(album), 0);
        // Unlike the other thumb this one gets no content folders: its pictures, texts and page
        // backgrounds are supplied by the window.
        fromWindow.PrepareBitmap(size.width(), size.height());
        ASSERT_EQ(fromWindow.AttachSpread(window, spread), 0);

        // Both the colour tolerance and the 2% share leave room for small scaling differences,
        // mainly along picture edges.
        EXPECT_LT(Disagreement(fromXml.m_renderBitmap, fromWindow.m_renderBitmap, 40), 0.02);
        // Not two blank pages agreeing: pictures and backgrounds cover most of it.
        QImage white(size, QImage::Format_ARGB32_Premultiplied);
        white.fill(Qt::white);
        EXPECT_GT(Disagreement(fromWindow.m_renderBitmap, white, 40), 0.3);
    }
    // Neither way of drawing may have logged a message in any of the three cases.
    EXPECT_TRUE(log.empty());
}

// A page with a layout of its own is laid out from a copy: the window's
// product type keeps its templates as they were.
TEST_F(AttachSpreadTest, PageLayoutNeverReachesTheWindowsType)
{
    const CXmlNode* last = spreads[2].get();
    const QSize size(840, 594);
    ControlWindow window(album, last, size);
    CProdSpreadThumb thumb;
    ASSERT_EQ(thumb.SetProductType(album), 0);
    thumb.PrepareBitmap(size.width(), size.height());
    thumb.AttachSpread(window, last);
    // The constructor's snapshot is compared with the templates as they stand after the spread was
    // attached.
    EXPECT_EQ(window.TemplateItems(), window.m_typeBefore);
}

TEST_F(AttachSpreadTest, MissingDefinitionOrElement)
{
    auto spread = spreads[1]->Clone();
    // The controls are built while the id is still valid; the id changes afterwards, so the failed
    // lookup happens in AttachSpread.
    ControlWindow window(album, spread.get(), QSize(200, 100));
    spread->SetChildInt("spreadid", 9999);
    CProdSpreadThumb thumb;
    ASSERT_EQ(thumb.SetProductType(album), 0);
    thumb.PrepareBitmap(200, 100);
    EXPECT_EQ(thumb.AttachSpread(window, nullptr), -1);
    // A missing element is refused silently, whereas an unknown id leaves exactly one line in the
    // log.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(thumb.AttachSpread(window, spread.get()), -1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("AttachSpread(): Spread with id = 9999 not found"), std::string::npos);
    EXPECT_EQ(thumb.m_renderBitmap.pixel(100, 50), 0xFFFFFFFFu);
}

} // namespace

namespace {

// A window answering with plain colours: a red page-1 background (a mask or
// not) and blue pictures.
class ColourWindow : public IAttachedSpread {
public:
    // Keeps a reference, so the product type must outlive the window; the tests pass the fixture's
    // album.
    explicit ColourWindow(const CProdDefType& type) : m_type(type) {}
    const CProdDefType& GetAttachedProductType() const override { return m_type; }
    QImage GetAttachedPageBackground(int page) const override
    {
        if (page != 1)
            return {};
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(qRgb(255, 0, 0));
        return image;
    }
    int GetAttachedPageIsMask(int) const override { return mask; }
    ColorRef GetAttachedShadeColor() const override { return 0; }
    bool GetAttachedPicture(int, int, AttachedPicture& out) const override
    {
        out.empty = false;
        // A square crop whatever the frame's shape, which is why the picture leaves part of a tall
        // frame uncovered.
        out.crop = QImage(30, 30, QImage::Format_ARGB32);
        out.crop.fill(qRgb(0, 0, 255));
        return true;
    }
    int GetAttachedTextState(int, int) const override { return -1; }
    QImage RenderAttachedText(int, int) const override { return {}; }

    // Public so that a test can change it between two calls of AttachSpread on the same window.
    int mask = 0;

private:
    const CProdDefType& m_type;
};

TEST_F(AttachSpreadTest, MaskBackgroundLiesOverThePictures)
{
    ColourWindow window(album);
    CProdSpreadThumb thumb;
    ASSERT_EQ(thumb.SetProductType(album), 0);
    thumb.PrepareBitmap(840, 594);
    // The left page's frame covers (30, 30, 360, 460); its picture is fitted
    // square in the middle of it.
    ASSERT_EQ(thumb.AttachSpread(window, spreads[1].get()), 0);
    // The middle of the frame is 30 + 360 / 2 = 210 and 30 + 460 / 2 = 260. The point (10, 10)
    // lies outside the frame and shows the background, and x = 630 falls on the right page, which
    // has none.
    EXPECT_TRUE(fwtest::Near(thumb.m_renderBitmap.pixel(210, 260), qRgb(0, 0, 255), 2));
    EXPECT_TRUE(fwtest::Near(thumb.m_renderBitmap.pixel(10, 10), qRgb(255, 0, 0), 2));
    EXPECT_TRUE(fwtest::Near(thumb.m_renderBitmap.pixel(630, 10), qRgb(255, 255, 255), 2));
    window.mask = 1;
    ASSERT_EQ(thumb.AttachSpread(window, spreads[1].get()), 0);
    // The same point as before is now red, because the opaque background is drawn after the
    // picture.
    EXPECT_TRUE(fwtest::Near(thumb.m_renderBitmap.pixel(210, 260), qRgb(255, 0, 0), 2));
}

} // namespace
