// The agenda designer: start month, weekly part and dates.

#include "productviews/agendaview.h"

#include "app/framewrightdoc.h"
#include "catalogue/proddef.h"
#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/dunmerelistctrl.h"
#include "controls/tooltipcontrols.h"
#include "core/framewrightapp.h"
#include "platform/qt/postmessage.h"
#include "productviews/calendarweeks.h"
#include "productviews/dlgaskstartmonth.h"
#include "productviews/photolistaccess.h"
#include "productviews/productviewmessages.h"
#include "productviews/spreadthumbworker.h"
#include "productviews/viewsettings.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodspread.h"

#include <QComboBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fw {

namespace {

// Lets the date-filling methods write into a CProdSpreadState, which is how spreads are dated
// without the editor. It holds a reference and owns nothing, so the state must outlive it.
class StateTarget : public IAgendaDateTarget {
public:
    explicit StateTarget(CProdSpreadState& state) : m_state(state) {}
    void SetText(const std::string& name, const std::string& text, int page) override
    {
        m_state.SetTextByName(name, text, page);
    }
    void SetBackground(int backgroundId, int page) override { m_state.SetPageBackground(backgroundId, page, 0); }

private:
    CProdSpreadState& m_state;
};

// The same interface over the editor's spread. RefillDates uses it when a theme switch has to
// happen in the editor, so FillWeekSpread and FillYearSpread need no knowledge of where their text
// goes.
class EditorTarget : public IAgendaDateTarget {
public:
    explicit EditorTarget(CProdSpread& spread) : m_spread(spread) {}
    void SetText(const std::string& name, const std::string& text, int page) override
    {
        m_spread.SetTextByName(name, text, page);
    }
    void SetBackground(int backgroundId, int page) override { m_spread.SetPageBackground(backgroundId, page, 0, 0); }

private:
    CProdSpread& m_spread;
};

using viewsettings::Setting;

// Null when there is no document; LoadProduct treats that as a failed load.
std::shared_ptr<const CProdDef> Catalogue()
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    return doc ? doc->GetProdDef().Get() : nullptr;
}

} // namespace

CAgendaViewMorvane::CAgendaViewMorvane(QWidget* parent)
    : CProductBaseView(parent)
{
    m_nKind = 5;
    m_strKeyPrefix = "AGENDAVIEW_";
    m_strSubFolder = "agendas";
}

void CAgendaViewMorvane::OnInitialUpdate()
{
    ShowWaitCursor();
    CProductBaseView::OnInitialUpdate();
    auto* months = new CTooltipComboBox(GetForm());
    months->m_dwTooltipStyle |= CToolTipCtrl::kBalloonStyle;
    months->SetTooltipText(AppText(m_strKeyPrefix + "TOOLTIP_STARTMONTH"));
    m_pStartMonth = months;
    m_pStartMonth->setObjectName(QStringLiteral("startMonth"));
    // Qt emits activated for a choice made by the user, not for setCurrentIndex. LoadProduct and
    // OnAskStartMonth can therefore set the index without starting a re-plan through this
    // connection.
    connect(m_pStartMonth, &QComboBox::activated, this, [this](int) { OnStartMonthChanged(); });
    m_pStartMonth->show();
    LayoutChildren();
    m_pStartMonth->hide();
    LayoutChildren();
    SetArrowCursor();
    update();
}

void CAgendaViewMorvane::LayoutChildren()
{
    CProductBaseView::LayoutChildren();
    // On the back button's line, with room for its label after the visible
    // buttons there.
    if (m_pStartMonth && m_pBackButton) {
        int end = m_pBackButton->geometry().right();
        if (m_pGotoParent && !m_pGotoParent->isHidden())
            end = std::max(end, m_pGotoParent->geometry().right());
        // The 250 pixels hold the label that OnDraw paints: 200 wide, ending 5 before the box.
        // With end at 100 the box starts at 350 and the label covers 145 to 345.
        m_pStartMonth->setGeometry(end + 250, m_pBackButton->y(), 140, 25);
        // Its label is drawn by the view.
        GetForm()->update();
    }
}

void CAgendaViewMorvane::OnDraw(QPainter& painter)
{
    CProductBaseView::OnDraw(painter);
    // The label belongs to the combo box and goes with it when the product type does not allow
    // another start month.
    if (!m_pStartMonth || m_pStartMonth->isHidden())
        return;
    const QRect combo = m_pStartMonth->geometry();
    painter.setPen(ToQColor(m_crBodyText));
    painter.setFont(m_fontNormal);
    painter.drawText(QRect(combo.left() - 5 - 200, combo.top(), 200, combo.height()), Qt::AlignRight | Qt::AlignVCenter,
                     AppText("PRODUCTVIEW_LABEL_MONTHS"));
}

