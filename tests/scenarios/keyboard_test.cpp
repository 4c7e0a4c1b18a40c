// A customer designs with the keyboard: Tab walks the designer's controls
// with a ring around the one that has the keys, the arrows turn the pages in
// the spread list and move the photo in the selected frame, Page Down goes
// on, Delete empties the frame and Space presses the focused button.

#include "scenario.h"

#include "controls/dunmerelistctrl.h"
#include "controls/focusmark.h"
#include "photos/thumbnaillistview.h"
#include "productviews/dlgprodsave.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QTest>

#include <algorithm>
#include <tuple>

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class KeyboardScenario : public Scenario {
protected:
    static QWidget* Focused() { return QApplication::focusWidget(); }
    static void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (QWidget* w = Focused())
            QTest::keyClick(w, static_cast<Qt::Key>(key), modifiers);
    }
    static std::tuple<int, int, int, int> Visible(fw::CProdPict* pict)
    {
        const fw::PictViewRect r = pict->GetVisibleImageRect();
        return {r.left, r.top, r.right, r.bottom};
    }
    // The ring as the customer sees it: the main window's pixels along its
    // top edge take the highlight colour.
    bool RingShowsAround(fw::CProductBaseView* view, QWidget* control) const
    {
        fw::CFocusMark* mark = view->GetFocusMark();
        if (!mark || mark->Target() != control)
            return false;
        const QImage shot = Frame()->grab().toImage();
        const QRect ring(mark->mapTo(Frame(), QPoint(0, 0)), mark->size());
        const QColor want = mark->palette().color(QPalette::Highlight);
        int hits = 0, probes = 0;
        for (int x = ring.left() + 6; x < ring.right() - 6; x += 4) {
            ++probes;
            const QColor c = shot.pixelColor(x, ring.top() + 1);
            hits += std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                            std::abs(c.blue() - want.blue()) < 60
                        ? 1
                        : 0;
        }
        return probes > 0 && hits * 2 > probes;
    }
};

