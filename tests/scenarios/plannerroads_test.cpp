// A week planner of 135 pages, as a customer makes one on a busy machine:
// the start month is asked before anything is made, the bar climbs while
// the pages are made, and nothing dates the filled planner afresh. Every
// road away from a new planner holding the customer's photos, and from a
// saved planner the customer changed, asks first, at once after the
// designer shows (its thumbnails still being made), and Cancel keeps it.

#include "scenario.h"

#include "controls/dlgmessagebox.h"
#include "photos/selectphotosview.h"
#include "productviews/dlgaskstartmonth.h"
#include "productviews/productbaseview.h"
#include "spread/windows/prodspread.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

// What the bar showed while it was on the screen: its values, and its
// paintings between empty and full.
class BarWatch : public QObject {
public:
    explicit BarWatch(QProgressBar* bar) : QObject(bar)
    {
        connect(bar, &QProgressBar::valueChanged, this, [this](int v) { values.push_back(v); });
        bar->installEventFilter(this);
    }
    std::vector<int> values;
    int paintedMidway = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* bar = static_cast<QProgressBar*>(o);
        if (e->type() == QEvent::Paint && bar->value() > bar->minimum() && bar->value() < bar->maximum())
            ++paintedMidway;
        return false;
    }
};

class PlannerRoads : public Scenario {
protected:
    void SetUp() override
    {
        Scenario::SetUp();
        if (HasFatalFailure())
            return;
        // The start month: three months on from the one proposed, chosen
        // with the keys, and OK; the create-product dialog keeps its own.
        AcceptNewProductDialogs([this](QWidget* w) {
            if (auto* ask = qobject_cast<fw::CDlgAskStartMonth*>(w))
                ChooseStartMonth(ask);
        });
        TakeAllInThePictureDialog();
    }

    void ChooseStartMonth(fw::CDlgAskStartMonth* ask)
    {
        ++monthQuestions;
        auto* view = Designer();
        spreadsWhenAsked = view ? view->GetSpreadCount() : -1;
        if (view && view->GetLoadProgressBar() && !bar)
            bar = new BarWatch(view->GetLoadProgressBar());
        QComboBox* combo = ask->Combo();
        combo->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        chosenMonth = combo->currentText();
        QPointer<fw::CDlgAskStartMonth> asked = ask;
        if (QAbstractButton* ok = ButtonWithText(ask, Text("BUTTON_OK"))) {
            Click(ok);
            EXPECT_TRUE(!asked || !asked->isVisible()) << "OK left the month open";
        }
    }

