// The agenda designer on the sample week planner, with a fixed "today".

#include "controls/dunmerelistctrl.h"
#include "core/filehelpers.h"
#include "designerfixture.h"
#include "productviews/calendarweeks.h"
#include "productviews/newproduct.h"
#include "spread/windows/prodspread.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>

using namespace fw;
using namespace fwtest;

namespace {

struct FixedToday {
    FixedToday(int year, int month) { SetAgendaClock([=] { return AgendaToday{year, month}; }); }
    ~FixedToday() { SetAgendaClock({}); }
};

ScriptedAgenda& OpenAgenda(ViewFixture& f, std::unique_ptr<ScriptedAgenda>& holder, int predef = 1,
                           const std::string& folder = {})
{
    return OpenView(f, holder, "AGD-A5", predef, 5, folder);
}

// What a spread list shows: each entry's definition, caption and dates.
struct Entry {
    int spreadId;
    std::string caption, year1, month1, week1, year2, week2;
    int background1, background2;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os)
{
    *os << e.spreadId << " \"" << e.caption << "\" " << e.year1 << "/" << e.month1 << "/" << e.week1 << " "
        << e.year2 << "/" << e.week2 << " " << e.background1 << "," << e.background2;
}

std::vector<Entry> Describe(CProductBaseView& view)
{
    std::vector<Entry> out;
    for (int i = 0; i < view.GetSpreadCount(); ++i) {
        const CXmlNode* node = view.GetSpreadNode(i);
        out.push_back({GetSpreadId(node), view.GetSpreadList()->GetItem(i)->GetCaption(), TextOf(node, 1, "year"),
                       TextOf(node, 1, "month"), TextOf(node, 1, "week"), TextOf(node, 2, "year"),
                       TextOf(node, 2, "week"), GetPageBackgroundId(node, 1), GetPageBackgroundId(node, 2)});
    }
    return out;
}

int CountPhotos(CProductBaseView& view)
{
    std::set<std::string> files;
    for (int i = 0; i < view.GetSpreadCount(); ++i)
        CollectPhotoFileNames(view.GetSpreadNode(i), files);
    return static_cast<int>(files.size());
}

std::string SamplePhoto(int n)
{
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "%06d.jpg", n);
    return (LabFolder() / "Products" / "Album" / "000001" / leaf).string();
}

void ExpectEditorConsistent(ScriptedAgenda& agenda)
{
    EXPECT_EQ(agenda.GetCurrentSpread(), 0);
    ASSERT_TRUE(agenda.GetSpread());
    EXPECT_EQ(agenda.GetSpread()->GetSpreadDefId(), GetSpreadId(agenda.GetSpreadNode(0)));
    // A worker left asleep would keep the new spreads' jobs for ever.
    EXPECT_TRUE(WaitUntil([&] { return agenda.GetWorker().GetJobCount() == 0; }));
}

void ChooseStart(ScriptedAgenda& agenda, const std::string& key)
{
    QComboBox* combo = agenda.GetStartMonthCombo();
    const int index = combo->findData((KeyYear(key) << 16) | KeyPart(key));
    ASSERT_GE(index, 0) << key;
    combo->setCurrentIndex(index);
    agenda.OnStartMonthChanged();
}

} // namespace

