// The output file of an extraction, in both the forms the protocol takes: a
// file without a name where the system can make one, and the named
// temporary that other file systems get.  Either way the target's name shows
// the old file or the whole new one, and nothing else is left behind; the
// few moments in which a killed process still leaves a temporary file are
// counted, one system call at a time.
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/output.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr ModificationTime kNoTime = {false, 0};

// The process's system, as the product uses it, with one operation or more
// replaced; the rest of the record is copied, so each test learns on its own.
OutputSystem SystemLike(const OutputSystem &base) {
    OutputSystem system = base;
    system.linkRefused = false;
    return system;
}

RawCreate NoAnonymousFiles(OutputSystem *, const char *, intptr_t *) { return RawCreate::Unsupported; }

// A file system without anonymous files, as FUSE mounts and Windows are.
OutputSystem NamedOnlySystem() {
    OutputSystem system = SystemLike(*OutputProcessSystem());
    system.createAnonymous = NoAnonymousFiles;
    return system;
}

struct FormCase {
    const char *label;
    bool anonymousAllowed;
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << c.label; }

// Whether files without a name can be made in directory.
bool AnonymousFilesIn(const std::string &directory) {
#if defined(O_TMPFILE)
    const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
#else
    (void)directory;
    return false;
#endif
}

class OutputTest : public ::testing::TestWithParam<FormCase> {
protected:
    OutputTest() : system(GetParam().anonymousAllowed ? SystemLike(*OutputProcessSystem()) : NamedOnlySystem()) {}

    std::string Target(const std::string &name) const { return scratch.str() + kPlatformNaming.separator + name; }
    // An output file for the target holding data, not yet committed,
    // filled in the chunks an extraction copies.
    bool Write(const std::string &target, const std::string &data) { return WriteOn(&system, target, data); }
    bool WriteOn(OutputSystem *on, const std::string &target, const std::string &data) {
        if (!OutputCreate(on, target.c_str(), static_cast<int32_t>(data.size()), &file)) return false;
        for (size_t done = 0; done < data.size();) {
            const size_t chunk = std::min<size_t>(2000, data.size() - done);
            unsigned char *room = PlatformOutputRoom(&file, static_cast<int32_t>(chunk));
            if (room == nullptr) {
                PlatformDiscardOutput(&file);
                return false;
            }
            memcpy(room, data.data() + done, chunk);
            PlatformOutputFilled(&file, static_cast<int32_t>(chunk));
            done += chunk;
        }
        return true;
    }
    // Whether the file being written has a name in the directory: only the
    // anonymous form, where the system makes one, has none.
    bool UnnamedWhileWritten() const { return GetParam().anonymousAllowed && AnonymousFilesIn(scratch.str()); }

    ScratchDir scratch;
    OutputSystem system;
    OutputFile file;
};

TEST_P(OutputTest, NewFileAppearsWholeOnCommit) {
    const std::string data(kOutputBufferUsual + 300000, 'n');  // more than one buffer's worth
    ASSERT_TRUE(Write(Target("new.bin"), std::string(data)));
    const std::vector<std::string> during = scratch.Listing();
    EXPECT_FALSE(fs::exists(scratch.path() / "new.bin"));
    if (UnnamedWhileWritten()) {
        EXPECT_TRUE(during.empty()) << "the file being written has a name: " << during.front();
    } else {
        EXPECT_EQ(during.size(), 1u);
    }
    // Windows is told to delete the named temporary with its handle, which
    // it also closes for a process that is killed.
    if (kPlatformNaming.windowsRules) {
        EXPECT_TRUE(file.deletedOnClose);
    }
    ASSERT_TRUE(PlatformCommitOutput(&file, Target("new.bin").c_str(), kNoTime));
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"new.bin"});
    EXPECT_EQ(ReadFile(scratch.path() / "new.bin"), data);
}

