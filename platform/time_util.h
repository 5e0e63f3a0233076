// Time conversion: local file times and ISO 9660 recording dates.
#pragma once
#include <cstdint>

namespace quarn {

// Seconds since 1970-01-01 00:00:00 UTC, now.
int64_t NowUnix();

// Six-byte recording date of ISO 9660 directory records: years since 1900, month, day, hour,
// minute, second, by plain calendar conversion of a UTC time (no time-zone shift).
void ToRecordingDate(int64_t unixSeconds, uint8_t out[6]);

// Back from the six bytes plus the record's GMT offset (signed, in 15-minute units; 0 = UTC):
// the bytes are the local time of that offset, so UTC = bytes - offset. Out-of-range fields are
// clamped (month 1-12, day 1-31, hour 0-23, minute and second 0-59).
int64_t FromRecordingDate(const uint8_t in[6], int8_t gmtOffset);

// Broken-down UTC calendar time.
struct CalendarTime {
    int year;   // e.g. 2004
    int month;  // 1-12
    int day;    // 1-31
    int hour, minute, second;
    int hundredths;
};
CalendarTime ToCalendar(int64_t unixSeconds);
int64_t FromCalendar(const CalendarTime& t);  // UTC

}  // namespace quarn