    fw::CProductBaseView* Designer() const
    {
        return Frame() ? qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView()) : nullptr;
    }
    // The designer shows its product, made or read whole.
    static bool Shown(fw::CProductBaseView* view)
    {
        return view && view->isVisible() && view->GetMenuProductType() != nullptr && view->GetSpread();
    }
    fw::CSelectPhotosView* Photos() const
    {
        return Frame() ? qobject_cast<fw::CSelectPhotosView*>(Frame()->GetMainView()) : nullptr;
    }
    // The customer's photos the planner holds (their copies come later).
    std::set<std::string> PhotosIn(fw::CProductBaseView* view) const
    {
        std::set<std::string> originals;
        for (const std::string& file : view->PlacedPictureFiles(true))
            if (fs::path(file).parent_path() == PicturesFolder())
                originals.insert(file);
        return originals;
    }
    static QString StartMonthOf(fw::CProductBaseView* view)
    {
        auto* combo = view->findChild<QComboBox*>(QStringLiteral("startMonth"));
        return combo ? combo->currentText() : QString();
    }

    // The week planner begun with the customer's six photos: the photos
    // page, Continue, and the designer as soon as it shows its first page.
    fw::CProductBaseView* NewPlannerWithMyPictures()
    {
        fw::CSelectPhotosView* select = ChooseMyPictures(kPlanner, QStringLiteral("week on every"), 6);
        if (!select)
            return nullptr;
        Click(select->Control(fw::CSelectPhotosView::kIdContinue));
        fw::CProductBaseView* view = nullptr;
        WaitUntil([&] { return Shown(view = Designer()); }, 120000);
        return Shown(view) ? view : nullptr;
    }

    // The question a road asked, if any, with Cancel its answer.
    std::string TakeQuestion()
    {
        if (m_dialogs->boxes.empty())
            return {};
        std::string first = m_dialogs->boxes.front();
        m_dialogs->boxes.clear();
        return first;
    }

    // A link of the page, clicked again when a click on a busy machine
    // showed nothing yet.
    bool ClickLinkUntilAsked(const QString& element)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!ClickElement(element))
                return false;
            if (WaitUntil([&] { return !m_dialogs->boxes.empty(); }, 15000))
                return true;
        }
        return false;
    }

    struct Road {
        const char* name;
        std::function<bool(PlannerRoads&, fw::CProductBaseView*)> take;
    };
    static std::vector<Road> Roads()
    {
        const auto link = [](const char* id) {
            return [id](PlannerRoads& s, fw::CProductBaseView*) {
                return s.ClickLinkUntilAsked(QStringLiteral("document.getElementById('%1')").arg(QLatin1String(id)));
            };
        };
        return {
            {"the Products link", link("home")},
            {"the cart link", link("cart")},
            // Back to the photos a planner was begun with keeps it for
            // Continue, unasked; from anywhere else it leaves, and asks.
            {"the designer's Back",
             [](PlannerRoads& s, fw::CProductBaseView* view) {
                 QAbstractButton* back = ButtonWithText(view, Text("BUTTON_BACK"));
                 if (!back)
                     return false;
                 Click(back);
                 if (!WaitUntil([&] { return !s.m_dialogs->boxes.empty() || (s.Photos() && s.Photos()->isVisible()); },
                                30000))
                     return false;
                 if (!s.m_dialogs->boxes.empty())
                     return true;
                 if (s.Frame()->GetCachedProductView() != view)
                     return false;
                 Click(s.Photos()->Control(fw::CSelectPhotosView::kIdContinue));
                 s.keptUnasked = true;
                 return WaitUntil([&] { return s.Designer() == view && view->isVisible(); }, 30000);
             }},
            {"closing the window",
             [](PlannerRoads& s, fw::CProductBaseView*) { return !s.Frame()->close() && !s.m_dialogs->boxes.empty(); }},
            // Last: the designer waits behind the photos page, whose own
            // link leaves both.
            {"the photos page's Products link",
             [](PlannerRoads& s, fw::CProductBaseView*) {
                 return s.OpenPhotosPage() &&
                        WaitUntil([&] { return s.Photos() && s.Photos()->isVisible(); }, 30000) &&
                        s.ClickLinkUntilAsked(QStringLiteral("document.getElementById('home')"));
             }},
        };
    }

    // Every road, taken at once: each asks that question, and Cancel keeps
    // the planner with its work in the designer.
    void ExpectEveryRoadAsks(QPointer<fw::CProductBaseView> view, const std::string& question)
    {
        const fs::path folder = view->GetProductFolder();
        const auto placed = PhotosIn(view);
        const QString month = StartMonthOf(view);
        m_dialogs->boxAnswer = fw::IDCANCEL;
        for (const Road& road : Roads()) {
            SCOPED_TRACE(road.name);
            ASSERT_TRUE(view) << "the planner was dropped";
            ASSERT_TRUE(WaitUntil([&] { return Designer() == view.data() && view->isVisible(); }, 30000));
            m_dialogs->boxes.clear();
            keptUnasked = false;
            EXPECT_TRUE(road.take(*this, view)) << "left without a question";
            EXPECT_EQ(TakeQuestion(), keptUnasked ? std::string() : question);
            ASSERT_TRUE(view) << "Cancel dropped the planner";
            EXPECT_TRUE(WaitUntil([&] { return Designer() == view.data() && view->isVisible(); }, 30000))
                << "Cancel left the designer";
            EXPECT_EQ(view->GetModifiedState(), 2);
            EXPECT_EQ(PhotosIn(view), placed);
            EXPECT_EQ(StartMonthOf(view), month);
            EXPECT_TRUE(fs::is_directory(folder));
            EXPECT_TRUE(Frame()->isVisible());
        }
        EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
    }

    const QString kPlanner = QStringLiteral("AGD-A5|planner|agenda");
    bool keptUnasked = false;
    int monthQuestions = 0;
    int spreadsWhenAsked = -1;
    QString chosenMonth;
    QPointer<BarWatch> bar;
};