TEST_P(OutputTest, ExistingFileIsReplacedOnlyOnCommit) {
    WriteFile(scratch.path() / "old.txt", "old contents");
    ASSERT_TRUE(Write(Target("old.txt"), "new"));
    EXPECT_EQ(ReadFile(scratch.path() / "old.txt"), "old contents");
    ASSERT_TRUE(PlatformCommitOutput(&file, Target("old.txt").c_str(), kNoTime));
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(ReadFile(scratch.path() / "old.txt"), "new");
}

TEST_P(OutputTest, ModificationTimeIsKeptForNewAndReplacedFiles) {
    WriteFile(scratch.path() / "replaced.txt", "old contents");
    for (const char *name : {"new.txt", "replaced.txt"}) {
        ASSERT_TRUE(Write(Target(name), std::string(kOutputBufferUsual + 300000, 't')));
        ASSERT_TRUE(PlatformCommitOutput(&file, Target(name).c_str(), {true, 946684800})) << name;
        EXPECT_EQ(ModifiedSeconds(scratch.path() / name), 946684800) << name;
    }
}

TEST_P(OutputTest, DiscardLeavesTheDirectoryAsItWas) {
    WriteFile(scratch.path() / "kept.txt", "kept");
    for (const char *name : {"kept.txt", "never.txt"}) {
        ASSERT_TRUE(Write(Target(name), std::string(kOutputBufferUsual + 300000, 'd')));
        PlatformDiscardOutput(&file);
        EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"kept.txt"}) << name;
        EXPECT_EQ(ReadFile(scratch.path() / "kept.txt"), "kept") << name;
    }
}

TEST_P(OutputTest, DirectoryOfTheTargetsNameStaysAndNothingIsLeft) {
    fs::create_directories(scratch.path() / "sub");
    WriteFile(scratch.path() / "sub" / "inner", "inner");
    ASSERT_TRUE(Write(Target("sub"), "member"));
    EXPECT_FALSE(PlatformCommitOutput(&file, Target("sub").c_str(), kNoTime));
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"sub"});
    EXPECT_EQ(ReadFile(scratch.path() / "sub" / "inner"), "inner");
}

TEST_P(OutputTest, LinkAtTheTargetIsReplacedNotFollowed) {
    if (kPlatformNaming.windowsRules) GTEST_SKIP() << "links are a POSIX case";
    WriteFile(scratch.path() / "victim", "victim");
    for (const char *pointsTo : {"victim", "nothing-yet"}) {
        std::error_code error;
        fs::create_symlink(pointsTo, scratch.path() / "link", error);
        if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
        ASSERT_TRUE(Write(Target("link"), "member"));
        ASSERT_TRUE(PlatformCommitOutput(&file, Target("link").c_str(), kNoTime)) << pointsTo;
        EXPECT_FALSE(fs::is_symlink(scratch.path() / "link")) << pointsTo;
        EXPECT_EQ(ReadFile(scratch.path() / "link"), "member") << pointsTo;
        EXPECT_EQ(ReadFile(scratch.path() / "victim"), "victim") << pointsTo;
        EXPECT_EQ(scratch.Listing(), (std::vector<std::string>{"link", "victim"})) << pointsTo;
        fs::remove(scratch.path() / "link");
    }
}

TEST_P(OutputTest, DirectoryThatDoesNotExistCreatesNothing) {
    EXPECT_FALSE(OutputCreate(&system, Target("missing/x").c_str(), 1, &file));
    EXPECT_EQ(file.handle, kNoOutputHandle);
    EXPECT_TRUE(scratch.Listing().empty());
}

// ---------------------------------------------------------------------------
// A process killed between two steps of the protocol.

// The system of the test's form until it dies, after a given number of
// operations that change something: then it closes every file still open,
// as the system does for a killed process, and from then on does nothing.
struct DyingSystem : OutputSystem {
    OutputSystem *real;
    int32_t left;  // operations until it dies
    int32_t done;
    bool dead;
    std::vector<intptr_t> open;
};

DyingSystem *Dying(OutputSystem *system) { return static_cast<DyingSystem *>(system); }

void Did(DyingSystem *dying) {
    ++dying->done;
    if (--dying->left != 0) return;
    for (intptr_t handle : dying->open) dying->real->close(dying->real, handle);
    dying->open.clear();
    dying->dead = true;
}

