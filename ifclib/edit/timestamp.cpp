/*
 * Formats a count of seconds as calendar text: the count is clamped, split into a day and a time
 * of day, and each field padded to fixed width.
 */
#include "ifclib/edit/timestamp.h"

#include <algorithm>
#include <chrono>

namespace ifclib::edit {
namespace {

// Expects a value of zero or more. The do-while gives 0 one digit before padding, so 0 at width 2
// becomes "00".
void appendPadded(std::string& out, long long value, int width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value > 0);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  out += digits;
}

} // namespace

std::string isoTimeStamp(std::int64_t secondsSinceEpoch) {
  using namespace std::chrono;
  // 0000-01-01 and 9999-12-31T23:59:59 in seconds since the epoch.
  constexpr std::int64_t kMin = -62167219200;
  constexpr std::int64_t kMax = 253402300799;
  const std::int64_t clamped = std::clamp(secondsSinceEpoch, kMin, kMax);
  const sys_seconds time{seconds{clamped}};
  // Rounds down, not towards zero: -1 falls on 1969-12-31 and leaves 23:59:59 as the time.
  const sys_days day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> clock{time - day};
  std::string out;
  appendPadded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendPadded(out, clock.hours().count(), 2);
  out += ':';
  appendPadded(out, clock.minutes().count(), 2);
  out += ':';
  appendPadded(out, clock.seconds().count(), 2);
  return out;
}

} // namespace ifclib::edit
