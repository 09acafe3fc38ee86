/*
 * Converts between Unix seconds and UTC calendar fields with integer arithmetic alone, and reads
 * the system clock. stamp and utc_text both split their seconds through civil_from_unix and differ
 * just in layout. The functions share no state.
 */
#include "common/time.hpp"

#include <chrono>
#include <cstdio>

namespace tor {

CivilTime civil_from_unix(uint64_t secs) {
  uint64_t days = secs / 86400;
  uint64_t s = secs % 86400;
  // 719468 days lie between 0000-03-01 and 1970-01-01; starting years in March puts the leap day
  // last. For secs 0: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1, year 1970.
  int64_t z = static_cast<int64_t>(days) + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          month,
          day,
          static_cast<unsigned>(s / 3600),
          static_cast<unsigned>((s % 3600) / 60),
          static_cast<unsigned>(s % 60)};
}

int64_t unix_from_civil(int64_t y, unsigned m, unsigned d, unsigned hh, unsigned mm, unsigned ss) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so y - 399 rounds negative years down: -1 gives era -1 and yoe
  // 399, keeping yoe within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = m > 2 ? m - 3 : m + 9;
  int64_t doy = (153 * mp + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

std::string stamp(uint64_t secs) {
  CivilTime t = civil_from_unix(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

std::string utc_text(uint64_t secs) {
  CivilTime t = civil_from_unix(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

uint64_t now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A negative count cast to unsigned would become a huge time.
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

uint64_t now_millis() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace tor
