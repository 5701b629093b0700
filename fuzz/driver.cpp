// driver.cpp - see driver.h.  Every check is a promise a host relies on; the
// first one that breaks is answered with its line, so that a finding reads
// as what went wrong rather than as a bare abort.
#include "fuzz/driver.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

#include "interface/interface.h"
#include "platform/platform.h"
#include "platform/recording.h"
#include "resources/strings.h"
#include "scan/layout.h"
#include "tarformat/header.h"
#include "tarformat/names.h"
#include "tests/support/counting_services.h"
#include "tests/support/memory_stream.h"

namespace {

namespace fs = std::filesystem;

// Planted at the target when the existing-target flag is set. A failed extraction must leave
// exactly these bytes, so they are compared again afterwards.
constexpr const char *kOldContents = "contents from before the extraction";
constexpr const char *kOutsideName = "keep";
constexpr const char *kOutsideContents = "a file beside the extraction directory";
// The open scan asks for one header at a time; an extraction also copies
// member data in chunks.
constexpr int32_t kHeaderRead = tarformat::kBlockSize;
// Handed to Recue for an extraction, where the open scan hands over kHeaderRead instead.
constexpr int32_t kLargestRead = std::max(tarformat::kBlockSize, layout::kCopyChunk);
static_assert(kLargestRead <= kStreamReadLimit, "the test stream serves every read the module makes");

// Spreads an unsigned amount over both directions: 0 becomes -32768, 32768 becomes 0 and 65535
// becomes 32767.
int64_t Signed(uint16_t amount) { return static_cast<int64_t>(amount) - 32768; }

// One fault of the input (see driver.h) as the test stream spells it.
bool TranslateFault(const uint8_t *f, StreamFault *fault) {
    // The modulo gives every byte value a meaning. With 14 kinds, byte 14 means no fault again and
    // byte 16 is the same as 2, a failing read.
    const auto kind = static_cast<uint8_t>(f[0] % kFuzzFaultKinds);
    const int32_t call = f[1];
    // Built byte by byte, low byte first, so the result does not depend on the machine's byte
    // order: 0x34 0x12 reads as 0x1234.
    const uint16_t amount = static_cast<uint16_t>(f[2] | (f[3] << 8));
    using K = StreamFaultKind;
    switch (kind) {
    case kFaultRewindFails:
        *fault = {K::kRewindFails};
        return true;
    // Odd amounts give the most negative count there is. Even ones give a small negative: 0
    // answers -1, 6 answers -4 and 65534 answers -32768.
    case kFaultReadFails:
        *fault = {K::kReadAnswers, call, (amount & 1) != 0 ? INT32_MIN : -1 - (amount >> 1)};
        return true;
    case kFaultReadShort:
        *fault = {K::kReadShort, call, amount};
        return true;
    // The 1 + keeps the excess between 1 and 64, so an amount of 0 still overclaims.
    case kFaultReadOverclaims:
        *fault = {K::kReadOverclaims, call, 1 + amount % 64};
        return true;
    // The cap lies between 1 and 512. A cap of 0 would be an end of data rather than a trickle.
    case kFaultReadTrickle:
        *fault = {K::kReadsAtMost, call, 1 + amount % 512};
        return true;
    // Here the call byte is no call number but the coarse part of a position: call 2 with amount
    // 100 ends the stream at byte 1124. The cue's own call field is therefore 0.
    case kFaultReadDry:
        *fault = {K::kDryAtPosition, 0, int64_t{call} * 512 + amount};
        return true;
    case kFaultSeekFails:
        *fault = {K::kSeekFails, call};
        return true;
    case kFaultSeekStays:
        *fault = {K::kSeekStays, call};
        return true;
    case kFaultSeekElsewhere:
        *fault = {K::kSeekLandsOff, call, Signed(amount)};
        return true;
    case kFaultTellBias:
        *fault = {K::kTellOff, call, Signed(amount)};
        return true;
    // The shift is a whole multiple of 512, so a position on a block boundary stays on one: amount
    // 32769 answers 512 bytes too far, 32767 answers 512 bytes short.
    case kFaultTellBiasFrom:
        *fault = {K::kTellOffFrom, call, Signed(amount) * 512};
        return true;
    case kFaultTellNegative:
        *fault = {K::kTellAnswers, call, -1 - int64_t{amount}};
        return true;
    // Answers from 2147483647 down to 2147418112, close enough to the 32-bit limit that adding a
    // member's size to one can pass it.
    case kFaultTellHuge:
        *fault = {K::kTellAnswers, call, int64_t{INT32_MAX} - amount};
        return true;
    // After the modulo kFaultNone alone arrives here; the caller then adds no cue.
    default:
        return false;
    }
}

// Decodes one phase's faults in input order. Slots without a fault are dropped, so zero bytes give
// an empty list.
StreamCues FaultsOf(const uint8_t *faultBytes) {
    StreamCues cues;
    for (size_t i = 0; i < kFuzzFaultsPerPhase; ++i) {
        StreamFault fault{};
        if (TranslateFault(faultBytes + i * kFuzzFaultBytes, &fault)) cues.push_back(fault);
    }
    return cues;
}

// Looks at the kind alone, with the same modulo as TranslateFault. A fault without effect, such as
// a seek landing 0 bytes off (amount 32768), still counts as one, so the strict checks that depend
// on this are skipped for it.
bool Faultless(const uint8_t *faultBytes) {
    for (size_t i = 0; i < kFuzzFaultsPerPhase; ++i) {
        if (faultBytes[i * kFuzzFaultBytes] % kFuzzFaultKinds != kFaultNone) return false;
    }
    return true;
}

// The host's own reading of where a member lands: the part of the shown name
// after its last '/', else after its last '\\'.
std::string HostFileName(const std::string &shown) {
    // A '/' anywhere wins over every '\\': "a\\b/c\\d" gives "c\\d", "a\\b" gives "b", and "dir/"
    // gives an empty name, which Extract treats as no file name.
    size_t cut = shown.rfind('/');
    if (cut == std::string::npos) cut = shown.rfind('\\');
    return cut == std::string::npos ? shown : shown.substr(cut + 1);
}

// Reads count digits starting at from and tests the number against low and high, both included.
// The caller must have made sure that the characters are there.
bool DigitsAt(const char *text, int from, int count, int low, int high) {
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= low && value <= high;
}

// "" or "MM/DD/YYYY HH:MM" with every part in its range.
bool DateTextWellFormed(const char (&text)[20]) {
    // A text without a terminator measures 20, which fails the test for 16 below instead of being
    // read past its end.
    const size_t length = strnlen(text, sizeof text);
    if (length == 0) return true;
    // The length comes first, so that the fixed positions after it are known to hold characters.
    // The parts are tested one by one: a day of 31 passes in any month.
    return length == 16 && text[2] == '/' && text[5] == '/' && text[10] == ' ' && text[13] == ':' &&
           DigitsAt(text, 0, 2, 1, 12) && DigitsAt(text, 3, 2, 1, 31) && DigitsAt(text, 6, 4, 1, 9999) &&
           DigitsAt(text, 11, 2, 0, 23) && DigitsAt(text, 14, 2, 0, 59);
}

// A file that cannot be opened reads as an empty string. The comparisons against the fixed
// contents therefore fail for a missing file as they do for a changed one.
std::string ReadWhole(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening truncates, so earlier contents are replaced. A path that cannot be opened answers false.
bool WriteWhole(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// Directory order is unspecified, so the names are sorted to make whole lists comparable. A
// directory that cannot be read gives an empty or partial list instead of an exception.
std::vector<std::string> Names(const fs::path &directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void EmptyDirectory(const fs::path &directory) {
    std::error_code error;
    // Names has finished its list before the first removal, so nothing is deleted under a running
    // iteration. Errors are ignored, and the directory itself stays.
    for (const std::string &name : Names(directory)) fs::remove_all(directory / name, error);
}

// The scratch root holds out and outside and nothing else, and outside holds
// its one file unchanged: whatever an archive names, nothing lands beside
// the directory the host gave.
bool NothingOutside(const FuzzScratch &scratch) {
    // Names sorts, so the expected list must be in sorted order too; "out" comes before "outside"
    // because it is a prefix of it.
    if (Names(scratch.root) != std::vector<std::string>{"out", "outside"}) return false;
    if (Names(scratch.outside) != std::vector<std::string>{kOutsideName}) return false;
    return ReadWhole(scratch.outside / kOutsideName) == kOutsideContents;
}

// One input from start to end, used for a single Go. The constructor splits the input into
// steering and archive, Open gets a handle, List records the names and sizes, and Extract relies
// on those to judge what lands on disk. Checks report through Fail, which keeps the first break.
class Run {
public:
    Run(const uint8_t *data, size_t size, const FuzzScratch &scratch)
        : scratch_(scratch),
          stream_(std::vector<unsigned char>(data + std::min(size, kFuzzControlBytes), data + size)) {
        // Copied in the body, after control_ was zeroed by its initializer, so a short input keeps
        // zeros behind its own bytes. Ten bytes of input give ten of steering, fourteen zeros and
        // an empty archive.
        memcpy(control_, data, std::min(size, kFuzzControlBytes));
    }

    std::string Go() {
        // Open also answers true for a failure that was in order, so opened_ decides whether there
        // is a handle to list and extract from.
        if (Open() && opened_ && List()) Extract();
        // Runs after a broken promise too, so a reported input still gives its handle back.
        if (opened_) table_.closeArchive(handle_);
        handle_ = nullptr;
        // Looked at after the close, so that anything the close does on disk is covered as well.
        if (failure_.empty() && !NothingOutside(scratch_)) Fail(__LINE__, "something changed outside");
        // Whatever a broken promise left must not fail the next input.
        if (!failure_.empty()) EmptyDirectory(scratch_.out);
        return failure_;
    }

private:
    // Later breaks are often consequences of the first, so they do not overwrite it. Answering
    // false lets a check return the call directly.
    bool Fail(int line, const std::string &what) {
        if (failure_.empty()) failure_ = "driver.cpp:" + std::to_string(line) + ": " + what;
        return false;
    }

    // The line comes from the caller, so the message tells a break during the open from one during
    // an extraction.
    bool CheckStream(int line) {
        if (stream_.broken() != nullptr) return Fail(line, stream_.broken());
        if (!stream_.HostWordsKept()) return Fail(line, "the host words were written");
        return true;
    }

    // No warning at all is in order too. The count covers a single call of the module because Open
    // and Extract reset the record just before it. The open must warn owner_, an extraction a null
    // owner.
    bool CheckWarnings(int line, void *owner) {
        const RecordedWarnings *seen = RecordedWarningsSeen();
        if (seen->count > 1) return Fail(line, "more than one warning in one scan");
        if (seen->count == 1) {
            if (seen->lastOwner != owner) return Fail(line, "the warning went to another owner");
            // The module's two texts as its platform loads them (compiled in,
            // or from a string table that a test program may not carry).
            char caption[layout::kTextBufferSize];
            char text[layout::kTextBufferSize];
            PlatformLoadText(moduleInstance, TR_TEXT_CAPTION_ID, caption, layout::kTextBufferSize);
            PlatformLoadText(moduleInstance, TR_TEXT_WARNING_ID, text, layout::kTextBufferSize);
            if (strcmp(seen->lastCaption, caption) != 0 || strcmp(seen->lastText, text) != 0) {
                return Fail(line, "the warning showed other texts");
            }
        }
        return true;
    }

    // Makes the open as the memory byte asks and holds its answer against what was provoked. False
    // means a broken promise; a refused open that behaved well answers true with opened_ false.
    bool Open() {
        ReaderInterface *filled = GetInterface(&table_);
        if (filled != &table_ || table_.openArchive == nullptr || table_.closeArchive == nullptr ||
            table_.getEntryInfo == nullptr || table_.extractEntry == nullptr || table_.getEntryCount == nullptr) {
            return Fail(__LINE__, "GetInterface left the table incomplete");
        }
        const uint8_t memory = control_[kFuzzMemoryByte];
        const bool counted = memory < 0x80;
        // 0x40 refuses request 0, 0x45 request 5, and below 0x40 the -1 refuses none. From 0x80 on
        // the value means nothing, and each use is guarded by counted.
        const int32_t failAt = memory < 0x40 ? -1 : memory - 0x40;
        const uint8_t *faults = control_ + kFuzzOpenFaultsByte;
        stream_.Recue(FaultsOf(faults), kHeaderRead);
        ResetRecordedWarnings();
        // A stale value the open must clear when it fails.
        handle_ = reinterpret_cast<ArchiveHandle *>(stream_.host());
        int32_t result;
        if (counted) {
            SetupCountingServices(&counting_, failAt);
            result = OpenArchiveWith(&counting_.services, stream_.host(), owner_, 77, &handle_);
        } else {
            result = table_.openArchive(stream_.host(), owner_, 77, 0, &handle_);
        }
        // Choosing a request to refuse is not enough, it must have been made: with failAt 5, three
        // requests mean nothing was refused, six mean that number 5 was.
        const bool refused = counted && failAt >= 0 && counting_.requests > failAt;
        // Set before the checks, so that Go closes the handle even when one of them fails.
        opened_ = result == TR_OK && handle_ != nullptr;

        if (!CheckStream(__LINE__) || !CheckWarnings(__LINE__, owner_)) return false;
        if (result != TR_OK && result != TR_BAD_INDEX && result != TR_OPEN_FAILED) {
            return Fail(__LINE__, "open answered " + std::to_string(result));
        }
        // Comparing the two truths tests both directions: refusing request 0 must give this
        // answer, and nothing else may.
        if ((result == TR_BAD_INDEX) != (counted && failAt == 0)) {
            return Fail(__LINE__, "open answers 2 exactly when the handle's memory is refused");
        }
        if (refused && result == TR_OK) return Fail(__LINE__, "open succeeded without the memory it asked for");
        // Holds for any archive bytes, even none or garbage: bad contents alone are no reason for
        // the open to fail.
        if (!refused && Faultless(faults) && result != TR_OK) {
            return Fail(__LINE__, "open failed over a stream that did nothing wrong");
        }
        if (RecordedWarningsSeen()->count == 1 && result != TR_OK) {
            return Fail(__LINE__, "the open failed after it warned");
        }
        // Without a handle the stream must not have been touched at all. Otherwise exactly one
        // rewind is due, even if that rewind was the call made to fail.
        if (result == TR_BAD_INDEX ? stream_.calls().Total() != 0 : stream_.calls().rewinds != 1) {
            return Fail(__LINE__, "the open scan rewinds once, after the handle is there");
        }
        if (stream_.calls().finishes != 0) return Fail(__LINE__, "finish called during the open");
        if (result != TR_OK) {
            if (handle_ != nullptr) return Fail(__LINE__, "a failed open left a handle");
            if (counted && counting_.live != 0) return Fail(__LINE__, "a failed open kept memory");
            return true;
        }
        if (handle_ == nullptr) return Fail(__LINE__, "open succeeded without a handle");
        return true;
    }

    bool List() {
        const int32_t callsBefore = stream_.calls().Total();
        count_ = table_.getEntryCount(handle_);
        // Tested first because the loop below and the picks in Extract are computed from it.
        if (count_ < 0 || count_ > layout::kMaxEntries) {
            return Fail(__LINE__, "entry count " + std::to_string(count_));
        }
        // With counting services an empty directory leaves one live block, any other two.
        if (control_[kFuzzMemoryByte] < 0x80 && counting_.live != (count_ > 0 ? 2 : 1)) {
            return Fail(__LINE__, "the open holds other blocks than the handle and its list");
        }
        for (int32_t i = 0; i < count_; ++i) {
            EntryInfo info;
            // Makes fields the module leaves unwritten visible: a text has no terminator within
            // its array, and a size reads as negative.
            memset(&info, 0xCC, sizeof info);
            if (table_.getEntryInfo(handle_, i, &info) != TR_OK) {
                return Fail(__LINE__, "no information for entry " + std::to_string(i));
            }
            const size_t length = strnlen(info.name, sizeof info.name);
            if (length == 0 || length > static_cast<size_t>(tarformat::kDisplayNameMax)) {
                return Fail(__LINE__,
                            "entry " + std::to_string(i) + " has a name of length " + std::to_string(length));
            }
            if (!DateTextWellFormed(info.dateText)) return Fail(__LINE__, "malformed date text");
            if (info.size < 0) return Fail(__LINE__, "negative size");
            // Kept under the entry's index; Extract takes the expected file name from here and
            // CheckOutput the expected size.
            names_.emplace_back(info.name);
            sizes_.push_back(info.size);
        }
        EntryInfo info;
        if (table_.getEntryInfo(handle_, -1, &info) != TR_BAD_INDEX ||
            table_.getEntryInfo(handle_, count_, &info) != TR_BAD_INDEX ||
            table_.getEntryInfo(handle_, 0, nullptr) != TR_BAD_INDEX) {
            return Fail(__LINE__, "an index or record outside the directory was accepted");
        }
        if (stream_.calls().Total() != callsBefore) return Fail(__LINE__, "listing touched the stream");
        return true;
    }

    void Extract() {
        // A fault during the open may have changed what was listed, so sizes are comparable when
        // both phases were free of faults.
        const bool openFaultless = Faultless(control_ + kFuzzOpenFaultsByte);
        const uint8_t *faults = control_ + kFuzzExtractFaultsByte;
        std::string directory = scratch_.out.string();
        if ((control_[kFuzzFlagsByte] & kFuzzFlagTrailingSeparator) != 0) {
            // Changes the spelling handed to the module and not the expected target, which is
            // built from scratch_.out either way.
            directory += kPlatformNaming.separator;
        }
        for (size_t p = 0; p < kFuzzPickCount && failure_.empty(); ++p) {
            const uint8_t pick = control_[kFuzzPicksByte + p];
            if (pick == 0xFF) continue;
            // With 5 entries the modulus is 8, so pick 20 gives index 3, and the picks reach from
            // -1 to 6. With none, -1, 0 and 1 all lie outside.
            const int32_t index = static_cast<int32_t>(pick % (count_ + 3)) - 1;
            const bool inRange = index >= 0 && index < count_;
            const std::string fileName = inRange ? HostFileName(names_[static_cast<size_t>(index)]) : "";
            // An empty name would make target the directory itself, and "." or ".." that directory
            // or its parent, so planting and removing both depend on this.
            const bool nameable = !fileName.empty() && fileName != "." && fileName != "..";
            const fs::path target = scratch_.out / fileName;
            bool existing = false;
            // Only names the module would write: a device name opened here
            // would not be a file.
            if ((control_[kFuzzFlagsByte] & kFuzzFlagExistingTarget) != 0 && nameable &&
                tarformat::FileNameAllowed(fileName.c_str(), kPlatformNaming.windowsRules,
                                           PlatformNameCodePage())) {
                // Read back to be sure of the starting point. If the file cannot be planted, the
                // leftovers go and the extraction runs as if none had been asked for.
                existing = WriteWhole(target, kOldContents) && ReadWhole(target) == kOldContents;
                if (!existing) EmptyDirectory(scratch_.out);
            }

            // Cued again for every pick, so each extraction meets the same faults with its calls
            // counted from the start.
            stream_.Recue(FaultsOf(faults), kLargestRead);
            ResetRecordedWarnings();
            const int32_t result = table_.extractEntry(handle_, index, directory.c_str(), 0, 0);
            const std::string label = " (extracting " + std::to_string(index) + ")";

            if (!CheckStream(__LINE__) || !CheckWarnings(__LINE__, nullptr)) return;
            if (result != TR_OK && result != TR_FAILED && result != TR_BAD_INDEX) {
                Fail(__LINE__, "extraction answered " + std::to_string(result) + label);
                return;
            }
            if ((result == TR_BAD_INDEX) != !inRange) {
                Fail(__LINE__, "extraction answers 2 exactly for an index outside the directory" + label);
                return;
            }
            const StreamCalls &calls = stream_.calls();
            if (result == TR_BAD_INDEX && calls.Total() != 0) {
                Fail(__LINE__, "a refused index touched the stream" + label);
                return;
            }
            // A failed extraction may have finished once or not at all; a successful one must have
            // finished exactly once.
            if (calls.rewinds > 1 || calls.finishes > 1 || (result == TR_OK && calls.finishes != 1)) {
                Fail(__LINE__, "an extraction rewinds at most once and finishes once when it wrote" + label);
                return;
            }
            // Has to come before CheckOutput, which would otherwise look for the result under a
            // target that is no file.
            if (result == TR_OK && !nameable) {
                Fail(__LINE__, "extracted under a name that is no file name" + label);
                return;
            }
            CheckOutput(result, target, fileName, existing, index, openFaultless && Faultless(faults), label);
            // The listing above found nothing but the target.
            std::error_code error;
            // Removes an extracted or planted file alike, since the next pick must start from an
            // empty directory. A target that is not there is no error.
            if (nameable) fs::remove(target, error);
        }
    }

    void CheckOutput(int32_t result, const fs::path &target, const std::string &fileName, bool existing,
                     int32_t index, bool faultless, const std::string &label) {
        // The target may be present after a success or when it was planted. After any other
        // failure the directory must be empty, so a partial file counts as a break.
        for (const std::string &name : Names(scratch_.out)) {
            if (result == TR_OK || existing) {
                if (name == fileName) continue;
            }
            Fail(__LINE__, "left \"" + name + "\" in the directory" + label);
            return;
        }
        std::error_code error;
        if (result == TR_OK) {
            // symlink_status does not follow links, so a link to a regular file does not pass for
            // one.
            if (!fs::is_regular_file(fs::symlink_status(target, error))) {
                Fail(__LINE__, "a successful extraction left no regular file" + label);
                return;
            }
            // With no fault anywhere the extraction meets the very header
            // the open listed.
            const std::string written = ReadWhole(target);
            if (faultless && written.size() != static_cast<size_t>(sizes_[static_cast<size_t>(index)])) {
                Fail(__LINE__, "wrote " + std::to_string(written.size()) + " bytes of a member listed with " +
                                   std::to_string(sizes_[static_cast<size_t>(index)]) + label);
                return;
            }
            // The scan asks where it stands right after the member's header;
            // whatever the faults, the file holds the bytes from there.
            const int64_t start = stream_.calls().toldAt;
            const std::vector<unsigned char> &archive = stream_.bytes();
            // The range is tested before memcmp reads the archive. A start of 512 and 100 bytes
            // written compare bytes 512 to 611; an empty file passes at any start within the
            // archive.
            if (start < 0 || start + static_cast<int64_t>(written.size()) > static_cast<int64_t>(archive.size()) ||
                memcmp(written.data(), archive.data() + start, written.size()) != 0) {
                Fail(__LINE__, "the file is not the member's data" + label);
            }
        } else if (existing && ReadWhole(target) != kOldContents) {
            // A deleted file is caught too, since it reads as empty.
            Fail(__LINE__, "a failed extraction changed the file that was there" + label);
        }
    }

    const FuzzScratch &scratch_;
    uint8_t control_[kFuzzControlBytes] = {};
    MemoryStream stream_;
    CountingServices counting_;
    ReaderInterface table_{};
    ArchiveHandle *handle_ = nullptr;
    bool opened_ = false;  // handle_ is the module's and must be closed
    // Compared and never dereferenced here; it is not null, so it differs from the owner expected
    // of an extraction.
    void *owner_ = reinterpret_cast<void *>(static_cast<uintptr_t>(0x5150));
    int32_t count_ = 0;
    std::vector<std::string> names_;
    std::vector<int32_t> sizes_;
    std::string failure_;
};

}  // namespace

bool PrepareFuzzScratch(const fs::path &base, FuzzScratch *scratch) {
    std::random_device device;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char unique[40];
    // Mixes a random number with the clock folded to 32 bits. The name takes 31 characters and its
    // terminator, which fits the 40.
    snprintf(unique, sizeof unique, "tarreader-fuzz-%08x%08x", device(), static_cast<unsigned>(now ^ (now >> 32)));
    scratch->root = base / unique;
    scratch->out = scratch->root / "out";
    scratch->outside = scratch->root / "outside";
    std::error_code error;
    // Makes root, and base if need be, on the way to out.
    fs::create_directories(scratch->out, error);
    if (error) return false;
    fs::create_directories(scratch->outside, error);
    if (error) return false;
    return WriteWhole(scratch->outside / kOutsideName, kOutsideContents);
}

void RemoveFuzzScratch(const FuzzScratch &scratch) {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing, as this also runs at exit and
    // from the sanitizer's death callback.
    fs::remove_all(scratch.root, error);
}

std::string RunFuzzInput(const uint8_t *data, size_t size, const FuzzScratch &scratch) {
    // An oversized input gets the same empty answer as one that kept every promise; exactly
    // kFuzzMaxInputBytes still runs.
    if (size > kFuzzMaxInputBytes) return {};
    Run run(data, size, scratch);
    return run.Go();
}
