// tarview_pieces_test.cpp - the browser's Win32 pieces under Wine: the
// extensions taken from the Open dialog's patterns, the association's keys
// written and taken away (a default that was there before given back), the
// kept layout read back (and values out of range passed over), the
// locale's texts for sizes and times, the shell's types, the overwrite
// question's text.  The registry is the test prefix's own; every case
// leaves it as it found it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "association.h"
#include "browser_view.h"
#include "file_drop.h"
#include "layout_store.h"
#include "locale_text.h"
#include "member_kinds.h"
#include "overwrite_prompt.h"
#include "shell_types.h"
#include "temp_folder.h"

namespace {

// The path has no space in it, yet the command and icon expected below hold it in quotes, so the
// quoting is checked whatever the folder is called.
const wchar_t kProgram[] = L"C:\\Programs\\tarview\\tarview.exe";

// Any failure to open counts as absent, not just a missing key. The key is looked for under
// HKEY_CURRENT_USER, where SetValue and DeleteKey work too.
bool KeyExists(const std::wstring &key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

// The string value, "<none>" when there is none, "<type N>" for another type.
std::wstring Value(const std::wstring &key, const wchar_t *name) {
    wchar_t text[512] = L"";
    DWORD bytes = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return L"<none>";
    const LONG code = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &bytes);
    RegCloseKey(opened);
    if (code != ERROR_SUCCESS) return L"<none>";
    if (type != REG_SZ) return L"<type " + std::to_wstring(type) + L">";
    text[bytes / sizeof(wchar_t)] = L'\0';
    return text;
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
// calling test runs on. Missing parent keys are made on the way, so ".gz\\OpenWithProgids" can be
// set with no ".gz" there.
void SetValue(const std::wstring &key, const wchar_t *name, const std::wstring &value) {
    HKEY opened = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
        ERROR_SUCCESS);
    // The size is in bytes and counts the terminator: "Other.Archive" is 13 characters, so 28
    // bytes are written.
    RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
}

// RegDeleteKeyW refuses a key that still has subkeys, so the tree goes first. The results are
// passed over because the fixtures call this for keys that are often not there.
void DeleteKey(const std::wstring &key) {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

// For failure messages alone: each UTF-16 unit past ASCII becomes '?', so two different texts may
// come out the same and the result must not be compared.
std::string Narrow(const std::wstring &wide) {
    std::string narrow;
    for (const wchar_t c : wide) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

// Only the part after the last dot counts, in lower case and once, in the order first met. The
// flag is true when the pattern is a star and that one extension: "*.tgz" gives .tgz with true,
// "*.tar.gz" gives .gz with false, since a .gz need not hold a tar. In the third case four
// patterns give three extensions, .xz coming twice. The last case holds what yields nothing: a
// bare wildcard, a name without a star, a wildcard inside the extension, an empty pattern and a
// lone dot.
TEST(Association, ExtensionsComeFromTheOpenPatterns) {
    const struct {
        const char *patterns;
        std::vector<std::pair<std::wstring, bool>> extensions;
    } cases[] = {
        {"*.tar", {{L".tar", true}}},
        {"*.tar;*.tar.gz;*.tgz", {{L".tar", true}, {L".gz", false}, {L".tgz", true}}},
        {"*.TAR;*.tar.XZ;*.txz;*.tar.xz", {{L".tar", true}, {L".xz", false}, {L".txz", true}}},
        {"*.*;x.tar;*.t?z;;*.", {}},
    };
    for (const auto &one : cases) {
        std::vector<std::pair<std::wstring, bool>> found;
        for (const AssociatedExtension &extension : ExtensionsOfPatterns(one.patterns)) {
            found.emplace_back(extension.extension, extension.archiveName);
        }
        // The vectors are compared whole, so order and number count as well as the pairs.
        EXPECT_EQ(found, one.extensions) << one.patterns;
    }
}

// Cleaning both before and after means that keys left by a run that was broken off cannot pass for
// this case's own.
class AssociationKeys : public ::testing::Test {
protected:
    const std::vector<AssociatedExtension> extensions = ExtensionsOfPatterns("*.tar;*.tar.gz;*.tgz");
    const std::wstring classes = L"Software\\Classes\\";

    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    // Whole keys go, other programs' values in them included, so this fixture belongs only in a
    // registry that may be thrown away.
    void Clean() {
        for (const wchar_t *key : {L".tar", L".gz", L".tgz", L"Applications\\tarview.exe", kTarviewProgId}) {
            DeleteKey(classes + key);
        }
        DeleteKey(L"Software\\tarreader\\tarview\\Association");
    }
};

TEST_F(AssociationKeys, AppearThenGo) {
    std::wstring problem;
    ASSERT_TRUE(WriteAssociation(kProgram, extensions, &problem)) << Narrow(problem);
    // The quotes around %1 keep a path with spaces one argument when the shell puts the file's
    // name in.
    const std::wstring command = L"\"" + std::wstring(kProgram) + L"\" \"%1\"";
    const std::wstring progId = classes + kTarviewProgId;
    EXPECT_EQ(Value(progId, nullptr), L"TAR archive");
    EXPECT_EQ(Value(progId + L"\\shell\\open\\command", nullptr), command);
    EXPECT_EQ(Value(progId + L"\\DefaultIcon", nullptr), L"\"" + std::wstring(kProgram) + L"\",0");
    EXPECT_EQ(Value(classes + L".tar", nullptr), kTarviewProgId);
    EXPECT_EQ(Value(classes + L".tgz", nullptr), kTarviewProgId);
    // A .gz file is offered to tarview, not given to it.
    EXPECT_EQ(Value(classes + L".gz", nullptr), L"<none>");
    EXPECT_EQ(Value(classes + L".gz\\OpenWithProgids", kTarviewProgId), L"<type 0>");
    EXPECT_EQ(Value(classes + L".tar\\OpenWithProgids", kTarviewProgId), L"<type 0>");
    const std::wstring application = classes + L"Applications\\tarview.exe";
    EXPECT_EQ(Value(application + L"\\shell\\open\\command", nullptr), command);
    for (const wchar_t *extension : {L".tar", L".gz", L".tgz"}) {
        EXPECT_EQ(Value(application + L"\\SupportedTypes", extension), L"") << Narrow(extension);
    }
    EXPECT_TRUE(AssociationWritten(kProgram, extensions));
    // The same keys do not count for a program at another path, so a copy of tarview that was
    // moved is told that it is not associated.
    EXPECT_FALSE(AssociationWritten(L"C:\\elsewhere\\tarview.exe", extensions));

    ASSERT_TRUE(RemoveAssociation(extensions, &problem)) << Narrow(problem);
    // SetUp left none of these keys, so everything under them came from WriteAssociation and
    // nothing may remain.
    for (const wchar_t *key : {L".tar", L".gz", L".tgz", L"Applications\\tarview.exe", kTarviewProgId}) {
        EXPECT_FALSE(KeyExists(classes + key)) << Narrow(key);
    }
    EXPECT_FALSE(AssociationWritten(kProgram, extensions));
}

TEST_F(AssociationKeys, GiveBackWhatWasThere) {
    // Three things that are not tarview's: a default it will replace, a value beside that default,
    // and another program's entry in a list both share. Removal has to give back the first and
    // leave the other two alone.
    SetValue(classes + L".tar", nullptr, L"Other.Archive");
    SetValue(classes + L".tar", L"Content Type", L"application/x-tar");
    SetValue(classes + L".gz\\OpenWithProgids", L"Other.Archive", L"");
    std::wstring problem;
    ASSERT_TRUE(WriteAssociation(kProgram, extensions, &problem)) << Narrow(problem);
    EXPECT_EQ(Value(classes + L".tar", nullptr), kTarviewProgId);
    // Written twice, the default kept is still the other program's.
    ASSERT_TRUE(WriteAssociation(kProgram, extensions, &problem)) << Narrow(problem);
    ASSERT_TRUE(RemoveAssociation(extensions, &problem)) << Narrow(problem);
    EXPECT_EQ(Value(classes + L".tar", nullptr), L"Other.Archive");
    EXPECT_EQ(Value(classes + L".tar", L"Content Type"), L"application/x-tar");
    EXPECT_EQ(Value(classes + L".gz\\OpenWithProgids", L"Other.Archive"), L"");
    EXPECT_EQ(Value(classes + L".gz\\OpenWithProgids", kTarviewProgId), L"<none>");
    // Nothing was under .tgz beforehand, so the key itself goes, while .tar and .gz stay for what
    // others keep in them.
    EXPECT_FALSE(KeyExists(classes + L".tgz"));
    EXPECT_FALSE(KeyExists(L"Software\\tarreader\\tarview\\Association"));
}

class KeptLayoutValues : public ::testing::Test {
protected:
    void SetUp() override { DeleteKey(kTarviewSettingsKey); }
    void TearDown() override { DeleteKey(kTarviewSettingsKey); }
};

TEST_F(KeptLayoutValues, ReadBackAsKept) {
    KeptLayout kept;
    kept.width = 900;
    kept.height = 640;
    kept.hasPosition = true;
    // The position has to lie on a monitor of the machine running the test, or it would be passed
    // over as in the next case.
    kept.left = 40;
    kept.top = 30;
    kept.maximized = true;
    kept.columnWidths[0] = 250;
    kept.columnWidths[3] = 90;
    kept.sortColumn = 2;
    kept.descending = true;
    // Letters outside ASCII show that the folder's name passes through the registry unharmed.
    kept.openFolder = L"Z:\\tmp\\Grüße";
    kept.extractFolder = L"C:\\users\\out";
    kept.openWhenDone = true;
    kept.searchEverywhere = true;
    SaveLayout(kept);
    // A fresh record, so what is checked below can only have come from the registry or the
    // defaults.
    KeptLayout read;
    LoadLayout(&read);
    EXPECT_EQ(read.width, 900);
    EXPECT_EQ(read.height, 640);
    EXPECT_TRUE(read.hasPosition);
    EXPECT_EQ(read.left, 40);
    EXPECT_EQ(read.top, 30);
    EXPECT_TRUE(read.maximized);
    EXPECT_EQ(read.columnWidths[0], 250);
    EXPECT_EQ(read.columnWidths[1], 0);
    EXPECT_EQ(read.columnWidths[3], 90);
    EXPECT_EQ(read.sortColumn, 2);
    EXPECT_TRUE(read.descending);
    EXPECT_EQ(read.openFolder, kept.openFolder);
    EXPECT_EQ(read.extractFolder, kept.extractFolder);
    EXPECT_TRUE(read.openWhenDone);
    EXPECT_TRUE(read.searchEverywhere);
}

TEST_F(KeptLayoutValues, OutOfRangeIsAsIfNeverKept) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTarviewSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // Top alone is a good value, but a position needs both halves, so the bad Left spoils it.
    // Maximized is neither 0 nor 1 and is read as not set.
    const struct {
        const wchar_t *name;
        DWORD value;
    } values[] = {{L"Width", 20}, {L"Height", 100000}, {L"Left", 90000},
                  {L"Top", 10},   {L"SortColumn", 99}, {L"Maximized", 7}};
    for (const auto &one : values) {
        RegSetValueExW(key, one.name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one.value), sizeof one.value);
    }
    // Each width is judged on its own: 5 is too narrow and x is no number, so both read as 0,
    // while the 300 between them is kept in its place.
    const wchar_t columns[] = L"5,300,x";
    RegSetValueExW(key, L"Columns", 0, REG_SZ, reinterpret_cast<const BYTE *>(columns), sizeof columns);
    RegCloseKey(key);
    KeptLayout read;
    LoadLayout(&read);
    // Compared with a default record rather than with numbers, so the default size can change
    // without touching this test.
    const KeptLayout defaults;
    EXPECT_EQ(read.width, defaults.width);
    EXPECT_EQ(read.height, defaults.height);
    EXPECT_FALSE(read.hasPosition);  // no monitor shows x = 90000
    EXPECT_EQ(read.sortColumn, -1);
    EXPECT_FALSE(read.maximized);
    EXPECT_EQ(read.columnWidths[0], 0);
    EXPECT_EQ(read.columnWidths[1], 300);
    EXPECT_EQ(read.columnWidths[2], 0);
}

TEST(LocaleText, NumbersAndTimesFollowTheLocale) {
    // The suite runs with TZ=UTC0, so local time is UTC.
    const struct {
        const wchar_t *locale;
        int64_t number;
        const wchar_t *grouped;
        int64_t time;
        const wchar_t *written;
    } cases[] = {
        {L"en-US", 1234567, L"1,234,567", 1700000000, L"11/14/2023 10:13 PM"},
        {L"de-DE", 1234567, L"1.234.567", 1700000000, L"14.11.2023 22:13"},
        {L"en-US", 0, L"0", 0, L"1/1/1970 12:00 AM"},
        {L"en-US", -5, L"-5", -20000000000000, L""},
    };
    // 1700000000 is 22:13:20 UTC on 14 November 2023, and the seconds are dropped. The last time
    // lies some 630,000 years before 1970, far below 1601, where Windows file times begin.
    for (const auto &one : cases) {
        EXPECT_EQ(NumberText(one.number, one.locale), one.grouped) << Narrow(one.locale);
        EXPECT_EQ(TimeText(one.time, one.locale), one.written) << Narrow(one.locale) << " " << one.time;
    }
    // Groups of three, then of two ("3;2;0"), which the number format's
    // field takes as 32.
    EXPECT_EQ(NumberText(1234567, L"hi-IN"), L"12,34,567");
    // The group of two has to repeat up to the front: 890 is split off first, then 67, 45 and 23,
    // which leaves 1.
    EXPECT_EQ(NumberText(1234567890, L"hi-IN"), L"1,23,45,67,890");
    EXPECT_EQ(ExactSizeText(1, L"en-US"), L"1 byte");
    EXPECT_EQ(ExactSizeText(10067561, L"en-US"), L"10,067,561 bytes");
}

// A unit is 1024 of the one below: 1536 / 1024 gives 1.50 KB and 10067561 / 1048576 gives 9.60 MB.
// 1023 is the last size written in bytes. No locale is passed, so the comma in it comes from the
// prefix's own.
TEST(LocaleText, SizesInKilobytesOrMegabytes) {
    const struct {
        int64_t bytes;
        const wchar_t *text;
    } cases[] = {{0, L"0 bytes"},        {1, L"1 byte"},     {532, L"532 bytes"},
                 {1023, L"1,023 bytes"}, {1536, L"1.50 KB"}, {10067561, L"9.60 MB"}};
    for (const auto &one : cases) EXPECT_EQ(SizeText(one.bytes), one.text) << one.bytes;
}

// The tip the folder list shows over a row, which the window gives the list
// when it asks (LVN_GETINFOTIP).  Wine's list view never asks, and it does
// not carry the notification from another process, so the text is tested
// here rather than on the screen.
TEST(BrowserTips, ARowSaysItsPathAndItsExactBytes) {
    // There is no entry for "src/", so that folder has to be made from the path of main.c, while
    // "docs/" comes as an entry of its own.
    const struct {
        const char *path;
        int kind;
        int64_t size;
    } given[] = {{"docs/", kMemberDirectory, 0},
                 {"docs/guide.txt", kMemberFile, 3000},
                 {"notes.txt", kMemberFile, 1234567},
                 {"one.txt", kMemberFile, 1},
                 {"src/main.c", kMemberFile, 0}};
    std::vector<BrowserMember> members;
    for (const auto &one : given) {
        BrowserMember member;
        member.path = one.path;
        member.kind = one.kind;
        member.size = one.size;
        // Taken before push_back, so the number is the index the member is about to get.
        member.entry = static_cast<int32_t>(members.size());
        members.push_back(member);
    }
    FolderModel model;
    BuildFolderModel(&model, members);
    // A folder's tip is its path, a file's its path and its bytes in the
    // locale's grouping (en-US in the prefix), beside Size's KB or MB.
    const std::vector<BrowserRow> root = FolderRows(model, 0);
    std::vector<std::wstring> tips;
    for (const BrowserRow row : root) tips.push_back(RowTipText(model, row));
    // Folders come before files, each group by name, and the slash that ends "docs/" is not shown.
    EXPECT_EQ(tips,
              (std::vector<std::wstring>{L"docs", L"src", L"notes.txt\n1,234,567 bytes", L"one.txt\n1 byte"}));
    // The next line uses the row's folder number, which means something only for a folder, so the
    // test stops here otherwise.
    ASSERT_TRUE(RowIsFolder(root[0]));
    const std::vector<BrowserRow> docs = FolderRows(model, root[0].folder);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(RowTipText(model, docs[0]), L"docs/guide.txt\n3,000 bytes");
}

TEST(ShellTypes, AskedOncePerExtension) {
    const struct {
        const wchar_t *name;
        const wchar_t *extension;
    } cases[] = {{L"README.md", L".md"}, {L"a.TXT", L".txt"}, {L"Makefile", L""},
                 {L".profile", L""},     {L"x.", L""},        {L"archive.tar.gz", L".gz"}};
    for (const auto &one : cases) EXPECT_EQ(ExtensionOf(one.name), one.extension) << Narrow(one.name);
    ShellTypes types;
    // This reference is read again after a later call has added an entry, so ShellTypeOf must
    // return one that stays valid while the cache grows.
    const ShellType &folder = ShellTypeOf(&types, L"docs", true);
    EXPECT_FALSE(folder.typeName.empty());
    const ShellType &text = ShellTypeOf(&types, L"notes.txt", false);
    EXPECT_FALSE(text.typeName.empty());
    EXPECT_NE(text.typeName, folder.typeName);
    ShellTypeOf(&types, L"other.TXT", false);
    // notes.txt and other.TXT share one entry because the extension is lowered first, and the
    // folder's type is kept outside this map.
    EXPECT_EQ(types.byExtension.size(), 1u);
    EXPECT_NE(SystemSmallIcons(), nullptr);
}

TEST(OverwritePrompt, SaysWhichFileAndWhatEachIs) {
    OverwriteQuestion question;
    question.file = L"C:\\out\\notes.txt";
    question.existingSize = 2048;
    question.incomingSize = 532;
    question.incomingTime = 1700000000;
    question.incomingHasTime = true;
    const std::wstring text = OverwriteText(question);
    // Only parts are looked for, so the wording around them may change. The existing 2048 bytes
    // are 2.00 KB, and the incoming 532 stay in bytes.
    for (const wchar_t *part : {L"C:\\out\\notes.txt", L"2.00 KB", L"532 bytes", L"Replace"}) {
        EXPECT_NE(text.find(part), std::wstring::npos) << Narrow(part) << " in " << Narrow(text);
    }
}

// What a drop would get: the data object a drag out hands to its target.
TEST(FileDrop, OffersTheFilesAsExplorerDoes) {
    const std::vector<std::wstring> files = {L"C:\\temp\\tarview-1\\1\\docs", L"C:\\temp\\tarview-1\\1\\Grüße.txt"};
    // The object comes with one reference, which is the test's to release at the end.
    IDataObject *data = MakeFileDrop(files);
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&format), S_OK);
    STGMEDIUM medium = {};
    ASSERT_EQ(data->GetData(&format, &medium), S_OK);
    auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    for (UINT i = 0; i < 2; ++i) {
        wchar_t name[MAX_PATH] = L"";
        DragQueryFileW(drop, i, name, MAX_PATH);
        EXPECT_EQ(std::wstring(name), files[i]);
    }
    GlobalUnlock(medium.hGlobal);
    // GetData hands the memory over to the caller, so it is unlocked and released here before
    // medium is filled again.
    ReleaseStgMedium(&medium);
    // This format has no fixed number: it is registered by name and gets its number at run time.
    // Its data is a single DWORD, here asking the target to copy rather than move.
    FORMATETC effect = {static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT)), nullptr,
                        DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    ASSERT_EQ(data->GetData(&effect, &medium), S_OK);
    EXPECT_EQ(*static_cast<DWORD *>(GlobalLock(medium.hGlobal)), static_cast<DWORD>(DROPEFFECT_COPY));
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    FORMATETC text = {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_NE(data->QueryGetData(&text), S_OK);
    IEnumFORMATETC *formats = nullptr;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    // Room for four where two are expected, so a format too many would show in the count.
    FORMATETC listed[4];
    ULONG count = 0;
    formats->Next(4, listed, &count);
    EXPECT_EQ(count, 2u);
    formats->Release();
    // Release returns the references left. Zero shows that neither the enumerator nor the two
    // media still hold the object.
    EXPECT_EQ(data->Release(), 0u);
}

