// arguments.cpp - reading tarhost's command line, and the usage and help
// texts that describe it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive_formats.h"
#include "arguments.h"
#include "host_platform.h"
#include "member_lookup.h"
#include "report.h"
#include "tarreader.h"

#ifndef TARHOST_VERSION
// Stands in only where the build defines no TARHOST_VERSION of its own. It has to be a string,
// since --version prints it through %s.
#define TARHOST_VERSION "unknown"
#endif

namespace {

// The stream is the caller's choice because the same text serves two ends: standard output as the
// head of the help, standard error after a command line that was refused.
void PrintUsage(FILE *to) {
    fprintf(to,
            "usage: tarhost [--module PATH] list [--entries] [--json | -l] ARCHIVE\n"
            "       tarhost [--module PATH] extract ARCHIVE [-C DIR] [-v] [--jobs N] [--flat]\n"
            "                   [--no-same-owner] [--no-same-permissions] [--numeric-owner]\n"
            "                                       (--all | MEMBER...)\n"
            "       tarhost --help | --version\n");
}

// Where the module is looked for without --module, in the order tried, as
// the rest of --module's lines in the help.
std::string ModuleSearch() {
    // A line break and 24 spaces, the column where PrintHelp's option descriptions begin, so that
    // the continued lines stand under the first one. Moving that column in the help means changing
    // this too.
    const std::string indent = "\n                        ";
    std::string text;
    // An empty installed path means there is no further place to name, so the one in tarhost's own
    // directory is the whole answer. This return and the one at the end both close with a line
    // break, because the help's %s for this text is followed at once by the line for --json.
    if (kHostInstalledModule[0] == '\0')
        return std::string(kHostModuleFileName) + indent + "in tarhost's own directory\n";
    text = std::string("the first of:") + indent + kHostModuleFileName + " in tarhost's own directory;" + indent +
           kHostInstalledModule + " from there (installed);" + indent + kHostModuleSoname +
           " through the system's library" + indent + "search (LD_LIBRARY_PATH, the ldconfig cache)\n";
    return text;
}

// The usage lines come first, then one long format whose eight conversions take their values in
// the order of the arguments after it: the compressions read, the memory limit in MiB, the formats
// to decompress first, the module search, the two job limits, the window's headers and the name
// length. A conversion added or moved in the text needs its argument moved alike, and a literal
// percent sign must be doubled.
void PrintHelp() {
    PrintUsage(stdout);
    // Kept in a variable so that its characters outlive the printf call below. ModuleSearch() may
    // stay a temporary there, as it lives until that full expression ends.
    const std::string reads = CompressionsReadText();
    printf(
        "\n"
        "Lists and extracts the members of a TAR archive through the TAR reader\n"
        "module, which it loads at run time.\n"
        "\n"
        "ARCHIVE is a regular file, or - for standard input.  A compressed archive\n"
        "is told by its first bytes, whatever it is called, and read as the TAR\n"
        "archive it holds; %s.\n"
        "A listing reads the decompressed bytes as they come; an extraction\n"
        "decompresses the archive once first, and standard input is read to its\n"
        "end first (each up to %lld MiB in memory, beyond that in a temporary file\n"
        "that has no name).  Other input that is not a TAR archive is refused\n"
        "before the module is asked; compress (.Z)%s data must be\n"
        "decompressed first, for example: uncompress -c x.tar.Z | tarhost list -\n"
        "\n"
        "commands:\n"
        "  list ARCHIVE          each member's path, one a line, as tar -tf prints\n"
        "                        it; the number of members goes to standard error\n"
        "  extract ARCHIVE       writes each member to DIR/<its path>, as tar -xf does.\n"
        "                        The path is read from the archive: a pax path\n"
        "                        record, a GNU long name, or the ustar prefix and\n"
        "                        name; its leading \"/\" or drive letter is removed,\n"
        "                        with one note.  Directories are made as needed and\n"
        "                        get their own time after their contents.  As tar\n"
        "                        does, run as root (effective user id 0) it gives\n"
        "                        files, directories and symbolic links their owner\n"
        "                        and group, by name through the user database, else\n"
        "                        by number, and every mode bit, set-user-ID,\n"
        "                        set-group-ID and sticky too (set after the owner),\n"
        "                        without the umask; run as anyone else, the bits are\n"
        "                        masked by the umask and there are no special bits.\n"
        "                        Times are exact: a pax mtime with its fraction, a\n"
        "                        time before 1970, GNU's base-256 form.  Symbolic\n"
        "                        and hard links are made as links, devices and FIFOs\n"
        "                        left out and counted.  A file that was there is\n"
        "                        replaced; of members with one path, the last one\n"
        "                        stays.  Refused with a message (exit 5): a path with\n"
        "                        a \"..\" part, and a member whose way leads through a\n"
        "                        symbolic link or through something that is no\n"
        "                        directory: nothing is ever written through a link\n"
        "\n"
        "options:\n"
        "  --module PATH         the module to load; without it, %s"
        "  --json                list as a JSON array with one object per member:\n"
        "                        entry (the archive's number of its header), the\n"
        "                        module's name, date (null when there is none),\n"
        "                        size, type, mode, path, link (null for what is no\n"
        "                        link) and mtime (seconds since 1970).  A name that\n"
        "                        is not UTF-8 shows U+FFFD for each byte that is\n"
        "                        not, and name_hex holds its bytes (path_hex,\n"
        "                        link_hex alike)\n"
        "  -l, --long, -v        list as tar -tvf does: type and permission bits,\n"
        "                        size, the module's local date, the path, and\n"
        "                        -> target for links\n"
        "  --entries             list every header as the module lists it: the\n"
        "                        archive's entry number, date, size and the module's\n"
        "                        50-character name; with --json {entry, name, date,\n"
        "                        size} for each\n"
        "  -C, --directory DIR   extract into DIR, which must exist and be writable\n"
        "                        (default: .)\n"
        "  --all                 extract every member: all entries but the records\n"
        "                        that only describe the next entry (pax headers, GNU\n"
        "                        long names)\n"
        "  --flat                write every member into DIR itself, under the last\n"
        "                        part of the name the module lists: no directories,\n"
        "                        links or modes.  A file written earlier in the same\n"
        "                        run is never replaced: the later entry is left out\n"
        "                        and named (10 such lines, then a count); --all\n"
        "                        leaves out directories\n"
        "  --no-same-owner       as root too, the files are root's (the owner is\n"
        "                        never set)\n"
        "  --no-same-permissions as root too, the umask masks the permission bits\n"
        "                        and no set-ID or sticky bit is set\n"
        "  --numeric-owner       as root, the owner and group by the archive's\n"
        "                        numbers, never by their names\n"
        "  -n, --name NAME       the member named NAME, also when NAME is all digits\n"
        "  --name-hex HEX        the member whose name has the bytes HEX, as name_hex\n"
        "                        in --json gives them\n"
        "  -v, --verbose         say where each extracted member went\n"
        "  --jobs N              extract on N threads (1 to %d; by default two for\n"
        "                        each processor tarhost may run on, one on one,\n"
        "                        at most %d);\n"
        "                        with 1, one member after another.  What the run\n"
        "                        prints and writes is the same for every N\n"
        "  --                    every argument after it is a member\n"
        "\n"
        "A MEMBER is an index or a name as `list` prints it, or the member's path\n"
        "as tar takes it (a directory brings what lies below it); a name that\n"
        "several entries share means the last member of that name, as tar keeps\n"
        "the last, never a record when a member has the name.  An index is the\n"
        "archive's entry number, as list --entries shows it.  tarhost reads every\n"
        "header itself and hands the module the archive a window of at most %d\n"
        "headers at a time, so that every member of an archive of any size is\n"
        "reached; the module shortens names to %d characters.  A member of 2 GiB\n"
        "or more is listed and refused at extraction.  At a damaged header (a\n"
        "size field that is not a number), or where the\n"
        "archive is cut off, the entries before it are listed or extracted, one\n"
        "line says where the damage is, and the exit status is 2.  So do a cut\n"
        "inside the last member's padding or the end blocks, a pax header or\n"
        "long name with no member after it, a block that begins with a zero\n"
        "byte but is not empty, a pax record tar cannot read (named by its key\n"
        "and byte), and a record larger than tarhost reads (its member is\n"
        "refused).  An archive that ends at a header boundary, lacking its end\n"
        "blocks, is whole.  Of several pax headers before one member the last\n"
        "counts.  With --all on a terminal, progress is shown on standard error\n"
        "while the members are written.\n"
        "\n"
        "exit status:\n"
        "  0  everything asked for was done\n"
        "  1  the command line was not understood\n"
        "  2  the archive could not be read: missing, not a regular file, not a TAR\n"
        "     archive (compressed with what this build does not read, zip, 7z, or no\n"
        "     TAR header), or refused by the module; or DIR is missing, not a directory or not\n"
        "     writable (nothing is extracted then); or the archive is damaged or\n"
        "     cut off, its compressed data too (a check that fails, data that cannot\n"
        "     be decoded), or garbage follows them: what lies before the damage is\n"
        "     still listed or extracted, and one line says where it is\n"
        "  3  the module could not be loaded, or offers no GetInterface\n"
        "  4  a member that was asked for is not in the listing\n"
        "  5  a member could not be extracted or was refused (2 GiB or more, a record\n"
        "     before it refused; with --flat also: left out because an earlier entry\n"
        "     of the run wrote its file)\n"
        "  6  standard output could not be written\n"
        "  128+N  interrupted by signal N: SIGINT 130, SIGTERM 143, SIGHUP 129\n"
        "       (Windows: Ctrl-C 130, Ctrl-Break 149, closing the console 129);\n"
        "       what was finished is reported, nothing is left half-written, and a\n"
        "       second signal ends tarhost at once\n"
        "  141  standard output was closed by its reader (a pipe into head): the\n"
        "       run ends without a word, as SIGPIPE ends it\n"
        "When several of these happen in one run, the largest code is returned.\n",
        reads.c_str(), static_cast<long long>(SpoolMemoryBytes() / (1024 * 1024)),
        ReadsEveryCompression() ? "" : ", bzip2, xz, zstd and lz4", ModuleSearch().c_str(), MostJobsAsked(),
        MostJobs(), TR_MAX_ENTRIES, TR_DISPLAY_NAME_MAX);
}

// Gives 0 to 15 for a digit in either case, for example 'b' - 'a' + 10 = 11, and -1 for anything
// else, the terminating zero included. Callers must test for the negative before they compute with
// it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a --name-hex value.  A name holds no zero byte and is never
// longer than an EntryInfo's name.
bool DecodeHexName(const char *hex, std::string *bytes) {
    // Two digits make one byte, so an odd length cannot be whole bytes. The half length must stay
    // below the size of the name field, which leaves room for its terminating zero. A refusal here
    // leaves *bytes untouched.
    const size_t length = strlen(hex);
    if (length == 0 || length % 2 != 0 || length / 2 >= sizeof(EntryInfo::name)) return false;
    bytes->clear();
    for (size_t i = 0; i < length; i += 2) {
        // The even length checked above keeps hex[i + 1] within the string. For "c32f" the first
        // round gives 12 * 16 + 3 = 195, the byte 0xC3, and the second 2 * 16 + 15 = 47, a slash.
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        // The pair 00 is refused because it would end the name early wherever it is compared as a
        // C string. When a later pair fails, *bytes still holds the pairs before it, so it counts
        // only after true.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        *bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// An option's value: "--name=value" or the next argument.
const char *OptionValue(int argc, char **argv, int *at, const char *option) {
    // Answers a pointer into argv, never a copy, so argv must outlive whatever keeps it. Callers
    // have already matched the argument with Matches and pass the spelling that was typed, since
    // its length decides where the '=' is looked for.
    const char *argument = argv[*at];
    const size_t length = strlen(option);
    // For "--jobs=4" the option is 6 characters long, argument[6] is '=' and the value is "4".
    // "--jobs=" gives an empty value, not a missing one; whether that will do is left to the
    // caller.
    if (strncmp(argument, option, length) == 0 && argument[length] == '=') return argument + length + 1;
    // The message is given here, so a caller that gets null only has to return the usage code. A
    // next argument is taken as the value whatever it looks like, a leading dash included.
    if (*at + 1 >= argc) {
        Complain("%s needs a value", option);
        return nullptr;
    }
    // Moves the caller's own loop index, so that the value is not read again as an argument by
    // itself.
    ++*at;
    return argv[*at];
}

// A --jobs value: a number from 1 to MostJobsAsked(), in decimal digits.
bool ParseJobs(const char *text, int32_t *jobs) {
    // Nine digits are at most 999999999, which an int holds, so atoi cannot overflow. The limit
    // counts characters, so a number padded with zeros to ten digits is refused as well.
    if (!IsAllDigits(text) || strlen(text) > 9) return false;
    const int value = atoi(text);
    // Zero is refused along with what is too large, and *jobs is left as it was. ParseArguments
    // relies on that: it takes a jobs value of 0 to mean that --jobs was not given.
    if (value < 1 || value > MostJobsAsked()) return false;
    *jobs = static_cast<int32_t>(value);
    return true;
}

// The character after the option's own text decides. "--name-hex" does not match "--name", because
// a '-' follows there, and "--jobs=4" matches "--jobs". The '=' form is for options with two
// dashes only: "-C=out" does not match "-C".
bool Matches(const char *argument, const char *option) {
    const size_t length = strlen(option);
    return strncmp(argument, option, length) == 0 &&
           (argument[length] == '\0' || (option[1] == '-' && argument[length] == '='));
}


// What someone used to tar typed: tar's own function letters (-tf, xvf,
// -t), its -V, or a help command.  tarhost has commands instead; the answer
// says which one, with the archive the line named.
enum TarHabit { kNoHabit = 0, kHabitList = 1, kHabitExtract = 2, kHabitVersion = 3, kHabitHelp = 4 };

// tar's modifiers that people bundle with t and x: verbose, the archive
// file, the compressions, and the options that keep or leave file details.
constexpr char kTarModifiers[] = "vfzjJZaoOpPkmSUwh";

// Answers a TarHabit for one word, with or without its leading dash. ParseArguments asks only
// about words that are no option or command of tarhost's, so a letter that tarhost uses itself,
// such as -v, does not come here alone.
int TarHabitOf(const char *argument) {
    if (strcmp(argument, "-V") == 0) return kHabitVersion;
    if (strcmp(argument, "help") == 0) return kHabitHelp;
    const char *letters = argument[0] == '-' ? argument + 1 : argument;
    // The function letter has to come first: "tvf" and "-xzf" are habits, "vtf" is not. A word
    // with two dashes fails here too, as its second dash is then the first letter.
    if (letters[0] != 't' && letters[0] != 'x') return kNoHabit;
    for (const char *p = letters + 1; *p != '\0'; ++p) {
        // One letter outside the modifiers makes it an ordinary word: "test" fails at its 'e', and
        // "txt" at its 'x', which is a function letter and no modifier. Such words get the plain
        // unknown option or unknown command message.
        if (strchr(kTarModifiers, *p) == nullptr) return kNoHabit;
    }
    return letters[0] == 't' ? kHabitList : kHabitExtract;
}

// A word of the suggested command as a shell takes it back: quoted when it
// holds anything but the characters of plain names.
std::string ShellWord(const char *word) {
    // An empty word starts as not plain, so that it comes out as a pair of quotes; unquoted it
    // would vanish from the suggested command.
    bool plain = word[0] != '\0';
    for (const char *p = word; *p != '\0' && plain; ++p) {
        // Read as unsigned, so that bytes from 0x80 up compare the same wherever char is signed.
        // They fall outside the plain ranges, which quotes a name in UTF-8.
        const auto c = static_cast<unsigned char>(*p);
        plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                strchr("_@%+=:,./-", c) != nullptr;
    }
    if (plain) return word;
    // Within POSIX single quotes only a quote itself needs care; a Windows
    // file name holds no double quote.
    std::string quoted(1, kHostShellQuote);
    // A quote inside the word closes the quoting, is written after a backslash, and opens it
    // again. With the single quote, it's.tar becomes 'it'\''s.tar'.
    for (const char *p = word; *p != '\0'; ++p) {
        if (*p == kHostShellQuote) {
            quoted += kHostShellQuote;
            quoted += '\\';
            quoted += kHostShellQuote;
        }
        quoted += *p;
    }
    return quoted + kHostShellQuote;
}

// The line for a tar habit at argv[at]: the tarhost command that does what
// tar would have done, with the archive (the bundle's f takes the next
// argument, as tar's does), -C and the members the line gave.
void ComplainTarHabit(int argc, char **argv, int at, int habit) {
    // The command line has not been fully read when this runs, so the words are sorted here afresh
    // and loosely: the result is only a line to show, and nothing is run from it. For "tarhost xvf
    // a.tar b.txt -C out" it suggests "tarhost extract a.tar -C out -v b.txt".
    const char *const opening = "tarhost does not take tar's options";
    // These two ask for no work on an archive, so both commands are shown with placeholders and
    // the rest of the line is not looked at.
    if (habit == kHabitVersion || habit == kHabitHelp) {
        Advise("%s; to list: tarhost list ARCHIVE; to extract: tarhost extract ARCHIVE --all; %s", opening,
               habit == kHabitVersion ? "for the version: tarhost --version" : "for more: tarhost --help");
        return;
    }
    const char *bundle = argv[at];
    // Only with an f in the bundle is the next argument the archive whatever it looks like.
    // Without it, the first plain word found below is taken.
    const bool archiveFollows = strchr(bundle, 'f') != nullptr;
    const char *archiveName = nullptr;
    const char *directory = nullptr;
    std::vector<const char *> members;
    for (int i = 1; i < argc; ++i) {
        if (i == at) continue;
        const char *argument = argv[i];
        // Tested before the archive, so that in "xf -C out a.tar" the word after the bundle is
        // seen as the option it is; a.tar is then picked up as the first plain word. The bound on
        // i keeps a -C that ends the line from reading past argv.
        if ((strcmp(argument, "-C") == 0 || strcmp(argument, "--directory") == 0) && i + 1 < argc) {
            directory = argv[++i];
        } else if (archiveFollows && i == at + 1) {
            archiveName = argument;
        } else if (argument[0] == '-' && argument[1] != '\0') {
            // tar's other options have no part in the answer.
        } else if (archiveName == nullptr) {
            // A lone "-" gets here too, since the test above wants a character after the dash, and
            // so standard input can be the archive in the suggestion.
            archiveName = argument;
        } else {
            members.push_back(argument);
        }
    }
    const std::string archiveWord = archiveName != nullptr ? ShellWord(archiveName) : "ARCHIVE";
    // A listing takes no members, directory or --all, so what was gathered of these is dropped;
    // the suggested command would be refused with them.
    if (habit == kHabitList) {
        Advise("%s; to list: tarhost list %s", opening, archiveWord.c_str());
        return;
    }
    std::string command = "tarhost extract " + archiveWord;
    if (directory != nullptr) command.append(" -C ").append(ShellWord(directory));
    // The v is looked for in the bundle only. A separate -v was passed over in the loop with the
    // other options.
    if (strchr(bundle, 'v') != nullptr) command += " -v";
    // tar extracts everything when no member is named, while tarhost's extract wants that said, so
    // --all is added to make the suggested command do the same.
    if (members.empty()) command += " --all";
    for (const char *name : members) command.append(" ").append(ShellWord(name));
    Advise("%s; to extract: %s", opening, command.c_str());
}

}  // namespace

// Answers -1 when *options is complete and the run may go on, else the exit code to end with:
// kExitOk after the help or the version, kExitUsage after a complaint that has already been
// printed. On an exit code *options may be half filled. The option values, the command and the
// archive are kept as pointers into argv, which must outlive them. The loop reads the words, then
// the command is split off, and only then are combinations judged, as an option may stand before
// the command it belongs to.
int ParseArguments(int argc, char **argv, Options *options) {
    bool plainOnly = false;
    // Plain arguments, --name and --name-hex values in the order given, so that members
    // are extracted (and reported) in that order.
    std::vector<MemberRequest> given;
    // The first argument that settles the matter ends the loop: --help answers even if a bad
    // option follows it, but not if one came before it.
    for (int at = 1; at < argc; ++at) {
        const char *argument = argv[at];
        // A lone "-" is plain, as it names standard input, and an empty argument is plain too,
        // since it has no dash. After "--" everything is, a second "--" included.
        if (plainOnly || argument[0] != '-' || argument[1] == '\0') {
            given.push_back({argument, argument, kNamedByIndexOrName});
            continue;
        }
        if (strcmp(argument, "--") == 0) {
            plainOnly = true;
        } else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            PrintHelp();
            return kExitOk;
        } else if (strcmp(argument, "--version") == 0) {
            printf("tarhost %s\n", TARHOST_VERSION);
            return kExitOk;
        } else if (Matches(argument, "--module")) {
            // Given twice, the later value replaces the earlier one, as it does for the directory
            // and the number of jobs.
            if ((options->modulePath = OptionValue(argc, argv, &at, "--module")) == nullptr) return kExitUsage;
        } else if (Matches(argument, "-C") || Matches(argument, "--directory")) {
            if ((options->directory = OptionValue(argc, argv, &at, argument[1] == '-' ? "--directory" : "-C")) ==
                nullptr) {
                return kExitUsage;
            }
        } else if (Matches(argument, "-n") || Matches(argument, "--name")) {
            // The spelling that was typed is passed on, both for the message and because
            // OptionValue looks for the '=' right after the option's own length.
            const char *name = OptionValue(argc, argv, &at, argument[1] == '-' ? "--name" : "-n");
            if (name == nullptr) return kExitUsage;
            // The kind does two things: a name such as 12 is not taken for an index, and the split
            // below never takes this item for the command or the archive.
            given.push_back({name, name, kNamedByName});
        } else if (Matches(argument, "--name-hex")) {
            const char *hex = OptionValue(argc, argv, &at, "--name-hex");
            if (hex == nullptr) return kExitUsage;
            // The digits as typed are kept beside the decoded bytes: the first is what the user
            // gave, the second what is looked up.
            MemberRequest request{hex, std::string(), kNamedByBytes};
            if (!DecodeHexName(hex, &request.name)) {
                Complain("--name-hex %s: not the bytes of a name (pairs of hex digits, no 00)", hex);
                return kExitUsage;
            }
            given.push_back(request);
        } else if (Matches(argument, "--jobs")) {
            const char *value = OptionValue(argc, argv, &at, "--jobs");
            if (value == nullptr) return kExitUsage;
            if (!ParseJobs(value, &options->jobs)) {
                Complain("--jobs %s: give a number from 1 to %d", value, MostJobsAsked());
                return kExitUsage;
            }
        } else if (strcmp(argument, "--json") == 0) {
            options->json = true;
        } else if (strcmp(argument, "--entries") == 0) {
            options->entries = true;
        } else if (strcmp(argument, "-l") == 0 || strcmp(argument, "--long") == 0) {
            options->longListing = true;
        } else if (strcmp(argument, "--flat") == 0) {
            options->flat = true;
        } else if (strcmp(argument, "--no-same-owner") == 0) {
            options->noSameOwner = true;
            // The first of the three restore options is remembered as typed, so that the refusal
            // for list can name it; one that follows does not replace it.
            if (options->restoreGiven == nullptr) options->restoreGiven = argument;
        } else if (strcmp(argument, "--no-same-permissions") == 0) {
            options->noSamePermissions = true;
            if (options->restoreGiven == nullptr) options->restoreGiven = argument;
        } else if (strcmp(argument, "--numeric-owner") == 0) {
            options->numericOwner = true;
            if (options->restoreGiven == nullptr) options->restoreGiven = argument;
        } else if (strcmp(argument, "--all") == 0) {
            options->all = true;
            options->allGiven = argument;
        } else if (strcmp(argument, "-v") == 0 || strcmp(argument, "--verbose") == 0) {
            options->verbose = true;
            options->verboseGiven = argument;
        } else if (const int habit = TarHabitOf(argument); habit != kNoHabit) {
            // Stands after every option tarhost knows, so that none of them is mistaken for a tar
            // bundle. Bundles with a dash are caught here; those without one are plain words and
            // are caught below, as the command.
            ComplainTarHabit(argc, argv, at, habit);
            return kExitUsage;
        } else {
            Complain("unknown option %s", argument);
            PrintUsage(stderr);
            return kExitUsage;
        }
    }
    // The first two plain arguments are the command and the archive.
    std::vector<const char *> leading;
    // Options may stand between the command and the archive. In "extract --name 7 a.tar 7" the
    // leading words are extract and a.tar; the members are the 7 that is only a name, then the 7
    // that may be an index, in the order given.
    for (const MemberRequest &item : given) {
        if (item.kind == kNamedByIndexOrName && leading.size() < 2) {
            leading.push_back(item.given);
        } else {
            options->members.push_back(item);
        }
    }
    if (leading.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    options->command = leading[0];
    const bool listing = strcmp(options->command, "list") == 0;
    const bool extracting = strcmp(options->command, "extract") == 0;
    if (!listing && !extracting) {
        // "tarhost xvf a.tar" arrives here, its bundle having been read as the command.
        if (const int habit = TarHabitOf(options->command); habit != kNoHabit) {
            // The place in argv is found again by comparing pointers, not text, as the command is
            // the very pointer argv holds. In "--module xf xf a.tar" this finds the second xf and
            // not the option's value.
            int at = 1;
            while (at < argc && argv[at] != options->command) ++at;
            ComplainTarHabit(argc, argv, at, habit);
            return kExitUsage;
        }
        Complain("unknown command %s", options->command);
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (leading.size() < 2) {
        Complain("%s needs an archive", options->command);
        return kExitUsage;
    }
    options->archive = leading[1];
    // From here on each check returns at the first combination that does not fit, so one message
    // is shown even when several would apply. A second archive after list counts as a member and
    // is refused here, as is a --name.
    if (listing && !options->members.empty()) {
        Complain("list takes one archive and no members");
        return kExitUsage;
    }
    if (listing && options->flat) {
        Complain("--flat belongs to extract");
        return kExitUsage;
    }
    if (listing && options->restoreGiven != nullptr) {
        Complain("%s belongs to extract", options->restoreGiven);
        return kExitUsage;
    }
    if (listing && options->all) {
        Complain("%s belongs to extract", options->allGiven);
        return kExitUsage;
    }
    // tar -tvf: list -v is list -l.
    if (listing && options->verbose) {
        // Has to come before the checks on --json and --entries below, so that -v is refused
        // beside them just as -l is. Clearing verbose leaves a listing with one flag to look at.
        options->longListing = true;
        options->verbose = false;
    }
    if (listing && options->jobs != 0) {
        Complain("--jobs belongs to extract");
        return kExitUsage;
    }
    // When --entries is among the options it is the one named, even if --json or -l was given as
    // well.
    if (extracting && (options->json || options->longListing || options->entries)) {
        Complain(options->entries ? "--entries belongs to list" : "--json and -l belong to list");
        return kExitUsage;
    }
    // Only a listing gets this far with either flag, as extract was turned away just above.
    // --entries with --json is allowed and passes both checks.
    if (options->entries && options->longListing) {
        Complain("give --entries or -l, not both: -l shows members, --entries every header");
        return kExitUsage;
    }
    if (options->json && options->longListing) {
        Complain("give --json or -l, not both: --json already holds what -l adds");
        return kExitUsage;
    }
    // The two sides are equal in just the two wrong cases: --all with members (true and true) and
    // neither of them (false and false). The value of all then tells which message fits.
    if (extracting && options->all == !options->members.empty()) {
        Complain(options->all ? "give members or --all, not both" : "name the members to extract, or --all");
        return kExitUsage;
    }
    // No exit code is negative, so the caller can tell this from kExitOk, which ends the run after
    // the help or the version.
    return -1;
}
