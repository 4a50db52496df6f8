/*
 * Turns readings of an injected time source, or of the host's local time when none is given, into
 * DOS date and time strings. The time of day passes through unchanged, while the date is shifted
 * by a stored day offset that SetDate computes and Now applies. DateText builds on Now, but
 * TimeText reads the source directly.
 */
#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "text/run_error.h"

namespace brenvix {
namespace chr = std::chrono;

namespace {

chr::sys_days DayOf(const LocalTime& time) {
  return chr::sys_days(chr::year(time.year) / chr::month(static_cast<unsigned>(time.month)) /
                       chr::day(static_cast<unsigned>(time.day)));
}

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// The caller must have checked that the range lies inside the text; SetDate does so by testing the
// size first.
bool ReadDigits(const Text& text, std::size_t from, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool IsDateDash(char c) { return c == '-' || c == '/'; }

}  // namespace

LocalTime HostLocalTimeAt(std::time_t seconds) {
  static std::mutex localtimeMutex;  // std::localtime shares one result buffer
  LocalTime time;
  // Held until the fields are copied out, since another call would overwrite the shared buffer. If
  // the conversion fails, the default LocalTime is returned.
  std::lock_guard lock(localtimeMutex);
  if (const std::tm* parts = std::localtime(&seconds)) {
    time.year = parts->tm_year + 1900;
    time.month = parts->tm_mon + 1;
    time.day = parts->tm_mday;
    time.hour = parts->tm_hour;
    time.minute = parts->tm_min;
    time.second = parts->tm_sec > 59 ? 59 : parts->tm_sec;  // a leap second reads as :59
  }
  return time;
}

LocalTime HostLocalTime() {
  auto now = chr::system_clock::now();
  std::time_t seconds = chr::system_clock::to_time_t(now);
  LocalTime time = HostLocalTimeAt(seconds);
  auto sinceSecond =
      chr::duration_cast<chr::milliseconds>(now - chr::system_clock::from_time_t(seconds));
  // The fraction comes from the same reading as the seconds, so the two cannot disagree: 678 ms
  // gives 67. Outside this range, as when to_time_t rounds up, hundredths keeps its default.
  if (sinceSecond.count() >= 0 && sinceSecond.count() < 1000) {
    time.hundredths = static_cast<int>(sinceSecond.count() / 10);
  }
  return time;
}

PcClock::PcClock(TimeSource source) : source_(source ? std::move(source) : HostLocalTime) {}

Text PcClock::TimeText() const {
  LocalTime now = source_();
  // The hour is not wrapped: 23:59:59.50 gives second 60, minute 60, hour 24. The date does not
  // move with this rounding.
  int second = now.second + (now.hundredths >= 50 ? 1 : 0);
  int minute = now.minute + second / 60;
  int hour = now.hour + minute / 60;
  return TwoDigits(hour) + ":" + TwoDigits(minute % 60) + ":" + TwoDigits(second % 60);
}

LocalTime PcClock::Now() const {
  LocalTime now = source_();
  // Adding on a day count carries across months and years: 12-31 plus 1 is 01-01 of the next year.
  chr::year_month_day date(DayOf(now) + chr::days(dayOffset_));
  now.year = static_cast<int>(date.year());
  now.month = static_cast<int>(static_cast<unsigned>(date.month()));
  now.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return now;
}

Text PcClock::DateText() const {
  LocalTime now = Now();
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month, now.day, now.year);
  return text;
}

void PcClock::SetDate(const Text& date) {
  int month = 0, day = 0, year = 0;
  bool wellFormed = date.size() == 10 && IsDateDash(date[2]) && IsDateDash(date[5]) &&
                    ReadDigits(date, 0, 2, month) && ReadDigits(date, 3, 2, day) &&
                    ReadDigits(date, 6, 4, year);
  if (!wellFormed || year < 1980 || year > 2099) throw RunError(error_text::kIllegalFunctionCall);
  chr::year_month_day wanted(chr::year(year), chr::month(static_cast<unsigned>(month)),
                             chr::day(static_cast<unsigned>(day)));
  // Rejects days the month lacks, such as 02-30. Both throws come before the offset is touched, so
  // a refused date leaves the old one in force.
  if (!wanted.ok()) throw RunError(error_text::kIllegalFunctionCall);
  // Measured from the source's date, not from Now, so a second call replaces the first offset.
  // With the host at 03-10-2024, "03-01-2024" stores -9.
  dayOffset_ = static_cast<int>((chr::sys_days(wanted) - DayOf(source_())).count());
}

}  // namespace brenvix