TEST(AgendaView, NewAgendaFromJanuary2010)
{
    ViewFixture f;
    FixedToday today(2009, 12);
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& agenda = OpenAgenda(f, holder);
    EXPECT_EQ(agenda.GetViewKind(), 31);
    QComboBox* combo = agenda.GetStartMonthCombo();
    ASSERT_GT(combo->count(), 100);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Jan 2010"));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_FALSE(combo->isHidden());
    EXPECT_EQ(agenda.GetStartYear(), 2010);
    EXPECT_EQ(agenda.GetStartMonth(), 1);
    ASSERT_EQ(agenda.GetSpreadCount(), 68);
    // The cart counts every page but the cover: the 67 spreads after it.
    EXPECT_EQ(agenda.GetOrderPageCount(), 134);

    const auto entries = Describe(agenda);
    const CProdDefType& type = agenda.GetProductType();
    // Years of a two-page type: 2010 - 2011 and 2012 - 2013.
    EXPECT_EQ(entries[1].caption, "2010 - 2011");
    EXPECT_EQ(entries[1].year1, "2010");
    EXPECT_EQ(entries[1].year2, "2011");
    EXPECT_EQ(entries[1].background1, type.FindBackgroundId(1, "2010"));
    EXPECT_EQ(entries.back().caption, "2012 - 2013");
    // The first pair shows week 53 of 2009 on its dated halves.
    EXPECT_EQ(entries[2].caption, "Week 53 - Month");
    EXPECT_EQ(entries[2].year1, "2009");
    EXPECT_EQ(entries[2].month1, "December");
    EXPECT_EQ(entries[2].week1, "53");
    EXPECT_EQ(entries[2].background1, type.FindBackgroundId(1, "200953-1"));
    EXPECT_EQ(entries[2].background2, 0);
    EXPECT_EQ(entries[3].caption, "Month - Week 53");
    EXPECT_EQ(entries[3].week2, "53");
    EXPECT_EQ(entries[3].background2, type.FindBackgroundId(1, "200953-2"));
    // Then week 1 of 2010, a plain week on both pages.
    EXPECT_EQ(entries[4].caption, "Week 01");
    EXPECT_EQ(entries[4].year1, "2010");
    EXPECT_EQ(entries[4].month1, "January");
    EXPECT_EQ(entries[4].week1, "1");
    EXPECT_EQ(entries[4].week2, "1");
    EXPECT_EQ(entries[4].background2, type.FindBackgroundId(1, "201001-2"));
    ExpectEditorConsistent(agenda);

    // The start month is asked for once the view runs; Cancel changes nothing.
    EXPECT_TRUE(WaitUntil([&] { return agenda.monthDialogs == 1; }));
    EXPECT_EQ(Describe(agenda), entries);
    if (const std::string file = BuildPicture("agendaview.png"); !file.empty())
        agenda.grab().save(QString::fromStdString(file));
}

// The wall calendar has one page a spread: a title page with the year, then a
// week on every page. In December it starts with the coming January.
TEST(AgendaView, WallCalendarInDecemberStartsWithTheComingYear)
{
    ViewFixture f;
    FixedToday today(2026, 12);
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& calendar = OpenView(f, holder, "CAL-A3", 1, 5, {});
    EXPECT_EQ(calendar.GetStartYear(), 2027);
    EXPECT_EQ(calendar.GetStartMonth(), 1);
    ASSERT_EQ(calendar.GetSpreadCount(), 1 + 53);
    EXPECT_EQ(calendar.GetOrderPageCount(), 1 + 53);   // the title page is printed too

    const auto entries = Describe(calendar);
    const CProdDefType& type = calendar.GetProductType();
    EXPECT_EQ(entries[0].caption, "2027");
    EXPECT_EQ(entries[0].year1, "2027");
    EXPECT_EQ(entries[0].background1, type.FindBackgroundId(1, "2027"));
    EXPECT_GT(entries[0].background1, 0);
    // 1 January 2027 is a Friday: the first page is week 53 of 2026.
    const Entry week53 = {2 /* its "week" */, "Week 53", "2026", "December", "53", "<no page>", "<no page>",
                          type.FindBackgroundId(1, "202653-1"), -1};
    EXPECT_EQ(entries[1], week53);
    EXPECT_EQ(entries[2].caption, "Week 01");
    EXPECT_EQ(entries[2].year1, "2027");
    EXPECT_EQ(entries[2].month1, "January");
    EXPECT_EQ(entries[2].week1, "1");
    EXPECT_EQ(entries.back().caption, "Week 52");
    EXPECT_EQ(entries.back().month1, "December");
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_GT(entries[i].background1, 0) << entries[i].caption;
    ExpectEditorConsistent(calendar);

    // A week page's background shows the days of its week along its bottom:
    // no two following weeks share one, and the year page has no days.
    auto picture = [&](int id) {
        const CProdDefBackground* b = nullptr;
        type.FindBackground(id, b);
        return b ? b->m_fileName.m_value : std::string();
    };
    auto inkAtTheBottom = [](const std::string& file) {
        const QImage image(QString::fromStdString((LabFolder() / "backgrounds" / file).string()));
        int ink = 0;
        // The band of day numbers: the bottom tenth, however large the picture is drawn.
        for (int y = std::max(0, image.height() - std::max(8, image.height() / 10)); y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        return ink;
    };
    EXPECT_EQ(inkAtTheBottom(picture(entries[0].background1)), 0);
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_GT(inkAtTheBottom(picture(entries[i].background1)), 20) << entries[i].caption;
        if (i > 1) {
            EXPECT_NE(picture(entries[i].background1), picture(entries[i - 1].background1)) << entries[i].caption;
        }
    }
}

