// The operation table, the handle's life and the module start notification.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/scan_fixture.h"

namespace {

TEST(InterfaceTest, GetInterfaceFillsFiveSlotsInOrder) {
    ReaderInterface table;
    // The 0xAB fill makes gaps visible. A byte that GetInterface did not write would stay 0xAB in
    // this table but 0 in the second one, which starts zeroed, and the memcmp would differ.
    memset(&table, 0xAB, sizeof table);
    EXPECT_EQ(GetInterface(&table), &table);
    EXPECT_EQ(table.openArchive, &OpenArchive);
    EXPECT_EQ(table.closeArchive, &CloseArchive);
    EXPECT_EQ(table.getEntryInfo, &GetEntryInfo);
    EXPECT_EQ(table.extractEntry, &ExtractEntry);
    EXPECT_EQ(table.getEntryCount, &GetEntryCount);
    // No state: a second call gives the same table.
    ReaderInterface again{};
    GetInterface(&again);
    EXPECT_EQ(memcmp(&table, &again, sizeof table), 0);
}

TEST(InterfaceTest, NullHandlesAreHarmless) {
    // CloseArchive has no result to compare, so returning at all is the check.
    CloseArchive(nullptr);
    EXPECT_EQ(GetEntryCount(nullptr), 0);
}

TEST(InterfaceTest, OpenKeepsTheHostsValues) {
    auto bytes = ArchiveBuilder().Add({"a", "1"}).End().bytes();
    MemoryStream stream(bytes);
    ArchiveHandle *handle = nullptr;
    // 0x55, 1234 and 99 all differ, so a value kept in the wrong field fails a comparison below.
    ASSERT_EQ(OpenArchive(stream.host(), reinterpret_cast<void *>(0x55), 1234, 99, &handle), TR_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->hostValue, 1234);
    EXPECT_EQ(handle->stream, stream.host());
    EXPECT_EQ(handle->ownerWindow, reinterpret_cast<void *>(0x55));
    EXPECT_EQ(GetEntryCount(handle), 1);
    CloseArchive(handle);
}

TEST(InterfaceTest, ArchiveOfZeroBlocksOpensEmpty) {
    // 10240 bytes are 20 blocks of 512. The first zero block ends the scan before an entry is
    // appended, so the list is never allocated.
    OpenedArchive archive(std::vector<unsigned char>(10240, 0));
    EXPECT_EQ(archive.result, TR_OK);
    ASSERT_NE(archive.handle, nullptr);
    EXPECT_EQ(GetEntryCount(archive.handle), 0);
    EXPECT_EQ(archive.handle->list, nullptr);
    EXPECT_EQ(archive.counting.live, 1);  // the handle alone
}

TEST(InterfaceTest, CorruptedFirstHeaderOpensEmptyAfterTheWarning) {
    Block header = MakeHeader({"bad", "12345"});
    // 9 is no octal digit, so the scan stops before its first entry. The open still answers TR_OK,
    // which leaves the warning as the only sign of trouble.
    Poke(header, SizeOffset(Layout::Standard), "0000000009\0");
    OpenedArchive archive(ArchiveBuilder().AddRaw(header, 1).End().bytes(), {}, -1, reinterpret_cast<void *>(0x77));
    EXPECT_EQ(archive.result, TR_OK);
    EXPECT_EQ(GetEntryCount(archive.handle), 0);
    EXPECT_EQ(archive.Warnings(), 1);
    EXPECT_EQ(RecordedWarningsSeen()->lastOwner, reinterpret_cast<void *>(0x77));
}

TEST(InterfaceTest, RewindFailureLeavesTheHandleNull) {
    auto bytes = ArchiveBuilder().Add({"a", "1"}).End().bytes();
    MemoryStream stream(bytes, {RewindFails()});
    // Starts as a non-null pointer, so the null below proves that the failed open wrote to it.
    ArchiveHandle *handle = reinterpret_cast<ArchiveHandle *>(&stream);
    EXPECT_EQ(OpenArchive(stream.host(), nullptr, 0, 0, &handle), TR_OPEN_FAILED);
    EXPECT_EQ(handle, nullptr);
}

TEST(ModuleStartTest, KeepsTheFirstInstanceForEveryNotification) {
    // moduleInstance is global and InstanceIsKeptAtLoad needs its load-time value, so it is put
    // back at the end. The checks are EXPECT, not ASSERT, so that a failure still reaches that
    // line.
    void *const saved = moduleInstance;
    moduleInstance = nullptr;
    int first = 0;
    int second = 0;
    // A null instance is acknowledged with 1 but does not count as the first, so &first can still
    // be kept.
    EXPECT_EQ(ModuleStartNotification(nullptr), 1);
    EXPECT_EQ(moduleInstance, nullptr);
    EXPECT_EQ(ModuleStartNotification(&first), 1);
    EXPECT_EQ(ModuleStartNotification(&second), 1);
    EXPECT_EQ(moduleInstance, &first);
    moduleInstance = saved;
}

TEST(ModuleStartTest, InstanceIsKeptAtLoad) { EXPECT_NE(moduleInstance, nullptr); }

}  // namespace
