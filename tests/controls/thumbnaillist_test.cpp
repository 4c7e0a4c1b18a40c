// The picture list: grid places, hit test and scroll sizes as tables, item
// ids, selection and drag notifications, scrolling into view, and a picture
// of a list in the build folder.

#include "controls/dunmerelistctrl.h"
#include "platform/qt/postmessage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace fw;

namespace {

// The list's parent: keeps every notification.
class NotifyParent : public QWidget {
public:
    struct Seen {
        int code;
        int item;
        uintptr_t itemId;
        uint32_t newState;
    };
    std::vector<Seen> seen;
    std::vector<int> Codes() const
    {
        std::vector<int> codes;
        for (const Seen& s : seen)
            codes.push_back(s.code);
        return codes;
    }

protected:
    bool event(QEvent* e) override
    {
        if (CMessageEvent* m = AsMessageEvent(e); m && m->Message() == kMsgNotify) {
            const auto* n = reinterpret_cast<const ListNotify*>(m->LParam());
            seen.push_back({n->code, n->iItem, m->WParam(), n->uNewState});
            m->SetResult(0);
            return true;
        }
        return QWidget::event(e);
    }
};

QImage Picture(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A list of the given orientation whose client area is exactly size.
struct ListFixture {
    ListFixture(int orientation, QSize client, int count)
    {
        parent.resize(1200, 900);
        list = DunmereListCtrl::CreateCtrl(QRect(QPoint(0, 0), client), &parent, 0x10000000, 77, nullptr, 0,
                                           orientation);
        parent.show();
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < count; ++i)
            list->InsertItem(i, "", Picture(100, 77, QColor::fromHsv(i * 35 % 360, 160, 220)));
        SetClient(client);
    }
    // Scroll bars take a little of the height or width: fix the client.
    void SetClient(QSize client)
    {
        for (int i = 0; i < 4 && list->viewport()->size() != client; ++i) {
            QCoreApplication::sendPostedEvents();
            list->resize(client + (list->size() - list->viewport()->size()));
            QCoreApplication::sendPostedEvents();
        }
        ASSERT_EQ(list->viewport()->size(), client);
    }
    void Send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, QPointF(pos), list->viewport()->mapToGlobal(QPointF(pos)), button, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &e);
    }
    NotifyParent parent;
    DunmereListCtrl* list = nullptr;
};

std::vector<int> ItemIds(DunmereListCtrl* list)
{
    std::vector<int> ids;
    for (int i = 0; i < list->GetItemCount(); ++i)
        ids.push_back(list->GetItem(i)->GetItemId());
    return ids;
}

} // namespace

