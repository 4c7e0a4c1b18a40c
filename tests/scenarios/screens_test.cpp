// The designer on a small and a large screen: every control a customer needs
// lies inside the main window without scrolling, and the designer starts
// right under the page's header.

#include "scenario.h"

#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "productviews/productbaseview.h"
#include "spread/windows/prodspreadcontainer.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDialog>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWebEngineView>

#include <cstdlib>

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

struct Screen {
    int width, height;
};

class ScreensScenario : public Scenario, public ::testing::WithParamInterface<Screen> {
protected:
    // The controls of the designer a customer reaches: its buttons, sliders
    // and boxes, the spread list and the editor.
    static std::vector<QWidget*> NamedControls(fw::CProductBaseView* view)
    {
        std::vector<QWidget*> controls;
        for (QWidget* w : view->GetForm()->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(view))
                continue;
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w)))
                controls.push_back(w);
        }
        if (view->GetSpreadList() && view->GetSpreadList()->isVisibleTo(view))
            controls.push_back(view->GetSpreadList());
        controls.push_back(view->GetContainer());
        return controls;
    }

    static std::string Name(QWidget* w)
    {
        std::string name = w->objectName().toStdString();
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty())
            name += " \"" + b->text().toStdString() + "\"";
        return name + " (" + w->metaObject()->className() + ")";
    }

    // Where a control of the designer shows in the main window, clipped by
    // the view's visible part.
    void ExpectAllInside(fw::CProductBaseView* view, const std::string& what)
    {
        fw::CMainFrame* frame = Frame();
        const QRect window = frame->rect();
        const QRect visible(view->viewport()->mapTo(frame, QPoint(0, 0)), view->viewport()->size());
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible()) << what << ": the designer scrolls sideways";
        EXPECT_FALSE(view->verticalScrollBar()->isVisible()) << what << ": the designer scrolls up and down";
        for (QWidget* w : NamedControls(view)) {
            const QRect at(w->mapTo(frame, QPoint(0, 0)), w->size());
            EXPECT_TRUE(window.contains(at)) << what << ": " << Name(w) << " at " << at.x() << "," << at.y() << " "
                                             << at.width() << "x" << at.height() << " outside the window";
            EXPECT_TRUE(visible.contains(at)) << what << ": " << Name(w) << " needs scrolling";
        }
        // Right under the page's header: no empty band of the top pane.
        QWebEngineView* web = Web();
        const double headerBottom =
            Js(QStringLiteral("document.querySelector('header').getBoundingClientRect().bottom")).toDouble() *
            web->page()->zoomFactor();
        const int designerTop = view->mapTo(frame, QPoint(0, 0)).y();
        EXPECT_LE(designerTop - headerBottom, 12) << what << ": header ends at " << headerBottom
                                                  << ", the designer starts at " << designerTop;
        // The spread gets a fair share of the screen.
        const QRect editor = view->GetContainer()->geometry();
        EXPECT_GE(editor.width() * editor.height(), window.width() * window.height() / 6) << what;
        ExpectColumnShownAsDrawn(view, what);
    }

    // What the screen shows of the right-hand column is what drawing it anew
    // gives: no label left behind where a control moved, none drawn twice.
    void ExpectColumnShownAsDrawn(fw::CProductBaseView* view, const std::string& what)
    {
        fw::CMainFrame* frame = Frame();
        const QRect panels = view->GetPageControlsPanel().united(view->GetPictureControlsPanel());
        ASSERT_FALSE(panels.isEmpty()) << what;
        const QRect column(view->GetForm()->mapTo(frame, panels.topLeft()), panels.size());
        QScreen* screen = frame->screen();
        ASSERT_NE(screen, nullptr);
        const QImage shown = screen->grabWindow(frame->winId()).toImage().copy(column);
        const QImage drawn = frame->grab(column).toImage();
        ASSERT_EQ(shown.size(), drawn.size()) << what;
        int differ = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor a = shown.pixelColor(x, y), b = drawn.pixelColor(x, y);
                differ += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                              std::abs(a.blue() - b.blue()) > 60;
            }
        EXPECT_LT(differ, shown.width() * shown.height() / 100) << what << ": the column on the screen differs";
        if (const char* build = std::getenv("FW_BINARY_DIR"); build && differ >= shown.width() * shown.height() / 100)
            shown.save(QStringLiteral("%1/scenario_screen_column_shown.png").arg(QString::fromLocal8Bit(build)));
    }
};

TEST_P(ScreensScenario, TheDesignerFitsTheWindow)
{
    const Screen screen = GetParam();
    ASSERT_TRUE(StartProgram());
    fw::CMainFrame* frame = Frame();
    frame->resize(screen.width, screen.height);
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);

    struct Design {
        const char* product;
        const char* design;
        const char* name;
    };
    // The create-product and start-month dialogs keep what they propose.
    m_dialogs->Add([size](QWidget* w) {
        if (!w->inherits("fw::CDlgCreateProduct") && !w->inherits("fw::CDlgAskStartMonth"))
            return false;
        if (const char* build = std::getenv("FW_BINARY_DIR"))
            w->grab().save(QStringLiteral("%1/scenario_screen_%2_%3.png")
                               .arg(QString::fromLocal8Bit(build), QString::fromStdString(size),
                                    QString::fromLatin1(w->metaObject()->className() + 4)));
        if (auto* ok = w->findChild<QAbstractButton*>(QStringLiteral("buttonOK")); ok && ok->isVisible())
            Click(ok);
        else if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->accept();
        return true;
    });
    for (const Design& d : {Design{"ALB-A4|album", "empty", "album"}, Design{"CARD-A6|card", "every day", "card"},
                            Design{"AGD-A5|planner|agenda", "week on every", "agenda"}}) {
        if (PageName() != "default.htm") {
            m_dialogs->boxAnswer = fw::IDNO;
            ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('home')")));
            ASSERT_TRUE(WaitForPage("default.htm"));
            m_dialogs->boxAnswer = fw::IDYES;
        }
        fw::CProductBaseView* view = OpenDesign(QString::fromLatin1(d.product), QString::fromLatin1(d.design));
        ASSERT_NE(view, nullptr) << d.name << " " << PageName();
        QTest::qWait(200);
        ExpectAllInside(view, std::string(d.name) + " at " + size);
        Picture("scenario_screen_" + size + "_" + d.name + ".png");
    }
}

INSTANTIATE_TEST_SUITE_P(SmallAndLarge, ScreensScenario,
                         // The middle one: a maximised window on a 1024x768
                         // screen, less a title bar and a desktop panel.
                         ::testing::Values(Screen{1024, 768}, Screen{1024, 700}, Screen{1920, 1080}),
                         [](const ::testing::TestParamInfo<Screen>& info) {
                             return "At" + std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

} // namespace
