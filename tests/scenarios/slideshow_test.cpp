// The slide show in the real main window: started from the photo editor's
// menu at the picture the customer is looking at, it steps on by itself and
// on Forward, and Escape or its Close button ends it back in the editor on
// the picture it ended on.

#include "scenario.h"

#include "controls/thumbnailitem.h"
#include "photos/fullscreenwnd.h"
#include "photos/mainview.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/toolview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <set>

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class SlideShowScenario : public Scenario {
protected:
    fw::CMainView* Editor() const { return qobject_cast<fw::CMainView*>(Frame()->GetMainView()); }

    // A designer's Add photos → the photos page → its Edit: the editor with
    // the panel's pictures, the second one opened from its thumbnail's menu.
    fw::CMainView* OpenEditorOnTheSecondPicture()
    {
        AcceptNewProductDialogs();
        if (!OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty")))
            return nullptr;
        fw::CToolView* tools = Tools();
        if (!WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000))
            return nullptr;
        QAbstractButton* add = ButtonWithText(tools, Text("TOOLVIEW_ADDPHOTOS"));
        if (!add)
            return nullptr;
        Click(add);
        if (!WaitUntil([&] { return qobject_cast<fw::CSelectPhotosView*>(Frame()->GetMainView()); }, 20000)
            || !ClickElement(QStringLiteral("document.getElementById('edit')")))
            return nullptr;
        fw::CMainView* editor = nullptr;
        if (!WaitUntil([&] { return (editor = Editor()) && editor->isVisible(); }, 20000))
            return nullptr;
        fw::CThumnailListView* list = tools->GetThumbnailList();
        // A person looks before clicking: the first picture is in, the
        // thumbnails in their places.
        if (!WaitUntil([&] { return list->isVisible() && list->GetItemCount() == 6 && !editor->GetPath().empty(); },
                       30000))
            return nullptr;
        QTest::qWait(300);
        if (!WaitUntil([&] {
                return list->viewport()->rect().contains(ItemPoint(list, 1))
                       && !list->GetItem(1)->GetRectInHost().intersects(list->GetItem(0)->GetRectInHost());
            }, 20000))
            return nullptr;
        const std::string second = list->GetItemFileName(1);
        if (!ChooseFromContextMenu(list->viewport(), ItemPoint(list, 1), Text("MENU_THUMBNAIL_EDIT"))
            || !WaitUntil([&] { return editor->GetPath() == second; }, 60000))
            return nullptr;
        return editor;
    }

    // The show as the customer sees it: over the whole screen, on top, with
    // the keyboard, its bar telling which picture of how many.
    static bool Showing(fw::CSlideShowWnd* show)
    {
        return show && show->IsCreated() && show->isVisible() && QApplication::activeWindow() == show
               && QApplication::focusWidget() && show->isAncestorOf(QApplication::focusWidget());
    }
    static std::string ActiveState(fw::CSlideShowWnd* show)
    {
        auto name = [](QWidget* w) {
            return w ? std::string(w->metaObject()->className()) + " '" + w->objectName().toStdString() + "'"
                     : std::string("none");
        };
        return "shown " + std::to_string(show && show->isVisible()) + ", active window "
               + name(QApplication::activeWindow()) + ", focus " + name(QApplication::focusWidget());
    }
    static QString BarNumber(fw::CSlideShowWnd* show)
    {
        auto* label = qobject_cast<QLabel*>(show->Bar()->Control(fw::SlideCtrlView::kIdNumber));
        return label ? label->text() : QString();
    }
    static std::set<int> Marked(fw::CThumnailListView* list)
    {
        std::set<int> marked;
        list->GetMarkedItems(marked);
        return marked;
    }
};