TEST(ThumbnailList, LinesCountedFromTheClientSize)
{
    // Cells 110 wide (100 + margins 5 + 5), spacing 5: the last cell of a
    // line needs no gap behind it.
    struct Case {
        int extent;
        int fallback;
        int lines;
    } cases[] = {
        {130, 2, 1}, {0, 2, 2}, {-4, 1, 1}, {224, 2, 1}, {225, 2, 2}, {339, 2, 2}, {340, 2, 3}, {110, 2, 1},
        {109, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DunmereListCtrl::CellsPerLine(c.extent, 110, 5, c.fallback), c.lines) << c.extent;
    EXPECT_EQ(DunmereListCtrl::CellsPerLine(300, 0, 0, 2), 2);
}

TEST(ThumbnailList, LayoutAndHitTestAgreeInRows)
{
    // 340 pixels hold three 110-pixel cells with two gaps of 5.
    ListFixture f(0, QSize(340, 200), 7);
    DunmereListCtrl* list = f.list;
    ASSERT_EQ(list->GetColumns(), 3);
    EXPECT_EQ(list->GetContentSize(), QSize(1, 3 * 87 + 2 * 5));
    for (int i = 0; i < 7; ++i) {
        const QPoint expected((i % 3) * 115, (i / 3) * 92);
        EXPECT_EQ(list->GetItem(i)->GetPosition(), expected) << i;
        uint32_t flags = 0;
        const QRect r = list->GetItem(i)->GetRectInHost();
        EXPECT_EQ(list->HitTest(r.center().x(), r.center().y(), &flags), i);
        EXPECT_EQ(flags, kLvhtOnItemIcon);
        flags = 0;
        EXPECT_EQ(list->HitTest(r.right(), r.bottom(), &flags), i);
        EXPECT_EQ(flags, kLvhtOnItemIcon) << i;
    }

    struct Case {
        QPoint point;
        int index;
        uint32_t flags;
    } cases[] = {
        {{0, 0}, 0, kLvhtOnItemIcon},
        {{112, 10}, 0, kLvhtToRight},         // gap between cells 0 and 1
        {{115, 10}, 1, kLvhtOnItemIcon},
        {{232, 88}, 2, kLvhtNowhere},         // gap below cell 2
        {{339, 90}, 2, kLvhtNowhere},         // below cell 2, inside its columns
        {{10, 92}, 3, kLvhtOnItemIcon},
        {{240, 190}, 6, kLvhtToRight},        // the last line has only cell 6
        {{-3, 5}, 0, kLvhtToLeft},
    };
    for (const Case& c : cases) {
        uint32_t flags = 0;
        EXPECT_EQ(list->HitTest(c.point.x(), c.point.y(), &flags), c.index) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(flags, c.flags) << c.point.x() << "," << c.point.y();
    }

    // A narrower client gives two columns; the cells move and hit test follows.
    f.SetClient(QSize(339, 200));
    ASSERT_EQ(list->GetColumns(), 2);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(list->GetItem(i)->GetPosition(), QPoint((i % 2) * 115, (i / 2) * 92));
        const QRect r = list->GetItem(i)->GetRectInHost();
        uint32_t flags = 0;
        EXPECT_EQ(list->HitTest(r.center().x(), r.center().y() - list->GetScrollPosition().y(), &flags), i);
    }
    EXPECT_EQ(list->GetContentSize(), QSize(1, 4 * 87 + 3 * 5));

    uint32_t flags = 0;
    DunmereListCtrl empty;
    EXPECT_EQ(empty.HitTest(5, 5, &flags), -1);
    EXPECT_EQ(flags, kLvhtNowhere);
}

TEST(ThumbnailList, LayoutAndHitTestAgreeInColumns)
{
    // 179 pixels hold two 87-pixel rows with one gap of 5.
    ListFixture f(1, QSize(400, 179), 5);
    DunmereListCtrl* list = f.list;
    ASSERT_EQ(list->GetRows(), 2);
    EXPECT_EQ(list->GetContentSize(), QSize(3 * 110 + 2 * 5, 1));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->GetItem(i)->GetPosition(), QPoint((i / 2) * 115, (i % 2) * 92)) << i;
        const QRect r = list->GetItem(i)->GetRectInHost();
        uint32_t flags = 0;
        EXPECT_EQ(list->HitTest(r.center().x(), r.center().y(), &flags), i);
        EXPECT_EQ(flags, kLvhtOnItemIcon);
    }
    // Below the last row: the cell of that column's last row, not the next column's.
    uint32_t flags = 0;
    EXPECT_EQ(list->HitTest(120, 178, &flags), 3);
}

TEST(ThumbnailList, InsertionAndDeletionRenumber)
{
    ListFixture f(0, QSize(340, 300), 0);
    DunmereListCtrl* list = f.list;
    EXPECT_EQ(list->InsertItem(0, "a", QImage()), 1);
    EXPECT_EQ(list->InsertItem(9, "b", QImage()), 2);
    EXPECT_EQ(list->InsertItem(-5, "c", QImage()), 3);
    EXPECT_EQ(list->InsertItem(1, "d", QImage()), 4);
    EXPECT_EQ(list->InsertItem(4, "e", QImage()), 5);
    std::vector<std::string> captions;
    for (int i = 0; i < 5; ++i)
        captions.push_back(list->GetItem(i)->GetCaption());
    EXPECT_EQ(captions, (std::vector<std::string>{"c", "d", "a", "b", "e"}));
    EXPECT_EQ(ItemIds(list), (std::vector<int>{21000, 21001, 21002, 21003, 21004}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list->GetItem(i)->GetPosition(), list->GridPlace(i));

    list->SetItemData(3, 42);
    EXPECT_EQ(list->DeleteItem(2), 0);
    EXPECT_EQ(ItemIds(list), (std::vector<int>{21000, 21001, 21002, 21003}));
    EXPECT_EQ(list->GetItem(2)->GetCaption(), "b");
    EXPECT_EQ(list->GetItemData(2), 42);
    EXPECT_EQ(list->GetItem(2)->GetPosition(), list->GridPlace(2));
    EXPECT_EQ(list->DeleteItem(4), -1);
    EXPECT_EQ(list->DeleteItem(-1), -1);
    EXPECT_EQ(list->GetItem(4), nullptr);
    EXPECT_FALSE(list->SetItemText(7, "x"));
    list->DeleteAllItems();
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetContentSize(), QSize(1, 1));
}

