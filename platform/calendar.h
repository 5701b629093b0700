/*
 * calendar.h - both platform layers convert with their C runtime's struct tm;
 * this is the one place that turns it into the module's record.
 */
#ifndef TARREADER_PLATFORM_CALENDAR_H
#define TARREADER_PLATFORM_CALENDAR_H

#include <time.h>

#include "platform/platform.h"

inline void CalendarFromTm(const struct tm &local, CalendarTime *out) {
    out->year = static_cast<int64_t>(local.tm_year) + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
}

#endif
