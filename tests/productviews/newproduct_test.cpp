// Counting and planning a product before its view exists, and the agenda's
// plan with a fixed "today".

#include "designerfixture.h"
#include "productviews/calendarweeks.h"
#include "productviews/newproduct.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace fw;
using namespace fwtest;

namespace {

void NameNewProduct(int classification, const std::string& code, int predef)
{
    CFramewrightApp& app = LabApp();
    app.SetSetting("product_classification", std::to_string(classification));
    app.SetSetting("productcode", code);
    app.SetSetting("predefprodid", std::to_string(predef));
}

struct FixedToday {
    FixedToday(int year, int month) { SetAgendaClock([=] { return AgendaToday{year, month}; }); }
    ~FixedToday() { SetAgendaClock({}); }
};

// The names of the plan's spread definitions.
std::vector<std::string> PlanNames(const CProdDefType& type, const NewProductSpreadPlan& plan)
{
    std::vector<std::string> out;
    for (const NewProductSpreadPlanEntry& e : plan) {
        const CProdDefSpread* def = nullptr;
        type.FindSpread(e.spreadId, def);
        out.push_back(e.predefSpreadId > 0 ? "predef" : def ? def->m_name.m_value : "?");
    }
    return out;
}

} // namespace

TEST(NewProduct, CountsOfTheAlbum)
{
    ViewFixture f;
    NameNewProduct(2, "ALB-A4", 3);
    NewProductSpreadPlan plan;
    ASSERT_EQ(ListSpreadsOfNewProduct(plan), 3);
    EXPECT_EQ(CountSpreadsOfNewProduct(), 3);
    // Cover: one picture; two inner spreads of two pages.
    EXPECT_EQ(plan[0].cover, 1);
    EXPECT_EQ(plan[1].otherPage, 1);
    const int cover = CountPhotoFramesOfNewProduct(1);
    const int other = CountPhotoFramesOfNewProduct(0);
    EXPECT_EQ(cover, plan[0].framesLeft + plan[0].framesRight);
    EXPECT_EQ(cover + other, [&] {
        int sum = 0;
        for (const auto& e : plan)
            sum += e.framesLeft + e.framesRight;
        return sum;
    }());
    EXPECT_GT(other, 0);
    // The cover is a first spread of one page: that page is the cover's own
    // and counts with its picture.
    EXPECT_EQ(cover, 1);
    EXPECT_EQ(CountFilledSpreadPagesOfNewProduct(), 5);
    EXPECT_TRUE(IsNewProductKindFree());
    // 60 pages at most: (60 - 5) / 2 = 27 inner spreads more.
    const int extra = CountExtraPhotoFramesOfNewProduct();
    EXPECT_GT(extra, 0);

    // Unknown product, unknown predefined product: every answer is 0.
    for (const auto& [code, predef] : {std::pair<std::string, int>{"NOPE", 3}, {"ALB-A4", 99}}) {
        NameNewProduct(2, code, predef);
        EXPECT_EQ(ListSpreadsOfNewProduct(plan), 0) << code;
        EXPECT_EQ(CountPhotoFramesOfNewProduct(0) + CountPhotoFramesOfNewProduct(1), 0);
        EXPECT_EQ(CountExtraPhotoFramesOfNewProduct(), 0);
        EXPECT_EQ(CountFilledSpreadPagesOfNewProduct(), 0);
    }
    // A card adds no pages.
    NameNewProduct(6, "CARD-A6", 1);
    EXPECT_EQ(CountSpreadsOfNewProduct(), 2);
    EXPECT_EQ(CountExtraPhotoFramesOfNewProduct(), 0);
}

TEST(NewProduct, ExtraFramesStopAtTheLimitAndWhenNothingIsAdded)
{
    AlbumDefs defs(3);
    CProdDefType type = defs.type;
    const int pages = 5;
    // Page limit reached: nothing more.
    type.m_maxPages.SetValue(pages + 1);
    EXPECT_EQ(CountExtraPhotoFrames(type, defs.predef, pages, 1), 0);
    // Room for exactly one spread of the inner definition.
    type.m_maxPages.SetValue(pages + 2);
    const int one = CountExtraPhotoFrames(type, defs.predef, pages, 1);
    EXPECT_GT(one, 0);
    type.m_maxPages.SetValue(pages + 4);
    EXPECT_GT(CountExtraPhotoFrames(type, defs.predef, pages, 1), one);
    // An inner spread without templates adds no page: the count ends.
    for (CProdDefSpread& s : type.m_spreads)
        if (s.m_onOtherPage.m_value == 1) {
            s.m_templateLeft.SetValue(0);
            s.m_templateRight.SetValue(0);
        }
    CProdDefPredefProd bare = defs.predef;
    for (CProdDefPredefSpread& s : bare.m_spreads) {
        s.m_pageLeft.SetValue(0);
        s.m_pageRight.SetValue(0);
    }
    type.m_maxPages.SetValue(60);
    EXPECT_EQ(CountExtraPhotoFrames(type, bare, pages, 1), 0);
    // No inner spread among the predefined ones.
    CProdDefPredefProd coverOnly = defs.predef;
    coverOnly.m_spreads.resize(1);
    EXPECT_EQ(CountExtraPhotoFrames(defs.type, coverOnly, pages, 0), 0);
}