bool CAgendaViewMorvane::OnMessage(CMessageEvent& message)
{
    if (message.Message() == kMsgAskStartMonth) {
        OnAskStartMonth();
        return true;
    }
    return CProductBaseView::OnMessage(message);
}

// Groups the product type's spread definitions by their exact name; other names are ignored. The
// groups are sets because several definitions may carry one name, whereas FindAgendaDateDefs picks
// a single id of each kind for a theme.
CAgendaViewMorvane::DateDefSets CAgendaViewMorvane::SortDateDefs() const
{
    DateDefSets sets;
    for (const CProdDefSpread& s : m_ProductType.m_spreads) {
        const std::string& name = s.m_name.m_value;
        if (name == "week")
            sets.week.insert(s.m_id.m_value);
        else if (name == "monthweek1")
            sets.monthWeek1.insert(s.m_id.m_value);
        else if (name == "monthweek2")
            sets.monthWeek2.insert(s.m_id.m_value);
        else if (name == "year1")
            sets.year1.insert(s.m_id.m_value);
        else if (name == "year2")
            sets.year2.insert(s.m_id.m_value);
    }
    return sets;
}

bool CAgendaViewMorvane::IsWeekOrYearSpread(int spreadId) const
{
    const DateDefSets sets = SortDateDefs();
    return sets.week.count(spreadId) || sets.year1.count(spreadId) || sets.year2.count(spreadId);
}

bool CAgendaViewMorvane::SelectedMonth(int& year, int& month) const
{
    if (!m_pStartMonth || m_pStartMonth->currentIndex() < 0)
        return false;
    // LoadProduct packs year and month into the item's data: September 2026 is (2026 << 16) | 9 =
    // 132775945, and the shift and mask give back 2026 and 9. With no item selected the caller's
    // variables stay untouched.
    const int data = m_pStartMonth->currentData().toInt();
    year = data >> 16;
    month = data & 0xFFFF;
    return true;
}

void CAgendaViewMorvane::ApplyTheme(int themeId)
{
    if (themeId == m_nTheme)
        return;
    // The theme must be stored before the refill, because both the variant switch and the
    // background lookups read m_nTheme. Choosing the current theme again returns above and does
    // not mark the product as modified.
    m_nTheme = themeId;
    RefillDates(true, false);
    SetModifiedState(2);
}

void CAgendaViewMorvane::WriteStartMonth(CXmlNode& productNode)
{
    int year = 0, month = 0;
    // Without a selection today's year and month are written, so the saved product still has both
    // values.
    if (!SelectedMonth(year, month)) {
        const AgendaToday today = GetAgendaToday();
        year = today.year;
        month = today.month;
    }
    productNode.AddChildInt("year", year);
    productNode.AddChildInt("month", month);
}

bool CAgendaViewMorvane::CanApplyBackground(int backgroundId, int page)
{
    if (!CProductBaseView::CanApplyBackground(backgroundId, page))
        return false;
    CProdSpread* spread = GetSpread();
    if (!spread)
        return false;
    const int id = spread->GetSpreadDefId();
    // This can only narrow what the base class allows. On a monthweek1 spread page 1 is refused
    // and page 2 stays open, on monthweek2 it is the other way round, and week and year spreads
    // refuse both.
    const DateDefSets sets = SortDateDefs();
    // The dated halves and the year pages keep their date backgrounds.
    if (page == 1 && sets.monthWeek1.count(id))
        return false;
    if (page == 2 && sets.monthWeek2.count(id))
        return false;
    return !(sets.week.count(id) || sets.year1.count(id) || sets.year2.count(id));
}

// ---- Dates ----