TEST_F(KeyboardScenario, TabShowsWhereTheKeysGoAndTheKeysDoWhatTheButtonsDo)
{
    ASSERT_TRUE(StartProgram());
    int saveDialogs = 0;
    AnswerSaveDialog(QStringLiteral("Keys only"), &saveDialogs);
    fw::CProductBaseView* view = OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"));
    ASSERT_NE(view, nullptr) << PageName();
    ASSERT_GE(view->GetSpreadCount(), 2);
    fw::DunmereListCtrl* list = view->GetSpreadList();
    QApplication::setActiveWindow(Frame());

    // Loaded, the spread list has the keys: the arrows, Page Down, End and
    // Home turn the pages as clicks on the list do.
    ASSERT_TRUE(WaitUntil([&] { return Focused() == list; }, 10000))
        << (Focused() ? Focused()->metaObject()->className() : "nothing");
    ASSERT_EQ(view->GetCurrentSpread(), 0);
    const int last = view->GetSpreadCount() - 1;
    struct Step {
        int key;
        int spread;
    };
    for (const Step& step : {Step{Qt::Key_Right, 1}, Step{Qt::Key_Left, 0}, Step{Qt::Key_Left, 0},
                             Step{Qt::Key_End, last}, Step{Qt::Key_Home, 0}, Step{Qt::Key_PageDown, 1},
                             Step{Qt::Key_PageUp, 0}}) {
        Press(step.key);
        EXPECT_TRUE(WaitUntil([&] { return view->GetCurrentSpread() == step.spread && view->GetSpread(); }, 10000))
            << "key " << step.key << ": spread " << view->GetCurrentSpread() << ", expected " << step.spread;
    }
    EXPECT_EQ(list->GetFirstSelected(), 0);

    // Tab walks the controls as the eye reads them, a ring around each.
    Press(Qt::Key_Tab);
    fw::CProdSpread* spread = view->GetSpread();
    ASSERT_EQ(Focused(), spread);
    EXPECT_TRUE(RingShowsAround(view, spread));
    Picture("scenario_keys_spread.png");
    std::vector<QWidget*> walked;
    for (int i = 0; i < 40 && view->GetForm()->isAncestorOf(Focused()); ++i) {
        walked.push_back(Focused());
        EXPECT_TRUE(RingShowsAround(view, Focused())) << Focused()->objectName().toStdString();
        Press(Qt::Key_Tab);
    }
    auto at = [&](const char* name) {
        const auto it = std::find_if(walked.begin(), walked.end(),
                                     [&](QWidget* w) { return w->objectName() == QLatin1String(name); });
        return it == walked.end() ? -1 : static_cast<int>(it - walked.begin());
    };
    for (const char* name : {"addPage", "editPhoto", "moveUp", "preview", "save", "back", "next"})
        EXPECT_GE(at(name), 0) << name << " is never reached by Tab";
    EXPECT_LT(at("addPage"), at("editPhoto"));
    EXPECT_LT(at("editPhoto"), at("save"));
    EXPECT_LT(at("save"), at("back"));
    EXPECT_LT(at("back"), at("next"));
    // Shift+Tab goes back the same way.
    ASSERT_GE(walked.size(), 2u);
    walked[1]->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Backtab);
    EXPECT_EQ(Focused(), walked[0]);

    // A photo in the cover's frame; a click selects the frame and gives the
    // spread the keys.
    fw::CToolView* tools = Tools();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000)) << tools->GetItemCount();
    spread = view->GetSpread();
    fw::CProdPict* frame = spread->GetFirstPicture(false);
    ASSERT_NE(frame, nullptr);
    fw::CThumnailListView* thumbs = tools->GetThumbnailList();
    Drag(thumbs->viewport(), ItemPoint(thumbs, 0), spread, frame->GetRect().center());
    ASSERT_TRUE(WaitUntil([&] { return !frame->IsEmpty(); }, 10000));
    Click(spread, frame->GetRect().center());
    ASSERT_EQ(spread->GetSelectedPict(), frame);
    ASSERT_EQ(Focused(), spread);

    // The photo zoom slider takes the arrows too: the photo grows in its
    // frame, so there is room to move it.
    QWidget* zoom = view->GetForm()->findChild<QWidget*>(QStringLiteral("photoZoom"));
    ASSERT_NE(zoom, nullptr);
    zoom->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 20; ++i)
        Press(Qt::Key_Right);
    EXPECT_GT(spread->GetSelectedPictZoom(), 0);
    spread->setFocus(Qt::BacktabFocusReason);

    // The arrows move the photo in its frame the way the move buttons do;
    // the opposite arrow moves it back.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    QAbstractButton* right = view->GetForm()->findChild<QAbstractButton*>(QStringLiteral("moveRight"));
    QAbstractButton* down = view->GetForm()->findChild<QAbstractButton*>(QStringLiteral("moveDown"));
    ASSERT_TRUE(right && down);
    struct Arrow {
        int key, back;
        QAbstractButton* button;
        int coordinate;   // 0 left, 1 top of the visible part
    };
    for (const Arrow& a : {Arrow{Qt::Key_Right, Qt::Key_Left, right, 0}, Arrow{Qt::Key_Down, Qt::Key_Up, down, 1}}) {
        auto pick = [&](const std::tuple<int, int, int, int>& r) {
            return a.coordinate ? std::get<1>(r) : std::get<0>(r);
        };
        const int s0 = pick(Visible(frame));
        Press(a.key);
        const int s1 = pick(Visible(frame));
        Press(a.back);
        const int s2 = pick(Visible(frame));
        Click(a.button);
        const int s3 = pick(Visible(frame));
        EXPECT_NE(s1, s0) << "key " << a.key << " does not move the photo";
        EXPECT_EQ(sign(s2 - s1), -sign(s1 - s0)) << "key " << a.back;
        EXPECT_EQ(sign(s3 - s2), sign(s1 - s0)) << "key " << a.key << " and its button move differently";
        spread->setFocus(Qt::MouseFocusReason);
    }

    // Delete empties the selected frame; Escape lets go of the selection.
    Press(Qt::Key_Delete);
    EXPECT_TRUE(frame->IsEmpty());
    EXPECT_EQ(view->GetModifiedState(), 2);
    Press(Qt::Key_Escape);
    EXPECT_EQ(spread->GetSelected(), nullptr);

    // Page Down in the spread goes to the next spread.
    Press(Qt::Key_PageDown);
    EXPECT_TRUE(WaitUntil([&] { return view->GetCurrentSpread() == 1; }, 10000));

    // Space presses the focused button: Save asks for the name and saves.
    QAbstractButton* save = view->GetForm()->findChild<QAbstractButton*>(QStringLiteral("save"));
    ASSERT_NE(save, nullptr);
    view->GetSpreadList()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40 && Focused() != save; ++i)
        Press(Qt::Key_Tab);
    ASSERT_EQ(Focused(), save);
    EXPECT_TRUE(RingShowsAround(view, save));
    Picture("scenario_keys_save.png");
    Press(Qt::Key_Space);
    EXPECT_TRUE(WaitUntil([&] { return view->GetModifiedState() == 3; }, 30000));
    EXPECT_EQ(saveDialogs, 1);
}

} // namespace