TEST(NewProduct, QueueMovesTheProductsFilesToTheFrontOnlyForThePublishedCatalogue)
{
    for (bool published : {true, false}) {
        TempDir root;
        const std::filesystem::path data = CopyLabData(root.path());
        // Two files are missing: the album's white background, listed first, and an agenda background.
        std::filesystem::remove(data / "backgrounds" / "bg_white.png");
        std::filesystem::remove(data / "backgrounds" / "bg_agenda_left_29-30-31-1.png");
        // The version record as the lab publishes it, naming this catalogue.
        std::ofstream(data / "version.xml") << "<version><productsversion>20240601120000</productsversion>"
                                               "<productsbgurl>http://127.0.0.1:1</productsbgurl></version>";
        ViewFixture f(data);
        NameNewProduct(5, "AGD-A5", 1);
        CProductsUpdateQueue& queue = f.doc->GetUpdateQueue();
        ASSERT_TRUE(queue.IsValid());
        const auto names = [&queue] {
            std::vector<std::string> out;
            for (const CUpdateFileInfo& e : queue.GetEntries())
                out.push_back(e.filename);
            return out;
        };
        ASSERT_EQ(names(), (std::vector<std::string>{"bg_white.png", "bg_agenda_left_29-30-31-1.png"}));
        if (!published)
            std::ofstream(data / "version.xml") << "<version><productsversion>19990101000000</productsversion>"
                                                   "<productsbgurl>http://127.0.0.1:1</productsbgurl></version>";
        QueueNewProductContent();
        if (published) {
            EXPECT_EQ(names(), (std::vector<std::string>{"bg_agenda_left_29-30-31-1.png", "bg_white.png"}));
            EXPECT_EQ(queue.GetEntries().front().priority, 3);
        } else {
            EXPECT_EQ(names(), (std::vector<std::string>{"bg_white.png", "bg_agenda_left_29-30-31-1.png"}));
        }
    }
}

TEST(AgendaPlan, January2010BeginsWithWeek53Of2009)
{
    ViewFixture f;
    FixedToday today(2009, 12);
    const auto catalogue = f.doc->GetProdDef().Get();
    ASSERT_TRUE(catalogue);
    const CProdDefType* type = nullptr;
    ASSERT_EQ(catalogue->FindProductType("AGD-A5", 5, type), 0);
    const CProdDefPredefProd* predef = nullptr;
    ASSERT_EQ(type->FindPredefProd(1, predef), 0);

    int y = 0, m = 0;
    ASSERT_EQ(GetEarliestAgendaMonth(*catalogue, *type, y, m), 0);
    EXPECT_EQ(MakeKey(y, m), "201001");
    EXPECT_EQ(GetLatestAgendaStart(*catalogue, *type), "203601");
    const auto candidates = ListAgendaStartMonths(*catalogue, *type);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "201001");
    EXPECT_EQ(candidates.back(), "203601");
    EXPECT_EQ(DefaultAgendaStart(*type), "201001");
    EXPECT_EQ(ChooseAgendaStart(candidates, "201001"), 0);
    EXPECT_EQ(ChooseAgendaStart(candidates, "200001"), 0);
    EXPECT_EQ(candidates[static_cast<size_t>(ChooseAgendaStart(candidates, "204001"))], "203601");

    NewProductSpreadPlan plan;
    ASSERT_EQ(BuildAgendaSpreadPlan(*catalogue, *type, *predef, plan), 68);
    const auto names = PlanNames(*type, plan);
    EXPECT_EQ(names[0], "predef");
    EXPECT_EQ(names[1], "year1");
    EXPECT_EQ(names[2], "monthweek1");
    EXPECT_EQ(names[3], "monthweek2");
    EXPECT_EQ(names[4], "week");
    EXPECT_EQ(names.back(), "year2");
    EXPECT_EQ(std::count(names.begin(), names.end(), "monthweek1"), 12);
    EXPECT_EQ(std::count(names.begin(), names.end(), "week"), 53 - 12);

    // Counting through the application's variables gives the same plan.
    NameNewProduct(5, "AGD-A5", 1);
    EXPECT_EQ(CountSpreadsOfNewProduct(), 68);
    EXPECT_EQ(CountFilledSpreadPagesOfNewProduct(), 1 + 2 * 67);   // the cover and the two-page spreads
}