void CAgendaViewMorvane::FillWeekSpread(std::string& weekKey, std::string& label, int side, int spreadDefId,
                                        IAgendaDateTarget& target)
{
    // Writes the texts and backgrounds of one week. side is 1 or 2 for the dated half of a
    // monthweek pair, and -1 for a whole week spread. label receives the list entry's caption,
    // which has the week on the outer side: for week 14 with title T, "<word> 14 - T" for side 1
    // and "T - <word> 14" for side 2.
    const std::string w = AppText("AGENDAVIEW_WEEK").toStdString();
    // The key has the year in its first four characters and the week in the next two. The min
    // keeps substr from throwing on a key shorter than four characters.
    const std::string nn = weekKey.substr(std::min<size_t>(4, weekKey.size()), 2);
    const std::string title = GetSpreadTitle(spreadDefId);
    char buf[512];
    if (side == 1 && !title.empty())
        std::snprintf(buf, sizeof buf, "%s %s - %s", w.c_str(), nn.c_str(), title.c_str());
    else if (side == 2 && !title.empty())
        std::snprintf(buf, sizeof buf, "%s - %s %s", title.c_str(), w.c_str(), nn.c_str());
    else
        std::snprintf(buf, sizeof buf, "%s %s", w.c_str(), nn.c_str());
    label = buf;

    const std::string year = weekKey.substr(0, 4);
    const std::string month = GetMonthName(KeyPart(MonthKeyOfWeek(weekKey)), false);
    const std::string week = std::to_string(KeyPart(weekKey));
    // The right page holds Friday to Sunday: at the turn of the year they
    // may lie in the next year, and its heading says so.
    const std::string friday = MonthKeyOfWeekDay(weekKey, 5);
    // Fills one page. For a week keyed to 2026 whose Friday lies in January 2027, page 2 gets 2027
    // and January while page 1 keeps the week's own year and month. The background is looked up by
    // the week key either way, with "-1" or "-2" added for the page.
    auto page = [&](int p, const char* suffix) {
        const bool nextYear = p == 2 && KeyYear(friday) != KeyYear(weekKey);
        target.SetText("year", nextYear ? friday.substr(0, 4) : year, p);
        target.SetText("month", nextYear ? GetMonthName(KeyPart(friday), false) : month, p);
        target.SetText("week", week, p);
        target.SetBackground(m_ProductType.FindBackgroundId(m_nTheme, weekKey + suffix), p);
    };
    if (side == 1 || side == -1)
        page(1, "-1");
    if (side == 2 || (side == -1 && m_ProductType.GetPagesPerSpread(nullptr) == 2))
        page(2, "-2");
    // A whole week spread uses its week up, so the caller's key moves on. For sides 1 and 2 the
    // key stays put, since both halves of a pair show the same week; the caller advances it.
    if (side == -1)
        NextWeekKey(weekKey);
}

void CAgendaViewMorvane::FillYearSpread(int year, std::string& label, IAgendaDateTarget& target)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d", year);
    label = buf;
    target.SetText("year", buf, 1);
    target.SetBackground(m_ProductType.FindBackgroundId(m_nTheme, buf), 1);
    // With two pages the spread covers two years: 2026 puts 2026 on page 1 and 2027 on page 2, and
    // the caption becomes "2026 - 2027".
    if (m_ProductType.GetPagesPerSpread(nullptr) == 2) {
        char next[16];
        std::snprintf(next, sizeof next, "%04d", year + 1);
        target.SetText("year", next, 2);
        target.SetBackground(m_ProductType.FindBackgroundId(m_nTheme, next), 2);
        std::snprintf(buf, sizeof buf, "%04d - %04d", year, year + 1);
        label = buf;
    }
}

bool CAgendaViewMorvane::CreateSpread(int& index, int predefSpreadId, int spreadDefId,
                                      const std::function<void(std::string&)>& dates)
{
    // Builds one spread in the shared m_State, lets dates write into it, and adds it to the list.
    // The order matters: dates needs the initialised state, and Clear may come only after the
    // entry has been inserted. If the definitions cannot be used, nothing is inserted and index
    // stays as it was.
    if (!m_State.InitFromDefinitions(&m_ProductType, &m_PredefProd, predefSpreadId, spreadDefId,
                                     CoverPicturesOf(m_CoverPhotos, m_InnerPhotos), m_InnerPhotos))
        return false;
    std::string label;
    if (dates)
        dates(label);
    else
        label = GetSpreadTitle(spreadDefId);
    InsertSpreadEntry(index, label, nullptr, "");
    m_State.Clear();
    return true;
}

void CAgendaViewMorvane::CreateWeekStep(int& index, const std::string& weekKey, bool pair, const AgendaDateDefs& defs)
{
    // Adds one step of the weekly part: two spreads for a pair, otherwise one. The target refers
    // to m_State, which CreateSpread fills anew before it calls each lambda.
    StateTarget target(m_State);
    if (pair) {
        CreateSpread(index, 0, defs.monthWeek1, [&](std::string& label) {
            std::string key = weekKey;
            FillWeekSpread(key, label, 1, defs.monthWeek1, target);
        });
        CreateSpread(index, 0, defs.monthWeek2, [&](std::string& label) {
            std::string key = weekKey;
            FillWeekSpread(key, label, 2, defs.monthWeek2, target);
        });
    } else {
        CreateSpread(index, 0, defs.week, [&](std::string& label) {
            // A copy, because FillWeekSpread advances the key it is given for a whole week. Moving
            // to the next week is left to the caller, which does so in the same way for pairs and
            // single weeks.
            std::string key = weekKey;
            FillWeekSpread(key, label, -1, defs.week, target);
        });
    }
}

