// The thumbnail item: reduced loading, drawing into its cell, click
// messages, the drag of its path, clones and the view-dependent menu.

#include "controls/baseview.h"
#include "controls/thumbnailitem.h"
#include "controls/windowlesshost.h"
#include "platform/qt/postmessage.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace fw;

namespace {

class RecordingHost : public CWindowlessHost<QAbstractScrollArea> {
public:
    std::vector<std::pair<uint32_t, uintptr_t>> posted;

protected:
    bool event(QEvent* e) override
    {
        if (CMessageEvent* m = AsMessageEvent(e)) {
            posted.emplace_back(m->Message(), m->WParam());
            return true;
        }
        return CWindowlessHost<QAbstractScrollArea>::event(e);
    }
};

std::string WritePicture(const fwtest::TempDir& dir, const char* name, int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    const std::string path = (dir / name).string();
    image.save(QString::fromStdString(path));
    return path;
}

QImage DrawItem(CThumbnailItem& item, QSize size)
{
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    item.Draw(&painter);
    return canvas;
}

class KindView : public CBaseView, public CProductMenuFacts {
public:
    explicit KindView(int kind) : m_kind(kind) {}
    int GetViewKind() override { return m_kind; }
    const CProdDefType* GetMenuProductType() const override { return nullptr; }
    int GetMenuSpreadDefinitionId() const override { return 0; }
    bool IsBackgroundFree() override { return m_free; }
    int GetSpreadCount() override { return m_spreads; }
    bool m_free = true;
    int m_spreads = 3;

private:
    int m_kind;
};

std::vector<int> CommandIds(QMenu* menu)
{
    std::vector<int> ids;
    for (QAction* action : menu->actions())
        ids.push_back(action->menu() ? -1 : action->data().toInt());
    return ids;
}

} // namespace

TEST(ThumbnailItem, LoadsReducedAndTurnsTheBoxForPortraits)
{
    fwtest::TempDir dir;
    struct Case {
        int w, h, boxW, boxH;
        QSize loaded;
    } cases[] = {
        {300, 600, 160, 120, QSize(80, 160)},   // portrait in a landscape box
        {640, 480, 160, 120, QSize(160, 120)},
        {50, 40, 160, 120, QSize(50, 40)},      // never enlarged
        {600, 300, 120, 160, QSize(120, 60)},
    };
    for (const Case& c : cases) {
        const std::string path = WritePicture(dir, "p.png", c.w, c.h, Qt::red);
        CThumbnailItem item(2);
        ASSERT_TRUE(item.LoadImage(path, c.boxW, c.boxH)) << c.w << "x" << c.h;
        EXPECT_EQ(item.GetImage().size(), c.loaded) << c.w << "x" << c.h;
        EXPECT_EQ(item.GetImageSize(), c.loaded);
        EXPECT_EQ(item.GetPath(), path);
    }

    CThumbnailItem item(2);
    const std::string good = WritePicture(dir, "good.png", 40, 30, Qt::red);
    ASSERT_TRUE(item.LoadImage(good, 160, 120));
    fwtest::WriteFileBytes(dir / "broken.jpg", "not a picture");
    EXPECT_FALSE(item.LoadImage((dir / "broken.jpg").string(), 160, 120));
    EXPECT_FALSE(item.HasImage());
    EXPECT_FALSE(item.LoadImage(good, 160, 0));

    // Later loading: only the path until the owner asks.
    EXPECT_EQ(item.SetImageFile(good, 160, 120), 0);
    EXPECT_FALSE(item.HasImage());
    EXPECT_EQ(item.GetPath(), good);
    EXPECT_EQ(item.OnLoadImage(), 0);
    EXPECT_TRUE(item.HasImage());
    EXPECT_FALSE(item.HasPendingImage());
}

