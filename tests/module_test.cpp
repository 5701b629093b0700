// The shipped shared library, loaded the way a host loads it: by path at run
// time, through GetInterface alone.
#include <dlfcn.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "tarreader.h"
#include "tests/support/memory_stream.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tar_builder.h"

namespace {

// Each test runs against its own dlopen handle and a function table that SetUp obtains through the
// one looked-up symbol. Archives are built in memory, opened through the table, queried or
// extracted by entry index, then closed. Closing must come before TearDown, because the table's
// functions live in the module that dlclose releases.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here rather than at some later call.
        module = dlopen(TARREADER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto getInterface = reinterpret_cast<GetInterfaceFunction>(dlsym(module, "GetInterface"));
        ASSERT_NE(getInterface, nullptr);
        ASSERT_EQ(getInterface(&table), &table);
    }
    void TearDown() override {
        // TearDown runs even after a fatal assertion in SetUp, so module may still be null.
        if (module != nullptr) dlclose(module);
    }
    void *module = nullptr;
    ReaderInterface table{};
};

TEST_F(ModuleTest, ExportsOnlyGetInterface) {
    for (const char *name : {"OpenArchive", "ScanArchive", "AppendEntry", "moduleInstance",
                             "ModuleStartNotification", "PlatformMessageBox"}) {
        EXPECT_EQ(dlsym(module, name), nullptr) << name;
    }
}

TEST_F(ModuleTest, HostCallingOrder) {
    auto bytes = ArchiveBuilder().Add({"docs/readme.txt", "hello"}).Add({"b.bin", "xy"}).End().bytes();
    MemoryStream stream(bytes);
    ArchiveHandle *handle = nullptr;
    ASSERT_EQ(table.openArchive(stream.host(), nullptr, 0, 0, &handle), 0);
    ASSERT_EQ(table.getEntryCount(handle), 2);
    EntryInfo info{};
    ASSERT_EQ(table.getEntryInfo(handle, 0, &info), 0);
    EXPECT_STREQ(info.name, "docs/readme.txt");
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(strlen(info.dateText), 16u);
    ScratchDir scratch;
    ASSERT_EQ(table.extractEntry(handle, 0, scratch.str().c_str(), 0, 0), 0);
    // The entry docs/readme.txt lands directly in the scratch directory: its docs part is dropped.
    EXPECT_EQ(ReadFile(scratch.path() / "readme.txt"), "hello");
    table.closeArchive(handle);
}

TEST_F(ModuleTest, WarningGoesToStandardErrorAsOneLine) {
    Block bad = MakeHeader({"bad", "1"});
    // Z is no octal digit, so the second header's size cannot be read as a number.
    Poke(bad, SizeOffset(Layout::Standard), "0000000000Z");
    auto bytes = ArchiveBuilder().Add({"good", "1"}).AddRaw(bad, 1).End().bytes();
    MemoryStream stream(bytes);
    ArchiveHandle *handle = nullptr;
    ::testing::internal::CaptureStderr();
    // Not asserted until the capture has ended, so a failure cannot leave standard error
    // redirected.
    const int32_t result = table.openArchive(stream.host(), nullptr, 0, 0, &handle);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, TR_OK);
    // The entry ahead of the damaged header stays usable.
    EXPECT_EQ(table.getEntryCount(handle), 1);
    EXPECT_EQ(said, "Veltrane TAR speed reader: WARNING: corrupted file\n");
    table.closeArchive(handle);
}

}  // namespace
