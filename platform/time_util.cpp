/*
 * Converts between Unix seconds, broken-down UTC calendar fields and the six-byte ISO 9660
 * recording date. ToCalendar and DaysFromCivil are inverse day counts on a proleptic Gregorian
 * calendar whose year starts in March, so the leap day falls at the end of the shifted year. The
 * recording-date functions sit on top of them and clamp each field to its byte or valid range.
 */
#include "platform/time_util.h"

#include <algorithm>
#include <ctime>

namespace quarn {

int64_t NowUnix() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil algorithm).
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the previous year. Example: 1970-01-01 gives y 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CalendarTime ToCalendar(int64_t t) {
    int64_t days = t / 86400;
    int64_t rem = t % 86400;
    // Floors the division for times before 1970: t = −1 gives days −1 and rem 86399, which is
    // 1969-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    CalendarTime c{};
    c.year = static_cast<int>(y + (m <= 2));
    c.month = static_cast<int>(m);
    c.day = static_cast<int>(d);
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem / 60 % 60);
    c.second = static_cast<int>(rem % 60);
    // Whole seconds carry no hundredths.
    c.hundredths = 0;
    return c;
}

int64_t FromCalendar(const CalendarTime& c) {
    return DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) * 86400 +
           c.hour * 3600 + c.minute * 60 + c.second;
}

void ToRecordingDate(int64_t unixSeconds, uint8_t out[6]) {
    CalendarTime c = ToCalendar(unixSeconds);
    // 2004 is stored as 104; years before 1900 become 0 while the other fields are kept.
    int years = std::clamp(c.year - 1900, 0, 255);
    out[0] = static_cast<uint8_t>(years);
    out[1] = static_cast<uint8_t>(c.month);
    out[2] = static_cast<uint8_t>(c.day);
    out[3] = static_cast<uint8_t>(c.hour);
    out[4] = static_cast<uint8_t>(c.minute);
    out[5] = static_cast<uint8_t>(c.second);
}

int64_t FromRecordingDate(const uint8_t in[6], int8_t gmtOffset) {
    CalendarTime c{};
    c.year = 1900 + in[0];
    c.month = std::clamp<int>(in[1], 1, 12);
    c.day = std::clamp<int>(in[2], 1, 31);
    c.hour = std::clamp<int>(in[3], 0, 23);
    c.minute = std::clamp<int>(in[4], 0, 59);
    c.second = std::clamp<int>(in[5], 0, 59);
    // The offset is limited to −48…52 quarter hours. Example: bytes reading 12:00 with offset 4
    // subtract 3600 seconds, giving 11:00 UTC.
    int offset = std::clamp<int>(gmtOffset, -48, 52);
    return FromCalendar(c) - static_cast<int64_t>(offset) * 15 * 60;
}

}  // namespace quarn