TEST_F(PlannerRoads, TheMonthIsAskedFirstAndTheBarClimbsWhileThePlannerIsMade)
{
    ASSERT_TRUE(StartProgram());
    fw::CProductBaseView* view = NewPlannerWithMyPictures();
    ASSERT_NE(view, nullptr) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_EQ(monthQuestions, 1);
    EXPECT_EQ(spreadsWhenAsked, 0) << "the planner was made before its month was asked";
    ASSERT_TRUE(bar) << "no bar to watch when the month was asked";
    EXPECT_GE(view->GetSpreadCount(), 60);

    // Risen step by step, from empty to full; painted on the way.
    const std::vector<int>& values = bar->values;
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    const auto midway = std::count_if(values.begin(), values.end(), [](int v) { return v > 0 && v < 10000; });
    EXPECT_GE(midway, view->GetSpreadCount() / 2) << "the bar jumped instead of climbing";
    EXPECT_GE(bar->paintedMidway, 1) << "the bar was never shown part way";

    // Made from the chosen month with the photos, and so it stays once
    // everything the making left behind has run.
    EXPECT_EQ(StartMonthOf(view), chosenMonth);
    const auto placed = PhotosIn(view);
    EXPECT_EQ(placed.size(), 6u);
    EXPECT_EQ(view->GetModifiedState(), 2);
    const QPointer<fw::CProductBaseView> kept = view;
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(WaitUntil([&] { return !kept || !QApplication::overrideCursor(); }, 60000));
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(kept);
    EXPECT_EQ(monthQuestions, 1) << "asked again after the planner was made";
    EXPECT_EQ(StartMonthOf(view), chosenMonth);
    EXPECT_EQ(PhotosIn(view), placed);
    Picture("scenario_planner_made.png");
}

TEST_F(PlannerRoads, EveryRoadAwayFromANewPlannerAsksFirst)
{
    ASSERT_TRUE(StartProgram());
    const QPointer<fw::CProductBaseView> view = NewPlannerWithMyPictures();
    ASSERT_TRUE(view) << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    ASSERT_EQ(PhotosIn(view).size(), 6u);
    ExpectEveryRoadAsks(view, Text("PRODUCTVIEW_ASK_SAVE_BODY").toStdString());
}

TEST_F(PlannerRoads, EveryRoadAwayFromAChangedSavedPlannerAsksFirst)
{
    ASSERT_TRUE(StartProgram());
    const QString name = QStringLiteral("Planner sample");
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('saved')")) && WaitForPage("saved.htm"));
    const QString open = QStringLiteral("[...document.querySelectorAll('#products tr.product')].filter(function(r){"
                                        "return r.querySelector('b').textContent==='%1';}).map(function(r){"
                                        "return r.querySelector('button.open');})[0]")
                             .arg(name);
    ASSERT_TRUE(WaitUntil([&] { return Js(open + QStringLiteral("!=null")).toBool(); }, 30000));
    ASSERT_TRUE(ClickElement(open));
    ASSERT_TRUE(WaitForPage("product.htm")) << PageName();
    QPointer<fw::CProductBaseView> view;
    ASSERT_TRUE(WaitUntil([&] { return Shown(view = Designer()); }, 120000));
    EXPECT_EQ(view->GetModifiedState(), 3);

    // Another start month, chosen in the designer's list with the keys.
    auto* months = view->findChild<QComboBox*>(QStringLiteral("startMonth"));
    ASSERT_TRUE(months && months->isVisible());
    const QString before = months->currentText();
    months->setFocus();
    QTest::keyClick(months, Qt::Key_Down);
    ASSERT_TRUE(WaitUntil([&] { return view->GetModifiedState() == 2; }, 30000)) << "a month chosen is no change";
    EXPECT_NE(months->currentText(), before);
    ExpectEveryRoadAsks(view, Text("PRODUCTVIEW_ASK_SAVE_CHANGE_BODY").toStdString());
}

} // namespace