RawCreate Opened(DyingSystem *dying, RawCreate made, const intptr_t *handle) {
    if (made == RawCreate::Created) dying->open.push_back(*handle);
    Did(dying);
    return made;
}

RawCreate DyingCreateAnonymous(OutputSystem *system, const char *directory, intptr_t *handle) {
    DyingSystem *d = Dying(system);
    if (d->dead) return RawCreate::Failed;
    return Opened(d, d->real->createAnonymous(d->real, directory, handle), handle);
}
RawCreate DyingCreateNamed(OutputSystem *system, const char *path, intptr_t *handle) {
    DyingSystem *d = Dying(system);
    if (d->dead) return RawCreate::Failed;
    return Opened(d, d->real->createNamed(d->real, path, handle), handle);
}
bool DyingDeleteOnClose(OutputSystem *system, intptr_t handle, bool deleteOnClose) {
    DyingSystem *d = Dying(system);
    if (d->dead) return false;
    const bool done = d->real->deleteOnClose(d->real, handle, deleteOnClose);
    Did(d);
    return done;
}
bool DyingWrite(OutputSystem *system, intptr_t handle, const unsigned char *bytes, int32_t count) {
    DyingSystem *d = Dying(system);
    if (d->dead) return false;
    const bool done = d->real->write(d->real, handle, bytes, count);
    Did(d);
    return done;
}
void DyingReserve(OutputSystem *system, intptr_t handle, int64_t offset, int64_t length) {
    DyingSystem *d = Dying(system);
    if (d->dead) return;
    d->real->reserve(d->real, handle, offset, length);
    Did(d);
}
bool DyingFlush(OutputSystem *system, intptr_t handle) {
    DyingSystem *d = Dying(system);
    if (d->dead) return false;
    const bool done = d->real->flush(d->real, handle);
    Did(d);
    return done;
}
void DyingSetModified(OutputSystem *system, intptr_t handle, int64_t seconds) {
    DyingSystem *d = Dying(system);
    if (d->dead) return;
    d->real->setModified(d->real, handle, seconds);
    Did(d);
}
RawLink DyingLink(OutputSystem *system, intptr_t handle, const char *path) {
    DyingSystem *d = Dying(system);
    if (d->dead) return RawLink::Failed;
    const RawLink linked = d->real->link(d->real, handle, path);
    Did(d);
    return linked;
}
bool DyingCopy(OutputSystem *system, intptr_t from, intptr_t to, int64_t length) {
    DyingSystem *d = Dying(system);
    if (d->dead) return false;
    const bool done = d->real->copy(d->real, from, to, length);
    Did(d);
    return done;
}
// Changes nothing, so no step of its own.
bool DyingExists(OutputSystem *system, const char *path) {
    DyingSystem *d = Dying(system);
    return !d->dead && d->real->exists(d->real, path);
}
bool DyingMoveOpen(OutputSystem *system, intptr_t handle, const char *to, bool replace) {
    DyingSystem *d = Dying(system);
    if (d->dead) return false;
    const bool done = d->real->moveOpen(d->real, handle, to, replace);
    Did(d);
    return done;
}
bool DyingMove(OutputSystem *system, const char *from, const char *to) {
    DyingSystem *d = Dying(system);
    if (d->dead) return false;
    const bool done = d->real->move(d->real, from, to);
    Did(d);
    return done;
}
bool DyingRemove(OutputSystem *system, const char *path) {
    DyingSystem *d = Dying(system);
    if (d->dead) return false;
    const bool done = d->real->remove(d->real, path);
    Did(d);
    return done;
}
bool DyingClose(OutputSystem *system, intptr_t handle) {
    DyingSystem *d = Dying(system);
    if (d->dead) return true;  // closed when it died
    const bool done = d->real->close(d->real, handle);
    d->open.erase(std::remove(d->open.begin(), d->open.end(), handle), d->open.end());
    Did(d);
    return done;
}
uint32_t DyingSeed(OutputSystem *system) { return Dying(system)->real->seed(Dying(system)->real); }

