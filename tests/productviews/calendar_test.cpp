// Week keys of the agenda: the documented dates, and every day from 1970 to
// 2100 against the Thursday rule, with the process in UTC and in a zone that
// keeps daylight saving (the answers must not depend on either).

#include "productviews/calendarweeks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace fw;

namespace {

// ISO week by its definition: the week of the date's Thursday, counted in
// that Thursday's year.
std::pair<int, int> ThursdayRule(std::chrono::sys_days date)
{
    using namespace std::chrono;
    const int wd = static_cast<int>(weekday(date).iso_encoding());
    const sys_days thursday = date + days(4 - wd);
    const year_month_day t(thursday);
    const int doy = static_cast<int>((thursday - sys_days(t.year() / January / 1)).count());
    return {static_cast<int>(t.year()), doy / 7 + 1};
}

class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

} // namespace

TEST(CalendarWeeks, DocumentedDates)
{
    EXPECT_EQ(IsoWeekOfYear(2010, 1, 1), 53);
    EXPECT_EQ(IsoWeekOfYear(2010, 1, 4), 1);
    EXPECT_EQ(IsoWeekOfYear(2008, 12, 29), 1);
    EXPECT_EQ(WeekKeyOfMonth("200812"), "200849");
    EXPECT_EQ(WeekKeyOfMonth("200901"), "200901");
    EXPECT_EQ(WeekKeyOfMonth("201001"), "200953");
    EXPECT_EQ(MonthKeyOfWeek("200953"), "200912");
    EXPECT_EQ(MonthKeyOfWeek("201005"), "201002");
    // Only months of the key's own year are tried.
    EXPECT_EQ(MonthKeyOfWeek("200901"), "200901");
    // The days of a week, across the turn of the year both ways.
    struct Day {
        const char* week;
        int weekday;
        const char* month;
    };
    for (const Day& d : {Day{"200953", 4, "200912"}, Day{"200953", 5, "201001"}, Day{"202653", 7, "202701"},
                         Day{"200901", 1, "200812"}, Day{"200901", 5, "200901"}, Day{"201005", 1, "201002"}}) {
        EXPECT_EQ(MonthKeyOfWeekDay(d.week, d.weekday), d.month) << d.week << " " << d.weekday;
    }

    struct Step {
        const char* from;
        const char* next;
    };
    for (const Step& s : {Step{"201552", "201553"}, Step{"201553", "201601"}, Step{"201652", "201701"},
                          Step{"202052", "202053"}, Step{"201010", "201011"}}) {
        std::string key = s.from;
        NextWeekKey(key);
        EXPECT_EQ(key, s.next) << s.from;
        PrevWeekKey(key);
        EXPECT_EQ(key, s.from) << s.next;
    }
    std::string key = "201601";
    PrevWeekKey(key);
    EXPECT_EQ(key, "201553");
    key = "201701";
    PrevWeekKey(key);
    EXPECT_EQ(key, "201652");
    key = "200912";
    NextMonthKey(key);
    EXPECT_EQ(key, "201001");
    key = "201003";
    NextMonthKey(key);
    EXPECT_EQ(key, "201004");
}

TEST(CalendarWeeks, EveryDayFollowsTheThursdayRuleInAnyZone)
{
    using namespace std::chrono;
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        ZoneGuard guard(zone);
        int failures = 0;
        for (sys_days d = sys_days(1970y / January / 1); d <= sys_days(2100y / December / 31) && failures < 5;
             d += days(1)) {
            const year_month_day ymd(d);
            const auto [isoYear, week] = ThursdayRule(d);
            const int got = IsoWeekOfYear(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                                          static_cast<int>(unsigned(ymd.day())));
            if (got != week) {
                ++failures;
                ADD_FAILURE() << zone << " " << static_cast<int>(ymd.year()) << "-" << unsigned(ymd.month()) << "-"
                              << unsigned(ymd.day()) << ": " << got << " instead of " << week;
            }
            // Walking the week keys meets every week exactly once.
            if (ymd.day() == day(1)) {
                const std::string monthKey = MakeKey(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())));
                EXPECT_EQ(WeekKeyOfMonth(monthKey), MakeKey(isoYear, week)) << monthKey;
            }
            if (weekday(d) == Monday) {
                std::string key = MakeKey(isoYear, week);
                NextWeekKey(key);
                const auto [ny, nw] = ThursdayRule(d + days(7));
                if (key != MakeKey(ny, nw)) {
                    ++failures;
                    ADD_FAILURE() << "after " << MakeKey(isoYear, week) << " came " << key;
                }
                PrevWeekKey(key);
                EXPECT_EQ(key, MakeKey(isoYear, week));
            }
        }
        EXPECT_EQ(failures, 0) << zone;
    }
}