TEST(ThumbnailItem, DrawsThePictureFilledIntoTheCell)
{
    fwtest::TempDir dir;
    CThumbnailItem item(2);
    item.Create(0, 0, 160, 120, nullptr, 7);
    item.SetBkColor(MakeColorRef(200, 200, 200));
    ASSERT_TRUE(item.LoadImage(WritePicture(dir, "small.png", 50, 40, Qt::blue), 160, 120));
    // The 140 x 100 box takes the picture at 125 x 100, from x = 17.
    QImage canvas = DrawItem(item, QSize(160, 120));
    EXPECT_EQ(canvas.pixel(20, 50) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(canvas.pixel(140, 50) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(canvas.pixel(14, 50) & 0xFFFFFF, 0xC8C8C8u);
    EXPECT_NE(canvas.pixel(142, 60) & 0xFFFFFF, 0xC8C8C8u);  // shadow right of the picture

    item.SetShowCaption(true);
    item.Select();
    canvas = DrawItem(item, QSize(160, 120));
    EXPECT_EQ(canvas.pixel(1, 50) & 0xFFFFFF, 0x8FBC14u);    // selection frame, default colour
    EXPECT_EQ(canvas.pixel(12, 5) & 0xFFFFFF, 0xFFFFFFu);    // card
    const char* binary = std::getenv("FW_BINARY_DIR");
    canvas.save(QString::fromStdString((std::filesystem::path(binary ? binary : ".") / "thumbnailitem.png").string()));

    const QFont& font = CThumbnailItem::GetCaptionFont();
    const QRectF layout(0, 0, 60, 12);
    EXPECT_EQ(CThumbnailItem::FitCaption("a.jpg", font, layout), "a.jpg");
    const QString cut = CThumbnailItem::FitCaption("a_rather_long_file_name_of_a_photo.jpg", font, layout);
    EXPECT_TRUE(cut.endsWith("..."));
    EXPECT_TRUE(QString("a_rather_long_file_name_of_a_photo.jpg").startsWith(cut.chopped(3)));
    EXPECT_GT(cut.size(), 3);
    EXPECT_EQ(CThumbnailItem::FitCaption("abc", font, QRectF(0, 0, 1, 12)), "...");
}

TEST(ThumbnailItem, ClicksPostTheirMessagesAndDragsPassTwentyFivePixels)
{
    fwtest::TempDir dir;
    RecordingHost host;
    host.resize(400, 300);
    CThumbnailItem item(2);
    item.Create(10, 10, 160, 120, &host.GetRootItem(), 4711);
    item.ShowItem();
    ASSERT_TRUE(item.LoadImage(WritePicture(dir, "a.png", 64, 48, Qt::green), 160, 120));
    item.SetLButtonDownMessage(0x665);
    item.SetLButtonUpMessage(0x669);
    EXPECT_EQ(item.GetDblClkMessage(), 0u);

    std::vector<CDragItemRecord> drags;
    SetDragRunner([&](QObject* source, QMimeData* data, const QPixmap& pixmap, DropEffect) {
        EXPECT_EQ(source, &host);
        EXPECT_EQ(pixmap.size(), QSize(64, 48));
        CDragItemRecord record;
        EXPECT_EQ(record.FromBytes(data->data(DragFormatName(kDragFormatImage))), 0);
        drags.push_back(record);
        return kDropEffectMove;
    });
    auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(pos), host.viewport()->mapToGlobal(QPointF(pos)), button, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(host.viewport(), &e);
    };
    const QPoint press(50, 50);
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, press + QPoint(15, 20), Qt::NoButton, Qt::LeftButton);  // exactly 25
    EXPECT_TRUE(drags.empty());
    send(QEvent::MouseMove, press + QPoint(0, 26), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].m_nSourceWindow, 0);
    EXPECT_EQ(drags[0].m_nKind, 2);
    EXPECT_EQ(drags[0].m_nId, 4711);
    EXPECT_EQ(drags[0].m_strText, item.GetPath());
    EXPECT_EQ(drags[0].m_nExtra, 0);
    send(QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, press, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);

    // A release outside leaves nothing captured; a plain move drags nothing.
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(-40, 500), Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseMove, press + QPoint(40, 40), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(drags.size(), 1u);
    EXPECT_EQ(host.GetHostCore().GetCaptured(), nullptr);
    SetDragRunner({});

    QCoreApplication::sendPostedEvents(&host);
    const std::vector<std::pair<uint32_t, uintptr_t>> expected = {
        {0x665, 4711}, {0x669, 4711}, {0x669, 4711}, {0x665, 4711}, {0x669, 4711}};
    EXPECT_EQ(host.posted, expected);
}