// ---- Loading ----

void CAgendaViewMorvane::LoadProduct()
{
    // Loads a saved agenda or plans a new one. Both ways first fill the start month box, because
    // the dates are worked out from its selection. The calls to fail come before the worker is
    // paused, so those early returns leave nothing to resume.
    std::unique_ptr<CXmlNode> product;
    std::string error;
    const auto catalogue = Catalogue();
    auto fail = [&](const std::string& why) {
        product.reset();
        AskUser("PRODUCTVIEW_COULD_NOT_LOAD", "", 0);
        PostWindowMessage(this, viewmsg::kLoadFailed);
        Log(why.empty() ? std::string("Could not load the agenda.") : why);
    };
    if (!catalogue || !PrepareProduct(product, error)) {
        fail(error);
        return;
    }
    // A product folder in the settings means a saved product. Its start month is kept in the
    // members as well, because ReplanDateSpreads counts the existing weeks from it.
    const bool existing = !Setting("product_folder").empty();
    int storedYear = 0, storedMonth = 0;
    if (existing && product) {
        storedYear = std::atoi(product->GetChildText("year").c_str());
        storedMonth = std::atoi(product->GetChildText("month").c_str());
        m_nStartYear = storedYear;
        m_nStartMonth = storedMonth;
    } else if (m_nTheme == 0) {
        m_nTheme = AgendaTheme(*catalogue, m_PredefProd);
    }

    const std::deque<std::string> candidates = ListAgendaStartMonths(*catalogue, m_ProductType);
    if (candidates.empty() || !m_pStartMonth) {
        fail("Could not load the agenda: the product type has no dated backgrounds.");
        return;
    }
    m_pStartMonth->clear();
    for (const std::string& key : candidates) {
        char text[128];
        std::snprintf(text, sizeof text, "%s %04d", GetMonthName(KeyPart(key), true).c_str(), KeyYear(key));
        m_pStartMonth->addItem(QString::fromUtf8(text), (KeyYear(key) << 16) | KeyPart(key));
    }
    // For a new product the stored year and month passed here are both 0.
    m_pStartMonth->setCurrentIndex(
        ChooseAgendaStart(candidates, DefaultAgendaStart(m_ProductType, storedYear, storedMonth)));
    m_pStartMonth->setVisible(m_ProductType.m_allowVariableStartingMonth.m_value == 1);
    if (m_pSpreadList)
        m_pSpreadList->show();
    ShowWaitCursor();

    // The worker rests and the list is marked busy while entries are added; both are undone once
    // the list is complete.
    m_pWorker->Pause();
    m_bListBusy = true;
    if (existing) {
        int index = 0;
        for (const auto& child : product->Children()) {
            if (child->Name() != "spread")
                continue;
            // Saved thumbnails are found by the spread's position, so the first spread uses
            // thumb_0.jpg. The entry gets a clone of the node because product is still handed to
            // FinishLoading at the end.
            char thumb[32];
            std::snprintf(thumb, sizeof thumb, "thumb_%d.jpg", index);
            InsertSpreadEntry(index, "", child->Clone(),
                              (std::filesystem::path(m_strProductFolder) / thumb).string());
        }
        // A product saved without its start month starts where it is shown.
        if (m_nStartYear < 1 || m_nStartMonth < 1)
            SelectedMonth(m_nStartYear, m_nStartMonth);
        ReplanDateSpreads();
        m_bListBusy = true;
        RefillDates(false, false);
    } else {
        // The start month is asked before the planner is made: making it
        // takes a while, and dating it afresh afterwards would move what
        // was already placed.
        if (m_pStartMonth->count() >= 2 && m_ProductType.m_allowVariableStartingMonth.m_value == 1) {
            // The dialog runs its own event loop, during which this view may be deleted. The
            // guarded pointer then turns null, and the method must leave without touching a
            // member.
            const QPointer<CAgendaViewMorvane> self(this);
            QStringList months;
            for (int i = 0; i < m_pStartMonth->count(); ++i)
                months << m_pStartMonth->itemText(i);
            int selected = m_pStartMonth->currentIndex();
            const bool chosen = RunStartMonthDialog(months, selected);
            if (!self)
                return;
            if (chosen && selected >= 0 && selected < m_pStartMonth->count()) {
                // Remembered until loading is finished, when the planner is marked as modified;
                // setting it here would be too early, as FinishLoading is still to come.
                if (selected != m_pStartMonth->currentIndex())
                    m_bMonthChosen = true;
                m_pStartMonth->setCurrentIndex(selected);
            }
            ShowWaitCursor();
        }
        m_CoverPhotos.clear();
        m_InnerPhotos.clear();
        if (g_autoFillNewProduct)
            if (IPhotoListAccess* photos = GetPhotoList()) {
                photos->CollectFileNames(m_CoverPhotos, 1, -1);
                photos->CollectFileNames(m_InnerPhotos, 0, -1);
            }
        SelectedMonth(m_nStartYear, m_nStartMonth);
        const AgendaDateDefs defs = FindAgendaDateDefs(m_ProductType, m_nTheme);
        const std::string start = MakeKey(m_nStartYear, m_nStartMonth);
        const int pagesPerSpread = m_ProductType.GetPagesPerSpread(nullptr);
        int index = 0;
        StateTarget target(m_State);
        // The bar climbs spread by spread while the planner is made: the
        // loop holds the event loop, so the bar is painted at once each
        // time it has grown by a step of one per cent.
        const int weeks = std::max(0, m_ProductType.m_maxPages.m_value);
        // The total is one for each predefined spread plus one for each week step, matching the
        // two places that call advance. With 10 predefined spreads and 60 weeks the maximum is 70.
        SetProgress(static_cast<int>(m_PredefProd.m_spreads.size()) + weeks, 0);
        int painted = m_pProgress ? m_pProgress->value() : 0;
        const auto advance = [&] {
            AddProgress(1);
            // Below a maximum of 100 the integer division gives 0, so the bar is repainted at each
            // step; at 250 it is repainted after every 2.
            if (m_pProgress && m_pProgress->value() - painted >= m_pProgress->maximum() / 100) {
                m_pProgress->repaint();
                painted = m_pProgress->value();
            }
        };
        for (const CProdDefPredefSpread& s : m_PredefProd.m_spreads) {
            const int id = s.m_spreadId.m_value;
            advance();
            if (id == kAgendaWeeklyPart) {
                if (!defs.week)
                    continue;
                // previous starts empty, so the first step differs from it and becomes a pair if
                // both halves are defined.
                std::string monthKey = start, previous, week = WeekKeyOfMonth(start);
                int pairs = 0;
                for (int step = 0; step < m_ProductType.m_maxPages.m_value; ++step) {
                    // A month opens with a pair and goes on with single weeks. Starting at 202609,
                    // step 0 is a pair and sets previous to 202609, step 1 finds the same month
                    // and is a single week, and the first later step whose week belongs to 202610
                    // is a pair again. After 12 pairs the remaining steps are single weeks.
                    // ReplanDateSpreads repeats this rule and must be changed along with it.
                    const bool pair = monthKey != previous && defs.monthWeek1 && defs.monthWeek2 && pairs < 12;
                    advance();
                    CreateWeekStep(index, week, pair, defs);
                    NextWeekKey(week);
                    if (pair) {
                        previous = monthKey;
                        ++pairs;
                    } else {
                        // The month is looked up only after a single week, so two pairs cannot
                        // follow each other directly.
                        monthKey = MonthKeyOfWeek(week);
                    }
                }
            } else if (id == kAgendaYear1 || id == kAgendaYear2) {
                const int def = id == kAgendaYear1 ? defs.year1 : defs.year2;
                if (!def)
                    continue;
                // The second year spread continues where the first one ends: with two pages per
                // spread and a 2026 start, the first shows 2026 and 2027 and the second starts at
                // 2028.
                const int year = m_nStartYear + (id == kAgendaYear2 ? pagesPerSpread : 0);
                CreateSpread(index, 0, def, [&](std::string& label) { FillYearSpread(year, label, target); });
            } else {
                CreateSpread(index, s.m_id.m_value, id, nullptr);
            }
        }
    }
    m_bListBusy = false;
    // The chosen photos a new planner has no frame for are named, as every
    // product names them.
    const bool leftOver = !existing && SelectLeftOverPhotos();

    // The first spread into the editor.
    if (CProdSpread* spread = GetSpread(); spread && GetSpreadCount() > 0) {
        spread->SetNotificationSwitch(1);
        ShowFirstSpread(*spread, GetSpreadNode(0));
    }
    m_pWorker->Resume();
    FinishLoading(product);
    // A month the customer chose is a change of the new planner.
    if (m_bMonthChosen && GetModifiedState() == 1)
        SetModifiedState(2);
    m_bMonthChosen = false;
    // Posted instead of called, so it is handled after loading has returned to the event loop.
    if (leftOver)
        PostWindowMessage(this, viewmsg::kAutoFill, 1, 0);
}