TEST(AgendaView, ReplansEqualAFreshPlanAndCarryThePhotos)
{
    ViewFixture f;
    std::vector<Entry> freshJanuary, freshJune;
    {
        FixedToday today(2009, 12);
        std::unique_ptr<ScriptedAgenda> holder;
        freshJanuary = Describe(OpenAgenda(f, holder));
    }
    {
        FixedToday today(2010, 5);
        std::unique_ptr<ScriptedAgenda> holder;
        freshJune = Describe(OpenAgenda(f, holder));
    }
    FixedToday today(2010, 2);
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& agenda = OpenAgenda(f, holder);
    EXPECT_EQ(agenda.GetStartMonth(), 3);
    ASSERT_EQ(agenda.GetSpreadCount(), 68);

    // A photo on the last week spread, which an earlier start drops.
    const int last = agenda.GetSpreadCount() - 2;
    {
        CProdSpreadState state;
        CProdSpreadState::PhotoList cover, inner{{0, SamplePhoto(1)}};
        state.LoadFromXml(&agenda.GetProductType(), &agenda.GetPredefProd(), agenda.GetSpreadNode(last));
        state.FillEmptyFrames(cover, inner);
        ASSERT_TRUE(inner.empty());
    }
    ASSERT_EQ(CountPhotos(agenda), 1);

    ChooseStart(agenda, "201001");
    EXPECT_EQ(agenda.GetStartMonth(), 1);
    EXPECT_EQ(Describe(agenda), freshJanuary);
    EXPECT_EQ(CountPhotos(agenda), 1);
    EXPECT_EQ(agenda.GetModifiedState(), 2);
    ExpectEditorConsistent(agenda);

    ChooseStart(agenda, "201006");
    EXPECT_EQ(Describe(agenda), freshJune);
    EXPECT_EQ(CountPhotos(agenda), 1);
    ExpectEditorConsistent(agenda);
}

TEST(AgendaView, StartMonthDialogReplansOnOk)
{
    ViewFixture f;
    std::vector<Entry> fresh;
    {
        FixedToday later(2010, 2);
        std::unique_ptr<ScriptedAgenda> holder;
        fresh = Describe(OpenAgenda(f, holder));
    }
    FixedToday today(2009, 12);
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& agenda = OpenAgenda(f, holder);
    // The same month again: nothing happens.
    const std::vector<Entry> before = Describe(agenda);
    agenda.monthAnswer = 0;
    agenda.OnAskStartMonth();
    EXPECT_EQ(agenda.GetStartMonth(), 1);
    EXPECT_EQ(Describe(agenda), before);
    agenda.monthAnswer = 2;   // March 2010
    agenda.OnAskStartMonth();
    EXPECT_EQ(agenda.GetStartMonthCombo()->currentIndex(), 2);
    EXPECT_EQ(agenda.GetStartMonth(), 3);
    EXPECT_EQ(agenda.GetModifiedState(), 2);
    EXPECT_EQ(Describe(agenda), fresh);
    // Cancel keeps the month.
    agenda.monthAnswer.reset();
    agenda.OnAskStartMonth();
    EXPECT_EQ(agenda.GetStartMonth(), 3);
}