TEST(AgendaPlan, FiftyThreeStepsFromAugustHaveTwelvePairs)
{
    ViewFixture f;
    FixedToday today(2026, 7);
    const auto catalogue = f.doc->GetProdDef().Get();
    const CProdDefType* type = nullptr;
    ASSERT_EQ(catalogue->FindProductType("AGD-A5", 5, type), 0);
    const CProdDefPredefProd* predef = nullptr;
    ASSERT_EQ(type->FindPredefProd(1, predef), 0);
    NewProductSpreadPlan plan;
    BuildAgendaSpreadPlan(*catalogue, *type, *predef, plan);
    const auto names = PlanNames(*type, plan);
    EXPECT_EQ(std::count(names.begin(), names.end(), "monthweek1"), 12);
    EXPECT_EQ(std::count(names.begin(), names.end(), "monthweek2"), 12);
    EXPECT_EQ(std::count(names.begin(), names.end(), "week"), 41);
    // August 2027 begins in the last step: the thirteenth month gets a plain week.
    EXPECT_EQ(names[names.size() - 2], "week");

    // The summer theme has no monthweek2 and this product no cover.
    ASSERT_EQ(type->FindPredefProd(2, predef), 0);
    BuildAgendaSpreadPlan(*catalogue, *type, *predef, plan);
    const auto summer = PlanNames(*type, plan);
    EXPECT_EQ(summer.size(), 55u);
    EXPECT_EQ(std::count(summer.begin(), summer.end(), "week"), 53);
    EXPECT_EQ(std::count(summer.begin(), summer.end(), "monthweek1"), 0);
    EXPECT_EQ(std::count(summer.begin(), summer.end(), "predef"), 0);

    // Only January starts when the type says so.
    CProdDefType fixed = *type;
    fixed.m_fixedStartingMonth.SetValue(1);
    const auto januaries = ListAgendaStartMonths(*catalogue, fixed);
    ASSERT_FALSE(januaries.empty());
    for (const std::string& key : januaries)
        EXPECT_EQ(KeyPart(key), 1) << key;
    EXPECT_EQ(DefaultAgendaStart(fixed), "202601");
}

// In December a new planner or wall calendar starts with the coming January,
// and the coming years can still be chosen.
TEST(AgendaPlan, InDecemberTheComingYearsCanStart)
{
    ViewFixture f;
    FixedToday today(2026, 12);
    const auto catalogue = f.doc->GetProdDef().Get();
    ASSERT_TRUE(catalogue);
    for (const char* code : {"AGD-A5", "CAL-A3"}) {
        const CProdDefType* type = nullptr;
        ASSERT_EQ(catalogue->FindProductType(code, 5, type), 0) << code;
        const auto candidates = ListAgendaStartMonths(*catalogue, *type);
        ASSERT_FALSE(candidates.empty()) << code;
        EXPECT_EQ(DefaultAgendaStart(*type), "202701") << code;
        EXPECT_EQ(candidates[static_cast<size_t>(ChooseAgendaStart(candidates, DefaultAgendaStart(*type)))], "202701")
            << code;
        EXPECT_GE(candidates.back(), "203501") << code;
        // Every week of a year starting then has its dated page.
        std::string week = WeekKeyOfMonth("203501");
        for (int step = 0; step < type->m_maxPages.m_value; ++step, NextWeekKey(week))
            EXPECT_GT(type->FindBackgroundId(1, week + "-1"), 0) << code << " " << week;
    }
}

// Today, as the customer's clock says: the sample's dated pages still offer
// the coming year. When this fails, the sample lab needs later dated pages
// (LAST_DATED_YEAR of samples/lab/make_pictures.py).
TEST(AgendaPlan, TheSampleLabOffersTheComingYearToday)
{
    ViewFixture f;
    const auto catalogue = f.doc->GetProdDef().Get();
    ASSERT_TRUE(catalogue);
    const AgendaToday today = GetAgendaToday();
    const std::string yearAhead = MakeKey(today.year + 1, today.month);
    for (const char* code : {"AGD-A5", "CAL-A3"}) {
        const CProdDefType* type = nullptr;
        ASSERT_EQ(catalogue->FindProductType(code, 5, type), 0) << code;
        const auto candidates = ListAgendaStartMonths(*catalogue, *type);
        ASSERT_FALSE(candidates.empty()) << code;
        const std::string wanted = DefaultAgendaStart(*type);
        EXPECT_EQ(candidates[static_cast<size_t>(ChooseAgendaStart(candidates, wanted))], wanted) << code;
        EXPECT_GE(candidates.back(), yearAhead) << code;
    }
}

TEST(AgendaPlan, OnlyTrueDateNamesCount)
{
    EXPECT_TRUE(IsDatedWeekBackgroundName("201001-1"));
    EXPECT_TRUE(IsDatedWeekBackgroundName("201001-2"));
    for (const char* name : {"Sunshine", "201001-3", "2010011-", "20100-12", "201001_1", "2010", "201001-12"})
        EXPECT_FALSE(IsDatedWeekBackgroundName(name)) << name;
}