// ---- Rewriting the dates ----

void CAgendaViewMorvane::RefillDates(bool switchVariants, bool onlyYears)
{
    // Walks the list in order and writes the dates again from the selected start month. With
    // switchVariants it also changes each spread to the current theme's variant; with onlyYears it
    // touches just the year spreads. Without a selected month or an editor spread nothing changes.
    int year = 0, month = 0;
    CProdSpread* spread = GetSpread();
    if (!SelectedMonth(year, month) || !spread)
        return;
    m_bRefilling = true;
    ShowWaitCursor();
    const DateDefSets sets = SortDateDefs();
    const bool anyMonthWeek2 = !sets.monthWeek2.empty();
    // One key runs through the whole list, so a spread's week follows from how many steps stand
    // before it and not from anything stored in the spread.
    std::string week = WeekKeyOfMonth(MakeKey(year, month));
    const int remembered = m_nCurrentSpread;
    const int pagesPerSpread = m_ProductType.GetPagesPerSpread(nullptr);
    RefreshCurrentSpread();
    for (int i = 0; i < GetSpreadCount(); ++i) {
        CXmlNode* node = GetSpreadNode(i);
        if (!node)
            continue;
        int id = GetSpreadId(node);
        const bool isYear = sets.year1.count(id) || sets.year2.count(id);
        if (onlyYears && !isYear)
            continue;
        std::string label;
        if (switchVariants) {
            // Switching needs the editor: load the entry into it.
            if (i != m_nCurrentSpread)
                SelectSpread(i);
            EditorTarget editor(*spread);
            // Switches the loaded spread to the theme's variant. A monthweek spread has one
            // undated page whose background may be the customer's choice, so it is read before the
            // switch and put back after it. Zero means there is no such page. The id is read again
            // because the switch may change it.
            auto switchKeeping = [&](int undatedPage) {
                const int kept = undatedPage ? spread->GetPageBackgroundId(undatedPage) : 0;
                spread->SwitchSpreadDefVariant(m_nTheme);
                if (undatedPage)
                    spread->SetPageBackground(kept, undatedPage, 0, 0);
                id = spread->GetSpreadDefId();
            };
            if (sets.week.count(id)) {
                switchKeeping(0);
                FillWeekSpread(week, label, -1, id, editor);
            } else if (sets.monthWeek1.count(id)) {
                switchKeeping(2);
                std::string key = week;
                FillWeekSpread(key, label, 1, id, editor);
                // Normally the second half of the pair moves the week on. A product type without
                // any monthweek2 definition has no second half, so the first one must do it.
                if (!anyMonthWeek2)
                    NextWeekKey(week);
            } else if (sets.monthWeek2.count(id)) {
                switchKeeping(1);
                std::string key = week;
                FillWeekSpread(key, label, 2, id, editor);
                NextWeekKey(week);
            } else if (sets.year1.count(id)) {
                switchKeeping(0);
                FillYearSpread(year, label, editor);
            } else if (sets.year2.count(id)) {
                switchKeeping(0);
                FillYearSpread(year + pagesPerSpread, label, editor);
            } else {
                label = GetSpreadTitle(id);
            }
            RefreshCurrentSpread();
        } else {
            // Without a switch the node is written directly; the worker
            // redraws its thumbnail.
            m_pWorker->RemoveJob(node);
            m_State.LoadFromXml(&m_ProductType, &m_PredefProd, node);
            StateTarget target(m_State);
            if (sets.week.count(id)) {
                FillWeekSpread(week, label, -1, id, target);
            } else if (sets.monthWeek1.count(id)) {
                std::string key = week;
                FillWeekSpread(key, label, 1, id, target);
                if (!anyMonthWeek2)
                    NextWeekKey(week);
            } else if (sets.monthWeek2.count(id)) {
                std::string key = week;
                FillWeekSpread(key, label, 2, id, target);
                NextWeekKey(week);
            } else if (sets.year1.count(id)) {
                FillYearSpread(year, label, target);
            } else if (sets.year2.count(id)) {
                FillYearSpread(year + pagesPerSpread, label, target);
            } else {
                label = GetSpreadTitle(id);
            }
            m_State.RebuildNode();
            m_State.Clear();
            if (i == m_nCurrentSpread) {
                // The editor's notifications are off while it reloads and then go back to their
                // earlier setting, which need not have been on.
                const int notify = spread->GetNotificationSwitch();
                spread->SetNotificationSwitch(0);
                spread->LoadFromXml(m_strProductFolder, node);
                spread->SetNotificationSwitch(notify);
                RefreshCurrentSpread();
            } else {
                m_pWorker->AddJob(node, false);
            }
        }
        m_pSpreadList->SetItemText(i, label);
    }
    update();
    m_bRefilling = false;
    // Switching variants selects one entry after another, so the customer's entry is selected
    // again. Its index still fits, as the refill neither adds nor removes entries.
    if (remembered >= 0)
        SelectSpread(remembered);
    m_pWorker->Resume();
    SetArrowCursor();
}

