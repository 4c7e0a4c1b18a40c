#pragma once
// The designer of agendas: the spreads follow the calendar from a start
// month the customer picks. The weekly part is planned anew whenever the
// start month changes, and the dates (year, month name, week) and the dated
// page backgrounds are written into the spreads.

#include "productviews/newproduct.h"
#include "productviews/productbaseview.h"

#include <QStringList>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

class QComboBox;

namespace fw {

inline constexpr uint32_t kMsgAskStartMonth = 0x626;

// Where the dates are written: a spread being built or the live editor.
class IAgendaDateTarget {
public:
    virtual ~IAgendaDateTarget() = default;
    virtual void SetText(const std::string& name, const std::string& text, int page) = 0;
    virtual void SetBackground(int backgroundId, int page) = 0;
};

class CAgendaViewMorvane : public CProductBaseView {
    Q_OBJECT

public:
    Q_INVOKABLE explicit CAgendaViewMorvane(QWidget* parent = nullptr);

    void OnInitialUpdate() override;
    int GetViewKind() override { return 31; }
    void ApplyTheme(int themeId) override;
    void WriteStartMonth(CXmlNode& productNode) override;
    void LoadProduct() override;
    int CheckBeforeOrder(int silent) override;
    // Every page the lab prints but the cover, as the page labels count them.
    int GetOrderPageCount() override { return std::max(0, CountPages() - CountCoverPages()); }
    bool CanApplyBackground(int backgroundId, int page) override;

    void FillWeekSpread(std::string& weekKey, std::string& label, int side, int spreadDefId,
                        IAgendaDateTarget& target);
    void FillYearSpread(int year, std::string& label, IAgendaDateTarget& target);
    void RefillDates(bool switchVariants, bool onlyYears);
    void ReplanDateSpreads();
    void RemoveSpreadAt(int index);
    bool IsWeekOrYearSpread(int spreadId) const;

    void OnStartMonthChanged();
    void OnAskStartMonth();

    int GetStartYear() const { return m_nStartYear; }
    int GetStartMonth() const { return m_nStartMonth; }
    QComboBox* GetStartMonthCombo() const { return m_pStartMonth; }

protected:
    bool OnMessage(CMessageEvent& message) override;
    void LayoutChildren() override;
    void OnDraw(QPainter& painter) override;
    // The start-month dialog, filled; true with the chosen index after OK.
    virtual bool RunStartMonthDialog(const QStringList& months, int& selected);

private:
    // The definitions of the five kinds, any theme.
    struct DateDefSets {
        std::set<int> week, monthWeek1, monthWeek2, year1, year2;
    };
    DateDefSets SortDateDefs() const;
    bool SelectedMonth(int& year, int& month) const;
    // Builds a spread of that definition (or predefined spread) in the edit
    // state with the view's photo sets and inserts it at index (advanced).
    bool CreateSpread(int& index, int predefSpreadId, int spreadDefId, const std::function<void(std::string&)>& dates);
    // Inserts the spreads of one weekly step at index: a pair or a week.
    void CreateWeekStep(int& index, const std::string& weekKey, bool pair, const AgendaDateDefs& defs);

    int m_nStartYear = -1;
    int m_nStartMonth = -1;
    QComboBox* m_pStartMonth = nullptr;
    bool m_bRefilling = false;
    bool m_bListBusy = false;
    bool m_bMonthChosen = false;   // the new planner's start month, chosen before it was made
};

} // namespace fw