TEST(TempFolder, FreshSubfoldersGoWithTheFolder) {
    // A folder left by a tarview that no longer runs, and one whose name
    // holds no PID.
    wchar_t base[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, base), 0u);
    // The path from GetTempPathW ends in a backslash, so the name follows directly. The number
    // fits a 32-bit PID (at most 4294967295) but is taken to be no running process's.
    const std::wstring gone = std::wstring(base) + L"tarview-4000000000";
    ASSERT_TRUE(CreateDirectoryW(gone.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    HANDLE left = CreateFileW((gone + L"\\left.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(left, INVALID_HANDLE_VALUE);
    // Opened without sharing, the file could not be deleted while this handle is open.
    CloseHandle(left);
    const std::wstring other = std::wstring(base) + L"tarview-notanumber";
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    TempFolder temp;
    std::wstring first;
    std::wstring second;
    std::wstring problem;
    ASSERT_TRUE(NewTempSubfolder(&temp, &first, &problem)) << Narrow(problem);
    ASSERT_TRUE(NewTempSubfolder(&temp, &second, &problem)) << Narrow(problem);
    EXPECT_NE(first, second);
    const std::wstring file = second + L"\\inside.txt";
    // Windows refuses to delete a read-only file, so RemoveTempFolder has to clear the attribute
    // first. Without this file the test would pass even if it did not.
    HANDLE made =
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    // Copied before the call, which gets the record by pointer and may change it.
    const std::wstring root = temp.root;
    RemoveTempFolder(&temp);
    EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(gone.c_str()), INVALID_FILE_ATTRIBUTES);
    // A name that is no tarview's of a PID stays.
    EXPECT_NE(GetFileAttributesW(other.c_str()), INVALID_FILE_ATTRIBUTES);
    // tarview leaves this folder alone, so the test takes it away itself. It is empty, as
    // RemoveDirectoryW requires.
    RemoveDirectoryW(other.c_str());
}

}  // namespace
