/*
 * locale_text.h - numbers, sizes and times as the user's locale writes
 * them: a size in KB or MB (StrFormatByteSizeW), the exact count of bytes
 * with the locale's grouping, a time from the archive (seconds since 1970,
 * UTC) in the user's short date and time format and time zone.  The
 * locale's name may be given, for the tests; null is the user's.
 */
#ifndef TARVIEW_LOCALE_TEXT_H
#define TARVIEW_LOCALE_TEXT_H

#include <stdint.h>

#include <string>

// 1234567 as "1,234,567" (or "1.234.567", ...).
std::wstring NumberText(int64_t value, const wchar_t *locale = nullptr);
// "12.3 KB", "4.50 MB"; below 1 KB the exact count, "512 bytes", "1 byte".
std::wstring SizeText(int64_t bytes);
// "1,234,567 bytes".
std::wstring ExactSizeText(int64_t bytes, const wchar_t *locale = nullptr);
// The short date and the time without seconds, in local time; "" for a
// time no FILETIME holds.
std::wstring TimeText(int64_t seconds, const wchar_t *locale = nullptr);

#endif
