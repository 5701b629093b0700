// scan_fixture.h - helpers shared by the tests that open archives built in
// the test: opening with counting memory services and a fixed time zone.
#ifndef TARREADER_TESTS_SCAN_FIXTURE_H
#define TARREADER_TESTS_SCAN_FIXTURE_H

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface/interface.h"
#include "platform/recording.h"
#include "tests/support/counting_services.h"
#include "tests/support/memory_stream.h"
#include "tests/support/tar_builder.h"

// Runs a test in a known time zone and puts the previous one back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone) {
        const char *old = getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) old_ = old;
        SetZone(zone);
    }
    ~ZoneGuard() { SetZone(hadZone_ ? old_.c_str() : nullptr); }

private:
    // null: no TZ at all, the system's own zone.
    static void SetZone(const char *zone) {
#ifdef _WIN32
        // The C runtime's own environment; an empty value removes TZ.
        _putenv_s("TZ", zone != nullptr ? zone : "");
        _tzset();
#else
        if (zone != nullptr) setenv("TZ", zone, 1);
        else unsetenv("TZ");
        tzset();
#endif
    }

    bool hadZone_ = false;
    std::string old_;
};

// A zone as TZ spells it.  The Windows C runtime reads only a three-letter
// name, the offset and a daylight name ("IST-5:30"); the POSIX form may name
// the zone by its offset in angle brackets ("<+0530>-5:30").
#ifdef _WIN32
#define TEST_ZONE(posix, windows) windows
#else
#define TEST_ZONE(posix, windows) posix
#endif

struct ListedEntry {
    std::string name;
    int32_t size;
    std::string date;
};

class OpenedArchive {
public:
    explicit OpenedArchive(const std::vector<unsigned char> &bytes, StreamCues cues = {}, int32_t failAt = -1,
                           void *owner = nullptr)
        : stream(bytes, cues) {
        ResetRecordedWarnings();
        SetupCountingServices(&counting, failAt);
        result = OpenArchiveWith(&counting.services, stream.host(), owner, 77, &handle);
    }
    ~OpenedArchive() { CloseArchive(handle); }
    std::vector<ListedEntry> Entries() {
        std::vector<ListedEntry> entries;
        for (int32_t i = 0; i < GetEntryCount(handle); ++i) {
            EntryInfo info{};
            EXPECT_EQ(GetEntryInfo(handle, i, &info), 0);
            entries.push_back({info.name, info.size, info.dateText});
        }
        return entries;
    }
    int32_t Warnings() const { return RecordedWarningsSeen()->count; }

    MemoryStream stream;
    CountingServices counting;
    ArchiveHandle *handle = nullptr;
    int32_t result = -1;
};

#endif
