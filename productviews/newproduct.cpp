// Counting and planning a product before its designer view exists.

#include "productviews/newproduct.h"

#include "app/framewrightdoc.h"
#include "catalogue/proddef.h"
#include "catalogue/proddeftype.h"
#include "controls/appaccess.h"
#include "core/framewrightapp.h"
#include "delivery/updatequeue.h"
#include "productviews/calendarweeks.h"
#include "productviews/productbaseview.h"
#include "productviews/store/productfile.h"
#include "productviews/viewsettings.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace fw {

namespace {

using viewsettings::Setting;

int SettingInt(const char* name)
{
    return std::atoi(Setting(name).c_str());
}

// The catalogue, product type and predefined product of the product about
// to be made; false when any is missing.
struct NewProduct {
    std::shared_ptr<const CProdDef> catalogue;
    const CProdDefType* type = nullptr;
    const CProdDefPredefProd* predef = nullptr;
    int classification = 0;
};

bool FindNewProduct(NewProduct& out)
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    if (!doc)
        return false;
    out.catalogue = doc->GetProdDef().Get();
    if (!out.catalogue)
        return false;
    out.classification = SettingInt("product_classification");
    if (out.catalogue->FindProductType(Setting("productcode"), out.classification, out.type) != 0 || !out.type)
        return false;
    return out.type->FindPredefProd(SettingInt("predefprodid"), out.predef) == 0 && out.predef;
}

int FillableFrames(const CProdDefType& type, int templateId)
{
    const CProdDefTemplate* t = nullptr;
    if (templateId <= 0 || type.FindTemplate(templateId, t) != 0 || !t)
        return 0;
    return t->CountImageItems(0);
}

int PredefPageTemplate(const CProdDefPredefProd& predef, int pageId)
{
    const CProdDefPredefPage* page = nullptr;
    if (pageId <= 0 || predef.FindPage(pageId, page) != 0 || !page)
        return 0;
    return page->m_templateId.m_value;
}

void CompletePlanEntry(const CProdDefType& type, const CProdDefPredefProd& predef, NewProductSpreadPlanEntry& e)
{
    const CProdDefPredefSpread* predefSpread = nullptr;
    int spreadId = e.spreadId;
    if (e.predefSpreadId >= 1) {
        if (predef.FindSpread(e.predefSpreadId, predefSpread) != 0 || !predefSpread)
            return;
        spreadId = predefSpread->m_spreadId.m_value;
    }
    const CProdDefSpread* def = nullptr;
    if (type.FindSpread(spreadId, def) != 0 || !def)
        return;
    e.cover = def->m_isCover.m_value;
    e.otherPage = def->m_onOtherPage.m_value;
    // Only the left page of a two-page first spread (the inside of the
    // cover) stays empty; a one-page first spread is the product's front.
    const bool twoPages = type.GetPagesPerSpread(def) == 2;
    const bool left = def->m_onFirstPage.m_value != 1 || !twoPages;
    const bool right = twoPages && def->m_isCover.m_value != 1 && def->m_onLastPage.m_value != 1;
    if (left)
        e.templateLeft = def->m_templateLeft.m_value;
    if (right)
        e.templateRight = def->m_templateRight.m_value;
    if (predefSpread) {
        const int l = PredefPageTemplate(predef, predefSpread->m_pageLeft.m_value);
        const int r = PredefPageTemplate(predef, predefSpread->m_pageRight.m_value);
        if (left && l > 0)
            e.templateLeft = l;
        if (right && r > 0)
            e.templateRight = r;
    }
    // A template the type does not hold leaves its count as it was.
    if (type.IndexOfTemplate(e.templateLeft) >= 0)
        e.framesLeft = FillableFrames(type, e.templateLeft);
    if (type.IndexOfTemplate(e.templateRight) >= 0)
        e.framesRight = FillableFrames(type, e.templateRight);
}

int ListPlan(const NewProduct& p, NewProductSpreadPlan& plan)
{
    plan.clear();
    if (p.classification == 5) {
        BuildAgendaSpreadPlan(*p.catalogue, *p.type, *p.predef, plan);
    } else {
        for (const CProdDefPredefSpread& s : p.predef->m_spreads) {
            NewProductSpreadPlanEntry e;
            e.predefSpreadId = s.m_id.m_value;
            plan.push_back(e);
        }
    }
    for (NewProductSpreadPlanEntry& e : plan)
        CompletePlanEntry(*p.type, *p.predef, e);
    return static_cast<int>(plan.size());
}

std::function<AgendaToday()>& ClockSlot()
{
    static std::function<AgendaToday()> clock;
    return clock;
}

} // namespace