// A new planner asks for its start month before it is made, so it is made
// once for that month (never re-dated), and the month chosen is a change.
TEST(AgendaView, NewPlannerAsksItsStartMonthBeforeItIsMade)
{
    ViewFixture f;
    std::vector<Entry> march;
    {
        FixedToday later(2010, 2);   // proposes March 2010
        std::unique_ptr<ScriptedAgenda> holder;
        march = Describe(OpenAgenda(f, holder));
    }
    FixedToday today(2009, 12);
    struct Asking : ScriptedAgenda {
        int spreadsWhenAsked = -1;
        bool RunStartMonthDialog(const QStringList& months, int& selected) override
        {
            spreadsWhenAsked = GetSpreadCount();
            return ScriptedAgenda::RunStartMonthDialog(months, selected);
        }
    };
    for (std::optional<int> answer : {std::optional<int>(2), std::optional<int>()}) {
        SCOPED_TRACE(answer ? "March chosen" : "cancelled");
        std::unique_ptr<Asking> holder;
        fw::CFramewrightApp& app = LabApp();
        app.SetSetting("product_folder", "");
        app.SetSetting("productcode", "AGD-A5");
        app.SetSetting("predefprodid", "1");
        app.SetSetting("product_classification", "5");
        holder = std::make_unique<Asking>();
        holder->monthAnswer = answer;
        holder->resize(1000, 760);
        holder->OnInitialUpdate();
        holder->LoadProduct();
        Asking& agenda = *holder;
        EXPECT_EQ(agenda.monthDialogs, 1);
        EXPECT_EQ(agenda.spreadsWhenAsked, 0);
        EXPECT_EQ(agenda.GetStartMonth(), answer ? 3 : 1);
        if (answer) {
            EXPECT_EQ(Describe(agenda), march);
            EXPECT_EQ(agenda.GetModifiedState(), 2);
        } else {
            EXPECT_EQ(agenda.GetModifiedState(), 1);
        }
        // Nothing more is asked once it runs.
        QCoreApplication::processEvents();
        EXPECT_EQ(agenda.monthDialogs, 1);
        ExpectEditorConsistent(agenda);
    }
}

TEST(AgendaView, DatedPagesKeepTheirBackgrounds)
{
    ViewFixture f;
    FixedToday today(2009, 12);
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& agenda = OpenAgenda(f, holder);
    const int background = agenda.GetProductType().FindBackgroundId(1, "2026");
    ASSERT_GT(background, 0);
    struct Case {
        int entry;
        bool page1, page2;
    };
    // Cover, year, monthweek1, monthweek2, week. The cover has one page:
    // nothing goes onto a second one.
    for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{2, false, true}, Case{3, true, false},
                          Case{4, false, false}}) {
        agenda.SelectSpread(c.entry);
        EXPECT_EQ(agenda.CanApplyBackground(background, 1), c.page1) << c.entry;
        EXPECT_EQ(agenda.CanApplyBackground(background, 2), c.page2) << c.entry;
    }
}

TEST(AgendaView, SavedAgendaKeepsItsStartMonth)
{
    ViewFixture f;
    FixedToday today(2009, 12);
    std::string folder;
    std::vector<Entry> saved;
    {
        std::unique_ptr<ScriptedAgenda> holder;
        ScriptedAgenda& agenda = OpenAgenda(f, holder);
        ChooseStart(agenda, "201002");
        saved = Describe(agenda);
        ASSERT_TRUE(agenda.SaveProduct());
        folder = agenda.GetProductFolder();
    }
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& again = OpenAgenda(f, holder, 1, folder);
    EXPECT_EQ(again.GetStartYear(), 2010);
    EXPECT_EQ(again.GetStartMonth(), 2);
    EXPECT_EQ(again.GetStartMonthCombo()->currentIndex(), 1);
    EXPECT_EQ(Describe(again), saved);
    EXPECT_EQ(again.monthDialogs, 0);
}

TEST(AgendaView, SummerThemeWithoutMonthweek2)
{
    ViewFixture f;
    FixedToday today(2026, 7);
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& agenda = OpenAgenda(f, holder, 2);
    ASSERT_EQ(agenda.GetSpreadCount(), 55);
    const auto entries = Describe(agenda);
    EXPECT_EQ(entries[1].caption, "Week 31");
    EXPECT_EQ(entries[1].month1, "August");
    // Its theme has no dated week backgrounds: id 0.
    EXPECT_EQ(entries[1].background1, 0);
}

