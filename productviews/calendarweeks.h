#pragma once
// Month keys ("YYYYMM") and ISO week keys ("YYYYWW") of the agenda. Both are
// zero-padded, so comparing them as byte strings orders them in time. Dates
// are plain calendar dates: no time zone and no clock are involved.

#include <string>

namespace fw {

// ISO 8601 week number (1..53) of a calendar date.
int IsoWeekOfYear(int year, int month, int day);
// The week key of the week that holds day 1 of the month.
std::string WeekKeyOfMonth(const std::string& monthKey);
// The last month of the key's year whose first week is not after the key.
std::string MonthKeyOfWeek(const std::string& weekKey);
// The month key of a day of the week (Monday 1 ... Sunday 7).
std::string MonthKeyOfWeekDay(const std::string& weekKey, int isoWeekday);
void NextMonthKey(std::string& monthKey);
void NextWeekKey(std::string& weekKey);
void PrevWeekKey(std::string& weekKey);

// "%04d%02d" of the two numbers.
std::string MakeKey(int year, int second);
// The year (characters 0..3) and month or week (4..5); non-digits give 0.
int KeyYear(const std::string& key);
int KeyPart(const std::string& key);

} // namespace fw