void SetAutoFillNewProduct(int autoFill)
{
    g_autoFillNewProduct = autoFill;
}

bool HasNewProduct()
{
    NewProduct p;
    return FindNewProduct(p);
}

bool IsNewProductKindFree()
{
    NewProduct p;
    return FindNewProduct(p) && p.predef->m_kind.m_value == "free";
}

int ListSpreadsOfNewProduct(NewProductSpreadPlan& plan)
{
    plan.clear();
    NewProduct p;
    if (!FindNewProduct(p))
        return 0;
    return ListPlan(p, plan);
}

int CountPhotoFramesOfNewProduct(int cover)
{
    NewProductSpreadPlan plan;
    ListSpreadsOfNewProduct(plan);
    int sum = 0;
    for (const NewProductSpreadPlanEntry& e : plan)
        if ((e.cover != 0) == (cover != 0))
            sum += e.framesLeft + e.framesRight;
    return sum;
}

int CountCoverSlotsOfNewProduct()
{
    NewProduct p;
    if (!FindNewProduct(p) || p.classification == kClassCard)
        return 0;
    return CountPhotoFramesOfNewProduct(1);
}

// The pages of a planned spread that have a layout.
static int PagesWithTemplate(const NewProductSpreadPlanEntry& e)
{
    return (e.templateLeft > 0 ? 1 : 0) + (e.templateRight > 0 ? 1 : 0);
}

int CountFilledSpreadPagesOfNewProduct()
{
    NewProductSpreadPlan plan;
    ListSpreadsOfNewProduct(plan);
    int pages = 0;
    for (const NewProductSpreadPlanEntry& e : plan)
        pages += PagesWithTemplate(e);
    return pages;
}

int CountOrderPagesOfNewProduct()
{
    NewProductSpreadPlan plan;
    ListSpreadsOfNewProduct(plan);
    int pages = 0;
    for (const NewProductSpreadPlanEntry& e : plan)
        if (e.cover == 0)
            pages += PagesWithTemplate(e);
    return pages;
}

bool CountPagesOfNewAlbum(int& pages, int& least)
{
    pages = least = 0;
    NewProduct p;
    if (!FindNewProduct(p) || p.classification != 2)
        return false;
    NewProductSpreadPlan plan;
    ListPlan(p, plan);
    for (const NewProductSpreadPlanEntry& e : plan)
        if (e.cover == 0)
            pages += PagesWithTemplate(e);
    least = std::max(0, p.type->m_minPages.m_value);
    return true;
}

int CountSpreadsOfNewProduct()
{
    NewProductSpreadPlan plan;
    return ListSpreadsOfNewProduct(plan);
}

int CountExtraPhotoFramesOfNewProduct()
{
    NewProduct p;
    if (!FindNewProduct(p) || p.classification != 2)
        return 0;
    NewProductSpreadPlan plan;
    ListPlan(p, plan);
    int pages = 0;
    int start = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        pages += (plan[i].templateLeft > 0 ? 1 : 0) + (plan[i].templateRight > 0 ? 1 : 0);
        // The added pages continue after the last inner spread, as the view does.
        if (plan[i].otherPage == 1)
            start = static_cast<int>(i);
    }
    return CountExtraPhotoFrames(*p.type, *p.predef, pages, start);
}

PhotoRange WantedPhotosOfNewProduct()
{
    NewProduct p;
    if (!FindNewProduct(p))
        return {};
    return PhotoRangeOf(p.classification, CountPhotoFramesOfNewProduct(1) + CountPhotoFramesOfNewProduct(0),
                        CountExtraPhotoFramesOfNewProduct());
}

int CountExtraPhotoFrames(const CProdDefType& type, const CProdDefPredefProd& predef, int pagesSoFar,
                          int startIndex)
{
    const int n = std::max(1, type.m_numSpreadsToAdd.m_value);
    const int p = type.GetPagesPerSpread(nullptr);
    const int count = static_cast<int>(predef.m_spreads.size());
    if (count == 0)
        return 0;
    int start = std::clamp(startIndex, 0, count - 1);
    int sum = 0;
    while (type.m_maxPages.m_value >= n * p + pagesSoFar) {
        int added = 0;
        for (int k = 0; k < n; ++k) {
            int found = -1;
            for (int step = 1; step <= count; ++step) {
                const int j = (start + step) % count;
                const CProdDefSpread* def = nullptr;
                if (type.FindSpread(predef.m_spreads[static_cast<size_t>(j)].m_spreadId.m_value, def) == 0 && def &&
                    def->m_onOtherPage.m_value == 1) {
                    found = j;
                    break;
                }
            }
            if (found < 0)
                return 0;
            const CProdDefPredefSpread& s = predef.m_spreads[static_cast<size_t>(found)];
            const CProdDefSpread* def = nullptr;
            type.FindSpread(s.m_spreadId.m_value, def);
            int left = def->m_templateLeft.m_value, right = def->m_templateRight.m_value;
            if (const int l = PredefPageTemplate(predef, s.m_pageLeft.m_value); l > 0)
                left = l;
            if (const int r = PredefPageTemplate(predef, s.m_pageRight.m_value); r > 0)
                right = r;
            sum += FillableFrames(type, left) + FillableFrames(type, right);
            const int pages = (left > 0 ? 1 : 0) + (right > 0 ? 1 : 0);
            pagesSoFar += pages;
            added += pages;
            start = found;
        }
        // An inner spread without templates adds no page: counting on would never end.
        if (added == 0)
            break;
    }
    return sum;
}