// ---- Re-planning ----

void CAgendaViewMorvane::RemoveSpreadAt(int index)
{
    // Removes one entry together with its node. The following entries move down by one, so a
    // caller that removes several in a row passes the same index again.
    CXmlNode* node = GetSpreadNode(index);
    if (!node)
        return;
    // The removed spread's photos go to the spreads made after it.
    m_State.LoadFromXml(&m_ProductType, &m_PredefProd, node);
    m_State.CollectPhotoFiles(m_CoverPhotos, m_InnerPhotos);
    m_State.Clear();
    // The worker has to give up the node before it is deleted, or it would be left with a dangling
    // pointer. The item's data is cleared for the same reason before the item goes.
    m_pWorker->RemoveJob(node);
    delete node;
    m_pSpreadList->SetItemData(index, 0);
    m_pSpreadList->DeleteItem(index);
    if (m_nCurrentSpread == index)
        m_nCurrentSpread = -1;
    else if (m_nCurrentSpread > index)
        --m_nCurrentSpread;
}

void CAgendaViewMorvane::ReplanDateSpreads()
{
    // Changes the weekly part to match the selected start month while keeping the spreads of weeks
    // that are in both plans, along with what was placed on them. The two photo lists serve as a
    // pool: RemoveSpreadAt fills them and CreateSpread draws on them, so they must start empty.
    m_CoverPhotos.clear();
    m_InnerPhotos.clear();
    int year = 0, month = 0;
    if (!SelectedMonth(year, month))
        return;
    ShowWaitCursor();
    // LoadProduct calls this with the list already busy. The flag is put back to its earlier value
    // at the end, so the caller's state survives.
    const bool loading = m_bListBusy;
    m_pWorker->Pause();
    if (!loading)
        RefreshCurrentSpread();
    // The editor is loaded anew at the end; no entry is current meanwhile.
    m_nCurrentSpread = -1;
    m_bListBusy = true;

    const DateDefSets sets = SortDateDefs();
    const AgendaDateDefs defs = FindAgendaDateDefs(m_ProductType, m_nTheme);
    auto isDate = [&](int i) {
        const CXmlNode* node = GetSpreadNode(i);
        const int id = node ? GetSpreadId(node) : 0;
        return sets.week.count(id) || sets.monthWeek1.count(id) || sets.monthWeek2.count(id);
    };
    // The weekly part is the first unbroken run of week and monthweek spreads. Spreads before and
    // after it are left alone.
    int begin = -1;
    for (int i = 0; i < GetSpreadCount(); ++i)
        if (isDate(i)) {
            begin = i;
            break;
        }
    if (begin >= 0) {
        // The steps there are: a week spread, or a monthweek pair (a lone
        // monthweek spread counts as a step of its own).
        struct Step {
            std::string week;
            bool pair = false;
            int entries = 1;
        };
        std::vector<Step> existing;
        // Spreads do not say which week they are, so the old weeks are counted from the start
        // month of the last plan. If none is known, the selected month stands in.
        const std::string oldStart =
            m_nStartYear >= 1 && m_nStartMonth >= 1 ? MakeKey(m_nStartYear, m_nStartMonth) : MakeKey(year, month);
        std::string week = WeekKeyOfMonth(oldStart);
        int end = begin;
        while (end < GetSpreadCount() && isDate(end)) {
            const int id = GetSpreadId(GetSpreadNode(end));
            Step step;
            step.week = week;
            if (sets.monthWeek1.count(id) && end + 1 < GetSpreadCount() &&
                sets.monthWeek2.count(GetSpreadId(GetSpreadNode(end + 1)))) {
                step.pair = true;
                step.entries = 2;
            } else if (sets.monthWeek1.count(id) || sets.monthWeek2.count(id)) {
                // A lone half is recorded as a pair with one entry. No wanted step has that shape,
                // so it is removed below and its week is made again in full.
                step.pair = true;
            }
            existing.push_back(step);
            end += step.entries;
            NextWeekKey(week);
        }

        // The plan from the new start, as a fresh agenda would have it.
        std::vector<Step> wanted;
        {
            // Runs the same month and pair rule as LoadProduct, but only records the steps. The
            // two loops must agree, or a new planner and a re-planned one would be laid out
            // differently.
            std::string monthKey = MakeKey(year, month), previous;
            std::string w = WeekKeyOfMonth(monthKey);
            int pairs = 0;
            for (int i = 0; i < m_ProductType.m_maxPages.m_value; ++i) {
                Step step;
                step.week = w;
                step.pair = monthKey != previous && defs.monthWeek1 && defs.monthWeek2 && pairs < 12;
                step.entries = step.pair ? 2 : 1;
                wanted.push_back(step);
                NextWeekKey(w);
                if (step.pair) {
                    previous = monthKey;
                    ++pairs;
                } else {
                    monthKey = MonthKeyOfWeek(w);
                }
            }
        }
        // Week and shape must both match. A week that was a single spread and now opens a month as
        // a pair is removed and made afresh.
        auto keeps = [&wanted](const Step& s) {
            return std::any_of(wanted.begin(), wanted.end(), [&s](const Step& w) {
                return w.week == s.week && w.pair == s.pair && w.entries == s.entries;
            });
        };

        // First every spread that goes, so its photos reach the new ones.
        std::vector<Step> kept;
        int at = begin;
        for (const Step& s : existing) {
            if (keeps(s)) {
                kept.push_back(s);
                at += s.entries;
            } else {
                // The index stays the same because the next entry slides into the place of the
                // removed one.
                for (int k = 0; k < s.entries; ++k)
                    RemoveSpreadAt(at);
            }
        }
        // Then the new steps around the kept ones, in calendar order.
        at = begin;
        size_t next = 0;
        for (const Step& s : wanted) {
            // Both lists run in calendar order and kept holds only weeks found in wanted, so a
            // single pass merges them. Moving the start from September to October drops the
            // September weeks, steps over the kept ones and adds the missing weeks at the end.
            if (next < kept.size() && kept[next].week == s.week) {
                at += kept[next].entries;
                ++next;
                continue;
            }
            CreateWeekStep(at, s.week, s.pair && defs.monthWeek1 && defs.monthWeek2, defs);
        }
    }
    // From here on the list follows this month, and the next re-plan counts its existing weeks
    // from it.
    m_nStartYear = year;
    m_nStartMonth = month;
    m_CoverPhotos.clear();
    m_InnerPhotos.clear();
    m_bListBusy = loading;

    // The editor shows entry 0 and is its entry's spread.
    if (CProdSpread* spread = GetSpread(); spread && GetSpreadCount() > 0) {
        CXmlNode* first = GetSpreadNode(0);
        // Entry 0 is now drawn by the editor, so a waiting thumbnail job for it is not needed.
        m_pWorker->RemoveJob(first);
        const int notify = spread->GetNotificationSwitch();
        spread->SetNotificationSwitch(0);
        spread->LoadFromXml(m_strProductFolder, first);
        spread->SetNotificationSwitch(notify);
        m_nCurrentSpread = 0;
        m_pSpreadList->SelectItem(0);
        OnSpreadChanged();
    }
    // New spreads wait for their thumbnails on a running worker.
    m_pWorker->Resume();
    SetArrowCursor();
}