// Dies after steps operations; a negative number lives on.
DyingSystem MakeDying(OutputSystem *real, int32_t steps) {
    DyingSystem dying{};
    dying.createAnonymous = DyingCreateAnonymous;
    dying.createNamed = DyingCreateNamed;
    dying.deleteOnClose = DyingDeleteOnClose;
    dying.write = DyingWrite;
    dying.reserve = DyingReserve;
    dying.flush = DyingFlush;
    dying.setModified = DyingSetModified;
    dying.link = DyingLink;
    dying.copy = DyingCopy;
    dying.exists = DyingExists;
    dying.moveOpen = DyingMoveOpen;
    dying.move = DyingMove;
    dying.remove = DyingRemove;
    dying.close = DyingClose;
    dying.seed = DyingSeed;
    dying.real = real;
    dying.left = steps;
    dying.dead = steps == 0;
    return dying;
}

// How many of the moments between two steps leave a temporary file behind,
// by what it holds.  known is false where every moment until the move does
// (a POSIX file system without anonymous files).
struct Windows {
    int32_t empty;
    int32_t whole;
    bool known;
};

TEST_P(OutputTest, KilledBetweenAnyTwoStepsLeavesTheTargetWholeAndATemporaryOnlyInTheKnownWindows) {
    const std::string data(3000, 'k');
    const std::string target = "member.bin";
    Windows expected[2];  // a new target, an existing one
    if (kPlatformNaming.windowsRules) {
        // Between creating the file and marking it; over an existing file
        // also between lifting the mark and the move through the handle (a
        // new target takes its name while still marked).
        expected[0] = {1, 0, true};
        expected[1] = {1, 1, true};
    } else if (UnnamedWhileWritten()) {
        // Between the link to the temporary name and the rename over the
        // existing target.
        expected[0] = {0, 0, true};
        expected[1] = {0, 1, true};
    } else {
        expected[0] = expected[1] = {0, 0, false};
    }
    for (const bool existing : {false, true}) {
        const char *label = existing ? "over an existing file" : "into an empty directory";
        // What a run whose system dies after the given step (never, when
        // negative) leaves: the target's bytes, and what else is there.
        struct Outcome {
            bool committed;
            bool died;
            int32_t steps;
            std::string target;
            std::vector<std::string> others;
        };
        const auto run = [&](int32_t dieAfter) {
            for (const auto &item : fs::directory_iterator(scratch.path())) fs::remove_all(item.path());
            if (existing) WriteFile(scratch.path() / target, "old");
            DyingSystem dying = MakeDying(&system, dieAfter);
            const bool committed = WriteOn(&dying, Target(target), data) &&
                                   PlatformCommitOutput(&file, Target(target).c_str(), {true, 946684800});
            Outcome outcome{committed, dying.dead, dying.done, "", scratch.Listing()};
            const auto named = std::find(outcome.others.begin(), outcome.others.end(), target);
            if (named != outcome.others.end()) {
                outcome.target = ReadFile(scratch.path() / target);
                outcome.others.erase(named);
            }
            return outcome;
        };
        const Outcome lived = run(-1);
        ASSERT_FALSE(lived.died);
        EXPECT_TRUE(lived.committed) << label;
        EXPECT_EQ(lived.target, data) << label;
        EXPECT_TRUE(lived.others.empty()) << label;

        Windows seen = {0, 0, true};
        for (int32_t kill = 0; kill <= lived.steps; ++kill) {
            const Outcome outcome = run(kill);
            EXPECT_TRUE(outcome.target == data || outcome.target == (existing ? "old" : ""))
                << label << ", killed after step " << kill << ": the target holds " << outcome.target.size()
                << " bytes";
            ASSERT_LE(outcome.others.size(), 1u) << label << ", killed after step " << kill;
            if (outcome.others.empty()) continue;
            const std::string held = ReadFile(scratch.path() / outcome.others.front());
            if (held.empty()) {
                ++seen.empty;
            } else if (held == data) {
                ++seen.whole;
            } else if (expected[existing].known) {
                ADD_FAILURE() << label << ", killed after step " << kill << ": part of the member is left in "
                              << outcome.others.front();
            }
        }
        if (expected[existing].known) {
            EXPECT_EQ(seen.empty, expected[existing].empty) << label << ": moments that leave an empty temporary";
            EXPECT_EQ(seen.whole, expected[existing].whole) << label << ": moments that leave the whole member";
        }
    }
}