void QueueProductContentFiles(CContentFileSink& sink, const CProdDefType& type, int classification, int theme)
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    CFramewrightApp* app = GetFramewrightApp();
    if (!doc || !app)
        return;
    if (const auto symbols = doc->GetSymbolLib().Get())
        symbols->QueueContentFiles(sink);
    if (const auto effects = doc->GetEffectLib().Get())
        effects->QueueContentFiles(sink);
    type.QueueContentFiles(sink, CContentFolders::InDataFolder(app->m_strDataFolder), classification == 5 ? theme : 0);
}

void QueueNewProductContent()
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    CFramewrightApp* app = GetFramewrightApp();
    NewProduct p;
    if (!doc || !app || !FindNewProduct(p))
        return;
    CVersionInfo version;
    if (!version.Load(std::filesystem::path(app->m_strDataFolder) / "version.xml") ||
        version.productsversion != doc->GetProductsVersion())
        return;
    CUpdateFileList files;
    const FolderTreeMap none;
    CContentFileChecker all(files, none, true);
    QueueProductContentFiles(all, *p.type, p.classification, p.predef->m_theme.m_value);
    doc->GetUpdateQueue().Prioritize(files);
}

// ---- The agenda's calendar ----

void SetAgendaClock(std::function<AgendaToday()> clock)
{
    ClockSlot() = std::move(clock);
}

AgendaToday GetAgendaToday()
{
    if (ClockSlot())
        return ClockSlot()();
    using namespace std::chrono;
    const year_month_day today(floor<days>(system_clock::now()));
    return {static_cast<int>(today.year()), static_cast<int>(unsigned(today.month()))};
}

AgendaDateDefs FindAgendaDateDefs(const CProdDefType& type, int theme)
{
    AgendaDateDefs d;
    for (const CProdDefSpread& s : type.m_spreads) {
        if (s.m_theme.m_value != theme)
            continue;
        const std::string& name = s.m_name.m_value;
        int* slot = name == "week"         ? &d.week
                    : name == "monthweek1" ? &d.monthWeek1
                    : name == "monthweek2" ? &d.monthWeek2
                    : name == "year1"      ? &d.year1
                    : name == "year2"      ? &d.year2
                                           : nullptr;
        if (slot)
            *slot = s.m_id.m_value;
    }
    return d;
}

bool IsDatedWeekBackgroundName(const std::string& name)
{
    if (name.size() != 8 || name[6] != '-' || (name[7] != '1' && name[7] != '2'))
        return false;
    return std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// The smallest or largest dated week over every theme of the catalogue.
std::string DatedWeekBound(const CProdDef& catalogue, const CProdDefType& type, bool earliest)
{
    const bool twoPages = type.GetPagesPerSpread(nullptr) == 2;
    const std::string none = earliest ? "999999" : "";
    std::string overall = none;
    auto better = [earliest](const std::string& a, const std::string& b) { return earliest ? a < b : a > b; };
    for (const CProdDefTheme& theme : catalogue.m_themes) {
        std::string left = none, right = none;
        for (const CProdDefBackground& b : type.m_backgrounds) {
            if (b.m_theme.m_value != theme.m_id.m_value || !IsDatedWeekBackgroundName(b.m_name.m_value))
                continue;
            const std::string prefix = b.m_name.m_value.substr(0, 6);
            std::string& slot = b.m_name.m_value[7] == '1' ? left : right;
            if (better(prefix, slot))
                slot = prefix;
        }
        std::string value = left;
        if (twoPages && better(right, value))
            value = right;
        if (better(value, overall))
            overall = value;
    }
    return overall == none ? std::string() : overall;
}

} // namespace

