// walk_target.cpp - the libFuzzer target over the host's own walk through
// the archive (host/tar/archive_map.h): an input is the archive's bytes,
// walked member by member to the end the walk finds.
//
// Beyond the sanitizers' own findings, it holds the walk to what it
// promises:
// - it ends: no more members than the input holds header blocks, and once
//   ended it answers the same again;
// - it only moves forward: each member's headers begin where the one before
//   it ends, its own header lies after its records and strictly after the
//   last member's, and its data after its header;
// - it reads nothing that is not there, and nothing twice: every read stays
//   inside the input or finds its end, a member's own header was read
//   whole, and the bytes delivered in all are the input's at most, besides
//   the one-byte reads that find the end of a reader that does not know
//   its size;
// - it reads the same whether or not the reader knows its size;
// - the map finds each member by its own entry number, and its facts and
//   refusal are those of the member the walk handed over.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive_map.h"
#include "member_facts.h"

namespace {

constexpr int32_t kBlock = tarformat::kBlockSize;
// One-byte reads that find the end of the input for a reader that does not
// know its size: one for each halving of a 64-bit distance.
constexpr int64_t kEndProbes = 64;

[[noreturn]] void Broken(const char *what) {
    fprintf(stderr, "tarreader walk fuzz: %s\n", what);
    abort();
}

struct Input {
    const uint8_t *data;
    int64_t size;
    int64_t delivered = 0;  // bytes handed to the walk in all
};

int32_t ReadInput(void *source, int64_t offset, void *buffer, int32_t count) {
    auto *input = static_cast<Input *>(source);
    if (offset < 0 || count <= 0) Broken("a read at a negative offset or of no bytes");
    if (offset >= input->size) return 0;
    const int64_t left = input->size - offset;
    const int32_t piece = left < count ? static_cast<int32_t>(left) : count;
    memcpy(buffer, input->data + offset, static_cast<size_t>(piece));
    input->delivered += piece;
    return piece;
}

int64_t InputSize(void *source) { return static_cast<Input *>(source)->size; }

struct Walked {
    std::vector<std::string> members;  // each as one line of what the walk said
    int end = -1;
    WalkDamage damage;
};

std::string Line(const WalkedMember &member) {
    const MemberRecord &r = member.record;
    char numbers[256];
    snprintf(numbers, sizeof numbers, "%lld %lld %lld %lld %lld %lld %lld %u %u %u %u %u %u %u",
             static_cast<long long>(r.recordsStart), static_cast<long long>(r.header),
             static_cast<long long>(r.dataStart), static_cast<long long>(r.stored), static_cast<long long>(r.size),
             static_cast<long long>(r.mtime), static_cast<long long>(r.firstEntry), r.records, r.nanoseconds,
             r.mode, r.type, r.view, r.refusal, r.flags);
    return std::string(numbers) + '\0' + member.path + '\0' + member.link + '\0' + member.problem;
}

Walked Walk(const uint8_t *data, size_t size, bool sizeKnown) {
    Input input{data, static_cast<int64_t>(size)};
    TarRead read{ReadInput, &input, sizeKnown ? InputSize : nullptr};
    TarWalk walk;
    TarWalkStart(&walk, read);
    ArchiveMap map;
    Walked walked;
    WalkedMember member;
    int64_t expectedStart = 0;
    int64_t lastHeader = -1;
    int step;
    while ((step = TarWalkNext(&walk, &member)) == kWalkMember) {
        const MemberRecord &r = member.record;
        if (static_cast<int64_t>(walked.members.size()) >= input.size / kBlock) {
            Broken("more members than the input holds header blocks");
        }
        if (r.recordsStart != expectedStart) Broken("a member's headers do not begin where the last one ended");
        if (r.header < r.recordsStart || r.header <= lastHeader) Broken("a member's header is not after the last");
        if (r.header + kBlock > input.size) Broken("a member's header was not there whole");
        if (r.dataStart < r.header + kBlock || r.dataStart > input.size)
            Broken("a member's data before its header");
        if (r.stored < 0 || r.size < 0 || (r.records == 0) != (r.recordsStart == r.header)) {
            Broken("a member's sizes or records do not hold together");
        }
        if (MemberEnd(r) <= r.header) Broken("a member ends before its header");
        lastHeader = r.header;
        expectedStart = MemberEnd(r);

        EntryFacts facts;
        MemberFacts(member, &facts);
        if (facts.path != member.path || facts.dataOffset != r.dataStart) Broken("the facts are another member's");
        const bool refused = !MemberRefusalText(member, "m").empty();
        if (refused != (r.refusal != kNotRefused)) Broken("a refusal without its words, or words without one");
        if (r.refusal != kNotRefused && r.view != kViewHostOnly) Broken("a refused member is handed to the module");
        if (!ArchiveMapAdd(&map, member)) Broken("the map refused a member");
        const int64_t index = MemberOfEntry(map, OwnEntry(r));
        if (index != static_cast<int64_t>(map.members.size()) - 1) Broken("the map finds another member");
        if (MemberPath(map, map.members.back()) != member.path) Broken("the map keeps another path");
        walked.members.push_back(Line(member));
    }
    if (TarWalkNext(&walk, &member) != step) Broken("an ended walk answers otherwise");
    const int64_t probes = sizeKnown ? 0 : kEndProbes;
    if (input.delivered > input.size + probes) Broken("the walk read bytes over again");
    walked.end = step;
    walked.damage = walk.damage;
    return walked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Walked known = Walk(data, size, true);
    const Walked unknown = Walk(data, size, false);
    if (known.members != unknown.members || known.end != unknown.end) {
        Broken("the walk reads otherwise when the reader does not know its size");
    }
    if (known.end == kWalkDamaged &&
        (known.damage.kind != unknown.damage.kind || known.damage.entry != unknown.damage.entry ||
         known.damage.at != unknown.damage.at || known.damage.present != unknown.damage.present ||
         known.damage.expected != unknown.damage.expected)) {
        Broken("the walk finds other damage when the reader does not know its size");
    }
    if (known.end == kWalkReadFailed) Broken("a read that cannot fail failed");
    return 0;
}