// ---------------------------------------------------------------------------
// A system that will not give a file made without a name any name.

// Refuses every link, as a kernel before 6.10 does for an ordinary user
// where there is no /proc, and counts how often it was asked.
struct RefusingSystem : OutputSystem {
    int32_t linksAsked;
};

RawLink RefuseLink(OutputSystem *system, intptr_t, const char *) {
    ++static_cast<RefusingSystem *>(system)->linksAsked;
    return RawLink::Refused;
}

TEST_P(OutputTest, FileTheSystemWillNotLinkIsCopiedAndLaterFilesAreNamedAtOnce) {
    if (!UnnamedWhileWritten()) GTEST_SKIP() << "only a file without a name needs a link";
    RefusingSystem refusing{};
    static_cast<OutputSystem &>(refusing) = system;
    refusing.link = RefuseLink;
    const std::string data(kOutputBufferUsual + 300000, 'c');  // more than one buffer's worth
    WriteFile(scratch.path() / "replaced.bin", "old contents");
    struct Case {
        const char *name;
        std::vector<std::string> listing;
    };
    const Case cases[] = {
        {"first.bin", {"first.bin", "replaced.bin"}},     // refused: the link, then the copy
        {"replaced.bin", {"first.bin", "replaced.bin"}},  // named from the start
        {"third.bin", {"first.bin", "replaced.bin", "third.bin"}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteOn(&refusing, Target(c.name), data)) << c.name;
        // Until the first refusal, the file has no name while it is
        // written; after it, a temporary one.
        EXPECT_EQ(file.anonymous, !refusing.linkRefused) << c.name;
        ASSERT_TRUE(PlatformCommitOutput(&file, Target(c.name).c_str(), {true, 946684800})) << c.name;
        EXPECT_TRUE(refusing.linkRefused) << c.name;
        EXPECT_EQ(scratch.Listing(), c.listing) << c.name;
        EXPECT_EQ(ReadFile(scratch.path() / c.name), data) << c.name;
        EXPECT_EQ(ModifiedSeconds(scratch.path() / c.name), 946684800) << c.name;
    }
    EXPECT_EQ(refusing.linksAsked, 1) << "a link was asked for after the system refused one";
}

#ifndef _WIN32
// The copy a refused link needs, done by the kernel where it can, and
// through a buffer where it will not: copy_file_range does not append to a
// file opened with O_APPEND (EBADF), as some file systems and sandboxes do
// not copy at all.
TEST(OutputCopyTest, CopiesTheWholeFileWhetherTheKernelCopiesOrNot) {
    ScratchDir scratch;
    std::string data(kOutputBufferSize + 12345, '\0');  // more than one step of either kind
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    WriteFile(scratch.path() / "from", data);
    struct Case {
        const char *label;
        int flags;
    };
    for (const Case c : {Case{"in the kernel", O_WRONLY}, Case{"through the buffer", O_WRONLY | O_APPEND}}) {
        const int from = open((scratch.path() / "from").c_str(), O_RDONLY | O_CLOEXEC);
        const int to = open((scratch.path() / "to").c_str(), c.flags | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
        EXPECT_TRUE(OutputRawCopy(nullptr, from, to, static_cast<int64_t>(data.size()))) << c.label;
        close(from);
        close(to);
        EXPECT_TRUE(ReadFile(scratch.path() / "to") == data) << c.label;
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Forms, OutputTest,
                         ::testing::Values(FormCase{"AnonymousWhereTheSystemCan", true},
                                           FormCase{"NamedTemporary", false}),
                         [](const ::testing::TestParamInfo<FormCase> &info) {
                             return std::string(info.param.label);
                         });

}  // namespace
