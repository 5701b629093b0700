// archive_formats.cpp - what this build reads, for a front end (archive_formats.h).
#include "archive_formats.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "decompress.h"
#include "file_stream.h"
#include "workers.h"

// Turns the compressions' table and the spool and worker limits into the text and numbers a front
// end shows. ArchivePatterns joins name patterns with semicolons, and PatternEndings takes such a
// list apart again. No call depends on an earlier one.
std::string ArchivePatterns() {
    // The forms Windows users download most come first; any other this
    // build decodes follows in the table's order.
    static const int kMostDownloaded[] = {kCompressionGzip, kCompressionXz, kCompressionZstd, kCompressionBzip2,
                                          kCompressionLz4};
    std::string patterns = "*.tar";
    auto offer = [&patterns](int compression) {
        const char *names = CompressionPatterns(compression);
        if (names != nullptr && CompressionFactsOf(compression)->decodable != 0)
            patterns += std::string(";") + names;
    };
    for (int compression : kMostDownloaded) offer(compression);
    // The loop ends at kCompressionCompress, so a compression numbered after it is not offered
    // until this bound moves.
    for (int compression = kCompressionNone; compression <= kCompressionCompress; ++compression) {
        if (std::find(std::begin(kMostDownloaded), std::end(kMostDownloaded), compression) ==
            std::end(kMostDownloaded)) {
            offer(compression);
        }
    }
    return patterns;
}

std::vector<std::string> PatternEndings(const std::string &patterns) {
    std::vector<std::string> endings;
    size_t at = 0;
    while (at <= patterns.size()) {
        size_t end = patterns.find(';', at);
        if (end == std::string::npos) end = patterns.size();
        const std::string pattern = patterns.substr(at, end - at);
        // Steps past the semicolon. For "*.tar;*.tgz", 11 characters long, at goes 0, 6, 12, and
        // 12 ends the loop.
        at = end + 1;
        // Three characters are the least that leave something after "*.".
        if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) continue;
        std::string ending = pattern.substr(1);
        if (ending.find_first_of("*?\\/") != std::string::npos) continue;
        endings.push_back(std::move(ending));
    }
    return endings;
}

std::string CompressionsReadText() {
    const char *note = DecodableCompressionsNote();
    if (note[0] != '\0') return note;
    // "gzip, bzip2, xz, zstd and lz4".
    std::vector<const char *> names;
    // Starts after kCompressionNone and stops at the first entry without a name, so the table must
    // end in one and have no nameless entry before it.
    for (int compression = kCompressionNone + 1; CompressionFactsOf(compression)->name != nullptr; ++compression) {
        if (CompressionFactsOf(compression)->decodable) names.push_back(CompressionFactsOf(compression)->name);
    }
    std::string text = "this build reads ";
    for (size_t i = 0; i < names.size(); ++i) {
        // Three names are joined by ", " and then " and "; with two, the second already gets " and
        // ".
        text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

bool ReadsEveryCompression() { return DecodableCompressionsNote()[0] == '\0'; }

int64_t SpoolMemoryBytes() { return kSpoolInMemory; }

int32_t MostJobsAsked() { return kMostWorkersAsked; }

int32_t MostJobs() { return kMostWorkers; }