TEST(AgendaView, TheSamplesSavedPlannerOpensAsPlanned)
{
    ViewFixture f;
    std::vector<Entry> fresh;
    {
        FixedToday january(2010, 1);
        std::unique_ptr<ScriptedAgenda> holder;
        fresh = Describe(OpenAgenda(f, holder));
    }
    FixedToday today(2009, 12);
    const auto target = f.KindFolder(5) / "000001";
    std::filesystem::copy(LabFolder() / "Products" / "Agenda" / "000001", target,
                          std::filesystem::copy_options::recursive);
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& agenda = OpenAgenda(f, holder, 1, target.string());
    EXPECT_TRUE(agenda.asked.empty());
    EXPECT_EQ(agenda.GetStartYear(), 2010);
    EXPECT_EQ(agenda.GetStartMonth(), 2);
    EXPECT_EQ(Describe(agenda), fresh);
    EXPECT_EQ(CountPhotos(agenda), 1);
    ExpectEditorConsistent(agenda);
}

TEST(AgendaView, AnotherThemeSwitchesTheDateSpreadsAndKeepsTheDates)
{
    ViewFixture f;
    FixedToday today(2009, 12);
    std::unique_ptr<ScriptedAgenda> holder;
    ScriptedAgenda& agenda = OpenAgenda(f, holder);
    const auto before = Describe(agenda);
    agenda.SetModifiedState(3);
    agenda.ApplyTheme(2);
    EXPECT_EQ(agenda.GetTheme(), 2);
    EXPECT_EQ(agenda.GetModifiedState(), 2);
    const auto after = Describe(agenda);
    ASSERT_EQ(after.size(), before.size());
    // Week and year spreads take the summer variants; the dates stay.
    EXPECT_EQ(after[1].spreadId, 9);
    EXPECT_EQ(after[4].spreadId, 7);
    EXPECT_EQ(after[4].week1, before[4].week1);
    EXPECT_EQ(after[4].caption, before[4].caption);
    EXPECT_EQ(after[2].spreadId, 8);
    EXPECT_EQ(after[2].week1, "53");
    ExpectEditorConsistent(agenda);
}

// A new planner filled from more chosen photos than it has frames says how
// many it left out, and names the first.
TEST(AgendaView, ANewPlannerNamesThePhotosItLeftOut)
{
    ViewFixture f;
    FixedToday today(2009, 12);
    int frames = 0;
    {
        std::unique_ptr<ScriptedAgenda> holder;
        frames = OpenAgenda(f, holder).CountPhotoFrames();
    }
    ASSERT_GT(frames, 0);
    FakePhotoList photos;
    for (int i = 0; i < frames + 3; ++i) {
        const std::filesystem::path file = f.dir / "chosen" / ("IMG_" + std::to_string(1000 + i) + ".JPG");
        std::filesystem::create_directories(file.parent_path());
        QImage image(64, 48, QImage::Format_RGB32);
        // Each photo's bits as black and white blocks: plain colours a step
        // apart encode to the same bytes, and the product keeps one copy of
        // such twins, so the count would change as the copies are made.
        image.fill(QColor(200, 120, 60));
        for (int bit = 0; bit < 8; ++bit)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    image.setPixel(bit * 8 + x, y, (i >> bit) & 1 ? 0xffffffffu : 0xff000000u);
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG"));
        photos.files.push_back(file.string());
    }
    LabApp().SetSetting("product_folder", "");
    LabApp().SetSetting("productcode", "AGD-A5");
    LabApp().SetSetting("predefprodid", "1");
    LabApp().SetSetting("product_classification", "5");
    g_autoFillNewProduct = 1;
    ScriptedAgenda agenda;
    agenda.photos = &photos;
    agenda.resize(1000, 760);
    agenda.OnInitialUpdate();
    agenda.LoadProduct();
    QCoreApplication::sendPostedEvents(&agenda);
    EXPECT_EQ(CountPhotos(agenda), frames);
    ASSERT_EQ(agenda.asked, std::vector<std::string>{"PRODUCTVIEW_TOO_MANY_PICTURES"});
    const std::string& told = agenda.details.front();
    EXPECT_EQ(told.rfind("3 photos were left out:\n", 0), 0u) << told;
    EXPECT_NE(told.find("IMG_" + std::to_string(1000 + frames) + ".JPG"), std::string::npos) << told;
}
