// Week arithmetic on std::chrono civil dates: the weekday and the day of the
// year come from the date itself, never from a local-time conversion, so the
// answers cannot move with the time zone or daylight saving.

#include "productviews/calendarweeks.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace fw {

namespace {

using namespace std::chrono;

// Monday 1 ... Sunday 7.
int IsoWeekday(const year_month_day& date)
{
    return static_cast<int>(weekday(sys_days(date)).iso_encoding());
}

int DayOfYear(const year_month_day& date)
{
    return static_cast<int>((sys_days(date) - sys_days(date.year() / January / 1)).count()) + 1;
}

int Digits(const std::string& text, size_t from, size_t count)
{
    // A plain decimal conversion: leading digits count, anything else stops.
    int value = 0;
    for (size_t i = from; i < from + count && i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

int IsoWeek(const year_month_day& date)
{
    const int d = DayOfYear(date);
    const int j = IsoWeekday(date.year() / January / 1);
    const int e = IsoWeekday(date.year() / December / 31);
    const bool has53 = j == 4 || e == 4;
    int w = static_cast<int>(std::ceil(static_cast<double>(d - (8 - j)) * (1.0 / 7.0)));
    if (8 - j >= 4)
        ++w;
    if (w > 52 && !has53)
        return 1;
    if (w == 0)
        return IsoWeek(year_month_day(date.year() - years(1), December, day(31)));
    return w;
}

} // namespace

std::string MakeKey(int yearValue, int second)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d", yearValue, second);
    return buf;
}

int KeyYear(const std::string& key) { return Digits(key, 0, 4); }
int KeyPart(const std::string& key) { return Digits(key, 4, 2); }

int IsoWeekOfYear(int y, int m, int d)
{
    return IsoWeek(year_month_day(year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))));
}

std::string WeekKeyOfMonth(const std::string& monthKey)
{
    int y = KeyYear(monthKey);
    const int m = KeyPart(monthKey);
    const int w = IsoWeekOfYear(y, m, 1);
    if (m == 1 && w > 50)
        --y;
    else if (m == 12 && w < 10)
        ++y;
    return MakeKey(y, w);
}

std::string MonthKeyOfWeek(const std::string& weekKey)
{
    const int y = KeyYear(weekKey);
    int m = 12;
    for (; m > 1; --m)
        if (WeekKeyOfMonth(MakeKey(y, m)) <= weekKey)
            break;
    return MakeKey(y, m);
}

std::string MonthKeyOfWeekDay(const std::string& weekKey, int isoWeekday)
{
    // Week 1 holds 4 January.
    const year_month_day fourth(year(KeyYear(weekKey)), January, day(4));
    const sys_days monday = sys_days(fourth) - days(IsoWeekday(fourth) - 1);
    const year_month_day date(monday + days(7 * (KeyPart(weekKey) - 1) + (isoWeekday - 1)));
    return MakeKey(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())));
}

void NextMonthKey(std::string& monthKey)
{
    int y = KeyYear(monthKey);
    int m = KeyPart(monthKey) + 1;
    if (m > 12) {
        m = 1;
        ++y;
    }
    monthKey = MakeKey(y, m);
}

void NextWeekKey(std::string& weekKey)
{
    const int y = KeyYear(weekKey);
    const int w = KeyPart(weekKey);
    if (w == 53 || (w == 52 && IsoWeekOfYear(y, 12, 31) != 53))
        weekKey = MakeKey(y + 1, 1);
    else
        weekKey = MakeKey(y, w + 1);
}

void PrevWeekKey(std::string& weekKey)
{
    const int y = KeyYear(weekKey);
    const int w = KeyPart(weekKey);
    if (w == 1)
        weekKey = MakeKey(y - 1, IsoWeekOfYear(y - 1, 12, 31) == 53 ? 53 : 52);
    else
        weekKey = MakeKey(y, w - 1);
}

} // namespace fw
