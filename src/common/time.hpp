#pragma once
// UTC time texts shared by logs, backups, reports and archives. Never the local time zone.
#include <cstdint>
#include <string>

namespace tor {

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Proleptic Gregorian date and time of Unix seconds (days-to-civil, era method).
CivilTime civil_from_unix(uint64_t secs);
// Unix seconds of a civil UTC time (the inverse, for DOS times read as UTC).
int64_t unix_from_civil(int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second);

// "YYYYMMDD-HHMMSS" (15 characters for years 0 to 9999).
std::string stamp(uint64_t secs);
// "YYYY-MM-DD HH:MM:SS".
std::string utc_text(uint64_t secs);

// Current time in Unix seconds and in milliseconds (0 before 1970).
uint64_t now_secs();
uint64_t now_millis();

}  // namespace tor