int GetEarliestAgendaMonth(const CProdDef& catalogue, const CProdDefType& type, int& year, int& month)
{
    const std::string earliest = DatedWeekBound(catalogue, type, true);
    if (earliest.empty())
        return -1;
    std::string m = MonthKeyOfWeek(earliest);
    if (WeekKeyOfMonth(m) != earliest)
        NextMonthKey(m);
    year = KeyYear(m);
    month = KeyPart(m);
    return 0;
}

std::string GetLatestAgendaStart(const CProdDef& catalogue, const CProdDefType& type)
{
    std::string latest = DatedWeekBound(catalogue, type, false);
    if (latest.empty())
        return {};
    for (int i = 0; i < type.m_maxPages.m_value - 1; ++i)
        PrevWeekKey(latest);
    return MonthKeyOfWeek(latest);
}

std::deque<std::string> ListAgendaStartMonths(const CProdDef& catalogue, const CProdDefType& type)
{
    std::deque<std::string> out;
    const AgendaToday today = GetAgendaToday();
    int y = today.year, m = today.month;
    GetEarliestAgendaMonth(catalogue, type, y, m);
    const std::string latest = GetLatestAgendaStart(catalogue, type);
    if (latest.size() != 6)
        return out;
    std::string key = MakeKey(y, m);
    if (latest < key)
        key = latest;
    const int fixed = type.m_fixedStartingMonth.m_value;
    for (int guard = 0; key <= latest && out.size() < 1000 && guard < 100000; ++guard) {
        if (fixed == 0 || KeyPart(key) == fixed)
            out.push_back(key);
        NextMonthKey(key);
    }
    return out;
}

std::string DefaultAgendaStart(const CProdDefType& type, int storedYear, int storedMonth)
{
    if (storedYear >= 1 && storedMonth >= 1)
        return MakeKey(storedYear, storedMonth);
    const AgendaToday today = GetAgendaToday();
    if (type.m_fixedStartingMonth.m_value != 0)
        return MakeKey(today.year, type.m_fixedStartingMonth.m_value);
    return today.month >= 12 ? MakeKey(today.year + 1, 1) : MakeKey(today.year, today.month + 1);
}

int ChooseAgendaStart(const std::deque<std::string>& candidates, const std::string& wanted)
{
    int before = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i] == wanted)
            return static_cast<int>(i);
        if (candidates[i] < wanted)
            before = static_cast<int>(i);
    }
    if (before >= 0)
        return before;
    return candidates.empty() ? -1 : 0;
}

int AgendaTheme(const CProdDef& catalogue, const CProdDefPredefProd& predef)
{
    if (predef.m_theme.m_value != 0)
        return predef.m_theme.m_value;
    std::vector<int> ids;
    catalogue.GetThemeIdsByPosition(ids);
    return ids.empty() ? 0 : ids.front();
}

int BuildAgendaSpreadPlan(const CProdDef& catalogue, const CProdDefType& type, const CProdDefPredefProd& predef,
                          NewProductSpreadPlan& plan)
{
    plan.clear();
    const int theme = AgendaTheme(catalogue, predef);
    const std::deque<std::string> candidates = ListAgendaStartMonths(catalogue, type);
    if (candidates.empty())
        return 0;
    const std::string start = candidates[static_cast<size_t>(ChooseAgendaStart(candidates, DefaultAgendaStart(type)))];
    const AgendaDateDefs defs = FindAgendaDateDefs(type, theme);
    auto generated = [&plan](int spreadId) {
        NewProductSpreadPlanEntry e;
        e.spreadId = spreadId;
        plan.push_back(e);
    };
    for (const CProdDefPredefSpread& s : predef.m_spreads) {
        const int id = s.m_spreadId.m_value;
        if (id == kAgendaWeeklyPart) {
            if (!defs.week)
                continue;
            std::string monthKey = start, previous;
            std::string week = WeekKeyOfMonth(start);
            int pairs = 0;
            for (int step = 0; step < type.m_maxPages.m_value; ++step) {
                if (monthKey != previous && defs.monthWeek1 && defs.monthWeek2 && pairs < 12) {
                    generated(defs.monthWeek1);
                    generated(defs.monthWeek2);
                    NextWeekKey(week);
                    previous = monthKey;
                    ++pairs;
                } else {
                    generated(defs.week);
                    NextWeekKey(week);
                    monthKey = MonthKeyOfWeek(week);
                }
            }
        } else if (id == kAgendaYear1) {
            if (defs.year1)
                generated(defs.year1);
        } else if (id == kAgendaYear2) {
            if (defs.year2)
                generated(defs.year2);
        } else {
            NewProductSpreadPlanEntry e;
            e.predefSpreadId = s.m_id.m_value;
            plan.push_back(e);
        }
    }
    return static_cast<int>(plan.size());
}

} // namespace fw
