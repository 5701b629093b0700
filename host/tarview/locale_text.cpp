// locale_text.cpp - numbers, sizes and times in the user's locale (locale_text.h).
#include "locale_text.h"

#include <windows.h>

#include <shlwapi.h>
#include <wchar.h>

namespace {

// Seconds from 1601 (FILETIME's start) to 1970, and the last second a
// SYSTEMTIME can hold (year 30827).
constexpr int64_t kUnixEpochInFileTime = INT64_C(11644473600);
constexpr int64_t kLastFileTimeSecond = INT64_C(910692730085);

const wchar_t *LocaleOrUser(const wchar_t *locale) { return locale != nullptr ? locale : LOCALE_NAME_USER_DEFAULT; }

}  // namespace

std::wstring NumberText(int64_t value, const wchar_t *locale) {
    const std::wstring digits = std::to_wstring(value);
    // Whole numbers: the locale's grouping and separator, no decimals.
    wchar_t decimal[8] = L".";
    wchar_t thousand[8] = L",";
    wchar_t grouping[16] = L"3;0";
    GetLocaleInfoEx(LocaleOrUser(locale), LOCALE_SDECIMAL, decimal, 8);
    GetLocaleInfoEx(LocaleOrUser(locale), LOCALE_STHOUSAND, thousand, 8);
    GetLocaleInfoEx(LocaleOrUser(locale), LOCALE_SGROUPING, grouping, 16);
    NUMBERFMTW format = {};
    format.NumDigits = 0;
    format.LeadingZero = 1;  // else 0 comes out empty
    // The locale writes "3;0" for groups of three all the way and "3;2;0"
    // for three then twos; the field wants 3 and 32.  A list without the
    // closing 0 does not repeat its last group, which the field says with
    // a 0 at its end ("3" is 30).
    const size_t length = wcslen(grouping);
    const bool repeats = length >= 2 && wcscmp(grouping + length - 2, L";0") == 0;
    UINT groups = 0;
    for (const wchar_t *at = grouping; *at != L'\0'; ++at) {
        if (*at >= L'0' && *at <= L'9') groups = groups * 10 + static_cast<UINT>(*at - L'0');
    }
    format.Grouping = repeats ? groups / 10 : groups * 10;
    format.lpDecimalSep = decimal;
    format.lpThousandSep = thousand;
    format.NegativeOrder = 1;
    wchar_t text[64];
    if (GetNumberFormatEx(LocaleOrUser(locale), 0, digits.c_str(), &format, text, 64) == 0) return digits;
    return text;
}

std::wstring SizeText(int64_t bytes) {
    // Below 1 KB the shell says "1 bytes"; the exact count reads right.
    if (bytes < 1024) return ExactSizeText(bytes);
    wchar_t text[64];
    if (StrFormatByteSizeW(bytes, text, 64) == nullptr) return std::to_wstring(bytes);
    return text;
}

std::wstring ExactSizeText(int64_t bytes, const wchar_t *locale) {
    return NumberText(bytes, locale) + (bytes == 1 ? L" byte" : L" bytes");
}

std::wstring TimeText(int64_t seconds, const wchar_t *locale) {
    if (seconds < -kUnixEpochInFileTime || seconds > kLastFileTimeSecond - kUnixEpochInFileTime)
        return std::wstring();
    const uint64_t ticks = static_cast<uint64_t>(seconds + kUnixEpochInFileTime) * 10000000u;
    FILETIME utc = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return std::wstring();
    }
    wchar_t date[80];
    wchar_t time[80];
    if (GetDateFormatEx(LocaleOrUser(locale), DATE_SHORTDATE, &local, nullptr, date, 80, nullptr) == 0 ||
        GetTimeFormatEx(LocaleOrUser(locale), TIME_NOSECONDS, &local, nullptr, time, 80) == 0) {
        return std::wstring();
    }
    return std::wstring(date) + L" " + time;
}