void CAgendaViewMorvane::OnStartMonthChanged()
{
    // Re-planning comes first, since it settles which spreads exist. Kept weeks already carry the
    // right dates and new ones are dated as they are made, so the refill only has to rewrite the
    // year spreads.
    ReplanDateSpreads();
    RefillDates(false, true);
    SetModifiedState(2);
}

bool CAgendaViewMorvane::RunStartMonthDialog(const QStringList& months, int& selected)
{
    CDlgAskStartMonth dialog(this);
    dialog.m_Months = months;
    dialog.m_nSelected = selected;
    // Anything but the accepted result leaves selected as it was, so a cancelled dialog changes
    // nothing for the caller.
    if (dialog.exec() != 1)
        return false;
    selected = dialog.m_nSelected;
    return true;
}

void CAgendaViewMorvane::OnAskStartMonth()
{
    if (!m_pStartMonth)
        return;
    QStringList months;
    for (int i = 0; i < m_pStartMonth->count(); ++i)
        months << m_pStartMonth->itemText(i);
    int selected = m_pStartMonth->currentIndex();
    // Stops when the dialog is cancelled, the month is the same or nothing is selected, so the
    // planner is neither rebuilt nor marked as modified.
    if (!RunStartMonthDialog(months, selected) || selected == m_pStartMonth->currentIndex() || selected < 0)
        return;
    update();
    m_pStartMonth->setCurrentIndex(selected);
    // Called directly because setCurrentIndex does not emit activated; these are the same steps,
    // in the same order, as in OnStartMonthChanged.
    ReplanDateSpreads();
    RefillDates(false, true);
    SetModifiedState(2);
}

// ---- Ordering ----

int CAgendaViewMorvane::CheckBeforeOrder(int silent)
{
    return CheckEmptyFramesAndQuality(silent);
}

} // namespace fw