TEST_F(SlideShowScenario, StartedFromTheEditorStepsOnAndEndsWhereItStopped)
{
    ASSERT_TRUE(StartProgram());
    fw::CMainView* editor = OpenEditorOnTheSecondPicture();
    ASSERT_NE(editor, nullptr) << PageName();
    fw::CThumnailListView* list = Tools()->GetThumbnailList();
    Picture("scenario_photos_browser.png");

    // The editor's menu: Slide show, from the picture shown.
    ASSERT_TRUE(ChooseFromContextMenu(editor, editor->rect().center(), Text("MENU_PICTURE_SLIDESHOW")));
    fw::CSlideShowWnd* show = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return Showing(show = editor->SlideShowWindow()); }, 10000))
        << "the slide show is not in front with the keyboard: " << ActiveState(show);
    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(show->geometry(), screen->geometry());
    EXPECT_EQ(show->CurrentIndex(), 1);
    EXPECT_EQ(show->GetPath(), list->GetItemFileName(1));
    EXPECT_EQ(BarNumber(show), QStringLiteral("Picture 2 of 6"));
    fwtest::WindowPicture(show, "scenario_slideshow.png");
    // The bar's texts can be read: drawn well apart from the bar's colour.
    for (int id : {fw::SlideCtrlView::kIdNumber, fw::SlideCtrlView::kIdName, fw::SlideCtrlView::kIdIntervalLabel}) {
        QWidget* label = show->Bar()->Control(id);
        const QImage bar = show->Bar()->grab().toImage();
        const QRect at(label->mapTo(show->Bar(), QPoint(0, 0)), label->size());
        const int background = qGray(bar.pixel(2, 2));
        int ink = 0;
        for (int y = at.top(); y <= at.bottom() && y < bar.height(); ++y)
            for (int x = at.left(); x <= at.right() && x < bar.width(); ++x)
                ink += std::abs(qGray(bar.pixel(x, y)) - background) > 100;
        EXPECT_GT(ink, 20) << "label " << id << " cannot be read";
    }

    // It steps on by itself (five seconds unless the customer chose other).
    EXPECT_TRUE(WaitUntil([&] { return show->CurrentIndex() == 2; }, 30000)) << show->CurrentIndex();
    EXPECT_EQ(show->GetPath(), list->GetItemFileName(2));
    EXPECT_EQ(BarNumber(show), QStringLiteral("Picture 3 of 6"));
    // Forward, clicked: the next one at once.
    Click(show->Bar()->Control(fw::SlideCtrlView::kIdForward));
    EXPECT_TRUE(WaitUntil([&] { return show->CurrentIndex() == 3; }, 30000)) << show->CurrentIndex();
    EXPECT_EQ(show->GetPath(), list->GetItemFileName(3));

    // Escape, where the keyboard is: back in the editor on that picture.
    const int endedOn = show->CurrentIndex();
    ASSERT_TRUE(Showing(show));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !show->isVisible() && !show->IsCreated(); }, 10000));
    EXPECT_TRUE(Editor() == editor && editor->isVisible());
    EXPECT_EQ(editor->GetPath(), list->GetItemFileName(endedOn));
    EXPECT_EQ(Marked(list), std::set<int> {endedOn});
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Frame(); }, 30000));
    Picture("scenario_slideshow_ended.png");

    // Again, from where it ended; its Close button ends it the same way.
    ASSERT_TRUE(ChooseFromContextMenu(editor, editor->rect().center(), Text("MENU_PICTURE_SLIDESHOW")));
    ASSERT_TRUE(WaitUntil([&] { return Showing(show); }, 10000));
    EXPECT_EQ(show->CurrentIndex(), endedOn);
    Click(show->Bar()->Control(fw::SlideCtrlView::kIdBack));
    EXPECT_TRUE(WaitUntil([&] { return show->CurrentIndex() == endedOn - 1; }, 30000)) << show->CurrentIndex();
    const int closedOn = show->CurrentIndex();
    Click(show->Bar()->Control(fw::SlideCtrlView::kIdClose));
    ASSERT_TRUE(WaitUntil([&] { return !show->isVisible() && !show->IsCreated(); }, 10000));
    EXPECT_TRUE(Editor() == editor && editor->isVisible());
    EXPECT_EQ(editor->GetPath(), list->GetItemFileName(closedOn));
    EXPECT_EQ(Marked(list), std::set<int> {closedOn});
    EXPECT_FALSE(editor->IsEdited());
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