TEST(ThumbnailList, ClicksSelectAndNotify)
{
    ListFixture f(0, QSize(340, 300), 4);
    DunmereListCtrl* list = f.list;
    const QPoint inCell1 = list->GetItem(1)->GetRectInHost().center();

    f.Send(QEvent::MouseButtonPress, inCell1, Qt::LeftButton, Qt::LeftButton);
    f.Send(QEvent::MouseButtonRelease, inCell1, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(list->GetFirstSelected(), 1);
    EXPECT_EQ(list->GetSelectedCount(), 1);
    ASSERT_EQ(f.parent.seen.size(), 1u);
    EXPECT_EQ(f.parent.seen[0].code, kLvnItemChanged);
    EXPECT_EQ(f.parent.seen[0].item, 1);
    EXPECT_EQ(f.parent.seen[0].itemId, 21001u);
    EXPECT_EQ(f.parent.seen[0].newState, kLvisSelected);

    // A click on the selected cell says nothing; SelectItem says it again.
    f.Send(QEvent::MouseButtonPress, inCell1, Qt::LeftButton, Qt::LeftButton);
    f.Send(QEvent::MouseButtonRelease, inCell1, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.parent.seen.size(), 1u);
    list->SelectItem(1);
    EXPECT_EQ(f.parent.Codes(), (std::vector<int>{kLvnItemChanged, kLvnItemChanged}));

    f.parent.seen.clear();
    const QPoint inCell2 = list->GetItem(2)->GetRectInHost().center();
    f.Send(QEvent::MouseButtonDblClick, inCell2, Qt::LeftButton, Qt::LeftButton);
    f.Send(QEvent::MouseButtonRelease, inCell2, Qt::LeftButton, Qt::NoButton);
    f.Send(QEvent::MouseButtonPress, inCell2, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(f.parent.Codes(), (std::vector<int>{kNmDblClk, kLvnItemChanged, kNmRClick}));
    EXPECT_EQ(list->GetFirstSelected(), 2);
    EXPECT_EQ(list->GetSelectedCount(), 1);
}

TEST(ThumbnailList, DragStartsOnlyPastFifteenPixelsWithTheButtonDown)
{
    ListFixture f(0, QSize(340, 300), 4);
    DunmereListCtrl* list = f.list;
    const QPoint press = list->GetItem(0)->GetRectInHost().topLeft() + QPoint(20, 20);
    auto drags = [&] {
        int n = 0;
        for (const auto& s : f.parent.seen)
            n += s.code == kLvnBeginDrag;
        return n;
    };

    f.Send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    f.Send(QEvent::MouseMove, press + QPoint(9, 12), Qt::NoButton, Qt::LeftButton);  // exactly 15
    EXPECT_EQ(drags(), 0);
    f.Send(QEvent::MouseMove, press + QPoint(0, 16), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(drags(), 1);
    EXPECT_EQ(f.parent.seen.back().item, 0);
    EXPECT_EQ(f.list->GetHostCore().GetCaptured(), nullptr);
    f.Send(QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);

    // Released outside the list: nothing stays captured, a later plain move
    // starts nothing.
    f.Send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    EXPECT_NE(f.list->GetHostCore().GetCaptured(), nullptr);
    f.Send(QEvent::MouseButtonRelease, QPoint(-50, 400), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.list->GetHostCore().GetCaptured(), nullptr);
    f.Send(QEvent::MouseMove, press + QPoint(40, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(drags(), 1);

    // A release that never arrived: the first move without the button ends it.
    f.Send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    f.Send(QEvent::MouseMove, press + QPoint(40, 0), Qt::NoButton, Qt::NoButton);
    f.Send(QEvent::MouseMove, press + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(drags(), 1);
    EXPECT_EQ(f.list->GetHostCore().GetCaptured(), nullptr);
}

TEST(ThumbnailList, EnsureVisibleScrollsToTheNearerEdge)
{
    ListFixture f(0, QSize(340, 200), 30);
    DunmereListCtrl* list = f.list;
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(list->EnsureVisible(15));  // row 5: bottom at 5 * 92 + 87 = 547
    EXPECT_EQ(bar->value(), 547 - 200);
    EXPECT_TRUE(list->EnsureVisible(3));   // row 1: top at 92
    EXPECT_EQ(bar->value(), 92);
    EXPECT_TRUE(list->EnsureVisible(4));   // already inside
    EXPECT_EQ(bar->value(), 92);
    EXPECT_FALSE(list->EnsureVisible(30));
    // Hit test counts in content coordinates.
    uint32_t flags = 0;
    EXPECT_EQ(list->HitTest(10, 5, &flags), 3);
    list->ScrollBy(0, -500);
    EXPECT_EQ(bar->value(), 0);
}

TEST(ThumbnailList, SelectionAndCaptionsAreDrawnAndSaved)
{
    ListFixture f(0, QSize(340, 200), 0);
    DunmereListCtrl* list = f.list;
    list->SetBkColor(MakeColorRef(200, 200, 200), true);
    list->SetSelectionColor(MakeColorRef(255, 0, 0), true);
    list->SetImageShadow(true, true);
    list->InsertItem(0, "", Picture(100, 77, Qt::blue));
    list->InsertItem(1, "Caption", Picture(50, 50, Qt::darkGreen));
    list->InsertItem(2, "Long caption of a spread", Picture(60, 90, Qt::darkCyan));
    list->InsertItem(3, "", Picture(60, 90, Qt::darkYellow));
    list->SelectItem(0);
    const QImage shot = list->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixel(1, 40) & 0xFFFFFF, 0xFF0000u);      // selection frame
    EXPECT_EQ(shot.pixel(50, 40) & 0xFFFFFF, 0x0000FFu);     // picture
    EXPECT_EQ(shot.pixel(112, 40) & 0xFFFFFF, 0xC8C8C8u);    // gap
    EXPECT_EQ(shot.pixel(115 + 3, 5) & 0xFFFFFF, 0xFFFFFFu); // card of a captioned cell

    const char* binary = std::getenv("FW_BINARY_DIR");
    const std::filesystem::path out = std::filesystem::path(binary ? binary : ".") / "thumbnaillist.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(out.string())));

    EXPECT_TRUE(list->CreateDragImage(1).size() == QSize(50, 50));
    EXPECT_TRUE(list->CreateDragImage(9).isNull());
}

// A long list draws only the lines in view: after scrolling deep into it,
// every cell in view shows its own picture at its place, in both
// orientations (rows scroll down, columns scroll across).
TEST(ThumbnailList, ScrolledFarEveryCellInViewShowsItsPicture)
{
    struct Case {
        int orientation;
        QSize client;
        bool vertical;
    };
    for (const Case c : {Case {0, QSize(340, 200), true}, Case {1, QSize(340, 179), false}}) {
        SCOPED_TRACE(c.orientation);
        ListFixture f(c.orientation, c.client, 600);
        DunmereListCtrl* list = f.list;
        QScrollBar* bar = c.vertical ? list->verticalScrollBar() : list->horizontalScrollBar();
        ASSERT_GT(bar->maximum(), 4000);
        bar->setValue(bar->maximum() / 2 + 37);
        QCoreApplication::sendPostedEvents();
        const QImage shot = list->viewport()->grab().toImage();
        const QPoint scroll(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
        int checked = 0;
        for (int i = 0; i < list->GetItemCount(); ++i) {
            const QRect cell = list->GetItem(i)->GetRectInHost().translated(-scroll);
            const QPoint probe = cell.topLeft() + QPoint(50, 40);
            if (!QRect(QPoint(0, 0), c.client).contains(probe))
                continue;
            EXPECT_EQ(shot.pixel(probe) & 0xFFFFFF, QColor::fromHsv(i * 35 % 360, 160, 220).rgb() & 0xFFFFFF)
                << "cell " << i;
            ++checked;
        }
        EXPECT_GE(checked, 3);
    }
}
