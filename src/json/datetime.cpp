/*
 * Converts between a count of nanoseconds since 1970 and its text form, doing the calendar
 * arithmetic itself. Formatting splits the count into days and seconds of the day, turns the days
 * into a date and writes the digits into a local buffer. Parsing moves a Scanner over the text,
 * range-checks the fields as they are read, and only then turns the date into days and subtracts
 * the zone offset. The two calendar helpers are inverses that share one day numbering, so a change
 * to one needs the matching change in the other.
 */
#include "json/datetime.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace zorvane::json {
namespace {

using std::chrono::nanoseconds;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so one formula covers the month lengths.
  // 1970-01-01 becomes year 1969, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives
  // 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down to its 400-year
  // era of 146097 days.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; parse_datetime checks the month before it calls
// this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// A cursor over the text. The readers advance i past what they accept and return false on failure,
// so calls can be chained with || and stop at the first problem.
struct Scanner {
  std::string_view s;
  size_t i = 0;
  const char* error = nullptr;

  bool digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (i >= s.size()) return fail(kTooShort);
      char c = s[i];
      if (c < '0' || c > '9') return fail(kInvalid);
      out = out * 10 + (c - '0');
      ++i;
    }
    return true;
  }
  bool literal(std::string_view any_of) {
    if (i >= s.size()) return fail(kTooShort);
    if (any_of.find(s[i]) == std::string_view::npos) return fail(kInvalid);
    ++i;
    return true;
  }
  bool fail(const char* e) {
    if (!error) error = e;
    return false;
  }
};

}  // namespace

std::string format_datetime(DateTime t) {
  auto ns = t.time_since_epoch().count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow. For -1 ns, secs 0 and frac
  // -1 become secs -1 and frac 999999999, which prints as 1969-12-31T23:59:59.999999999Z.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // Digits written by hand: this runs for every request the agent server
  // logs, and the formatted print of the C library costs several times more.
  const auto put = [](char* at, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  };
  char buf[48];
  std::size_t n = 0;
  if (y >= 0 && y <= 9999) {
    put(buf, static_cast<std::uint64_t>(y), 4);
    n = 4;
  } else {
    n = static_cast<std::size_t>(
        std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y)));
  }
  const std::pair<char, std::uint64_t> fields[] = {{'-', m},
                                                   {'-', d},
                                                   {'T', static_cast<std::uint64_t>(sod / 3600)},
                                                   {':', static_cast<std::uint64_t>(sod / 60 % 60)},
                                                   {':', static_cast<std::uint64_t>(sod % 60)}};
  for (const auto& [separator, value] : fields) {
    buf[n++] = separator;
    put(buf + n, value, 2);
    n += 2;
  }
  if (frac != 0) {
    buf[n++] = '.';
    // Tests the coarsest unit first: 500000000 gives ".500", 250000 gives ".000250" and 1500 gives
    // ".000001500".
    if (frac % 1'000'000 == 0) {
      put(buf + n, static_cast<std::uint64_t>(frac / 1'000'000), 3);
      n += 3;
    } else if (frac % 1000 == 0) {
      put(buf + n, static_cast<std::uint64_t>(frac / 1000), 6);
      n += 6;
    } else {
      put(buf + n, static_cast<std::uint64_t>(frac), 9);
      n += 9;
    }
  }
  std::string out(buf, n);
  out += 'Z';
  return out;
}

Result<DateTime> parse_datetime(std::string_view text) {
  Scanner sc{text};
  int year, month, day, hour, minute, second;
  std::int64_t nanos = 0;
  int offset_minutes = 0;
  auto scan = [&]() -> bool {
    if (!sc.digits(4, year) || !sc.literal("-") || !sc.digits(2, month)) return false;
    if (month < 1 || month > 12) return sc.fail(kOutOfRange);
    if (!sc.literal("-") || !sc.digits(2, day)) return false;
    if (day < 1 || day > 31) return sc.fail(kOutOfRange);
    if (!sc.literal("Tt ") || !sc.digits(2, hour)) return false;
    if (hour > 23) return sc.fail(kOutOfRange);
    if (!sc.literal(":") || !sc.digits(2, minute)) return false;
    if (minute > 59) return sc.fail(kOutOfRange);
    if (!sc.literal(":") || !sc.digits(2, second)) return false;
    if (second > 60) return sc.fail(kOutOfRange);
    if (sc.i < text.size() && text[sc.i] == '.') {
      ++sc.i;
      int count = 0;
      while (sc.i < text.size() && text[sc.i] >= '0' && text[sc.i] <= '9') {
        // Digits after the ninth are read but dropped, so the fraction is cut, not rounded.
        if (count < 9) nanos = nanos * 10 + (text[sc.i] - '0');
        ++count;
        ++sc.i;
      }
      if (count == 0) return sc.fail(sc.i >= text.size() ? kTooShort : kInvalid);
      // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
      // times, giving 500000000.
      for (int k = count; k < 9; ++k) nanos *= 10;
    }
    if (sc.i >= text.size()) return sc.fail(kTooShort);
    char z = text[sc.i];
    if (z == 'Z' || z == 'z') {
      ++sc.i;
    } else if (z == '+' || z == '-') {
      ++sc.i;
      int oh, om;
      if (!sc.digits(2, oh)) return false;
      // The colon is optional here, so "+0530" is read like "+05:30".
      if (sc.i < text.size() && text[sc.i] == ':') ++sc.i;
      if (!sc.digits(2, om)) return false;
      if (oh > 23 || om > 59) return sc.fail(kOutOfRange);
      // The offset is how far local time is ahead of UTC, so it is subtracted below: 00:30 at
      // +01:00 is 23:30 UTC on the day before.
      offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
    } else {
      return sc.fail(kInvalid);
    }
    if (sc.i != text.size()) return sc.fail(kTooLong);
    // Checked last, so a date such as February 30 is reported only when the rest of the text is
    // well formed.
    if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)))
      return sc.fail(kImpossible);
    return true;
  };
  if (!scan()) return fail(sc.error);
  // A leap second (":60") is carried into the next second.
  std::int64_t secs =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset_minutes * 60;
  // The nanosecond clock spans about 1677 to 2262.
  constexpr std::int64_t limit = INT64_MAX / 1'000'000'000 - 1;
  // The limit stays a whole second inside the 64-bit range, so adding up to 999999999 nanoseconds
  // below cannot overflow.
  if (secs > limit || secs < -limit) return fail(kOutOfRange);
  return DateTime(nanoseconds(secs * 1'000'000'000 + nanos));
}

}  // namespace zorvane::json