TEST(ThumbnailItem, ClonesKeepThePictureButNotThePlace)
{
    fwtest::TempDir dir;
    CWindowlessHost<QAbstractScrollArea> host;
    CThumbnailItem item(2);
    item.Create(5, 5, 160, 120, &host.GetRootItem(), 3);
    ASSERT_TRUE(item.LoadImage(WritePicture(dir, "a.png", 64, 48, Qt::green), 160, 120));
    item.Mark();
    item.Select();
    item.SetShowCaption(true);
    item.SetDblClkMessage(0x667);
    item.SetData(1, 0);   // in the cover zone
    std::unique_ptr<CThumbnailItem> copy = item.Clone();
    EXPECT_EQ(copy->GetData1(), 1);
    EXPECT_NE(copy->GetId(), item.GetId());
    EXPECT_TRUE(copy->IsMarked());
    EXPECT_TRUE(copy->IsSelected());
    EXPECT_TRUE(copy->GetShowCaption());
    EXPECT_EQ(copy->GetDblClkMessage(), 0x667u);
    EXPECT_EQ(copy->GetImage().size(), QSize(64, 48));
    EXPECT_EQ(copy->GetPath(), item.GetPath());
    EXPECT_FALSE(copy->IsCreated());
    EXPECT_EQ(copy->GetParent(), nullptr);
    EXPECT_EQ(copy->StartDrag(), kDropEffectNone);  // in no host yet

    item.Clear();
    EXPECT_FALSE(item.HasImage());
    EXPECT_FALSE(item.IsMarked());
    EXPECT_EQ(item.GetPath(), "");
    EXPECT_EQ(item.StartDrag(), kDropEffectNone);
}

TEST(ThumbnailItem, MenuFollowsTheMainViewKind)
{
    KindView editor(6), selection(42), album(20), other(8);
    auto menu = CThumbnailItem::CreateContextMenu(&editor, nullptr);
    ASSERT_TRUE(menu);
    EXPECT_EQ(CommandIds(menu.get()), (std::vector<int>{32934, 32926, 32928, 32929}));
    menu = CThumbnailItem::CreateContextMenu(&selection, nullptr);
    ASSERT_TRUE(menu);
    EXPECT_EQ(CommandIds(menu.get()), (std::vector<int>{33011, 33012, 33013, 33014, 33015}));
    EXPECT_FALSE(CThumbnailItem::CreateContextMenu(&other, nullptr));
    EXPECT_FALSE(CThumbnailItem::CreateContextMenu(nullptr, nullptr));

    menu = CThumbnailItem::CreateContextMenu(&album, nullptr);
    ASSERT_TRUE(menu);
    // Select all, automatic filling, the background sub-menu, the turns and
    // Edit, in groups parted by separators (0).
    EXPECT_EQ(CommandIds(menu.get()), (std::vector<int>{32986, 32988, 0, -1, 0, 32990, 32991, 0, 32992}));
    for (int separator : {2, 4, 7})
        EXPECT_TRUE(menu->actions()[separator]->isSeparator()) << separator;
    QMenu* background = menu->actions()[3]->menu();
    ASSERT_TRUE(background);
    EXPECT_TRUE(background->isEnabled());
    std::vector<bool> enabled;
    for (QAction* action : background->actions())
        enabled.push_back(action->isEnabled());
    // No product type: the two-page entries stay off; three spreads allow "all".
    EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, false, true, false}));
    album.m_free = false;
    album.m_spreads = 1;
    menu = CThumbnailItem::CreateContextMenu(&album, nullptr);
    EXPECT_FALSE(menu->actions()[3]->menu()->isEnabled());
    EXPECT_FALSE(menu->actions()[3]->menu()->actions()[4]->isEnabled());
}
