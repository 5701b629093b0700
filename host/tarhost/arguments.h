/*
 * arguments.h - tarhost's command line: what a run asks for, the exit codes
 * it promises, and the usage and help texts that say both.
 */
#ifndef TARREADER_HOST_TARHOST_ARGUMENTS_H
#define TARREADER_HOST_TARHOST_ARGUMENTS_H

#include <stdint.h>

#include <string>
#include <vector>

// Exit codes; --help lists them.  When several problems come up in one run,
// the largest code is the one returned.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitArchive = 2,
    kExitModule = 3,
    kExitNoMember = 4,
    kExitExtraction = 5,
    kExitOutput = 6,
    // Standard output's reader went away (a closed pipe): 128 + SIGPIPE's
    // 13, what a shell reports for a run SIGPIPE ended.  Natively SIGPIPE
    // ends the run; where it does not (Windows, or SIGPIPE ignored), the
    // run ends with this code and without a word.
    kExitClosedOutput = 141
};

// The archive argument that means standard input.
constexpr char kStandardInput[] = "-";

struct MemberRequest {
    const char *given;  // the argument as typed, for messages
    std::string name;   // what to look for: given, or the bytes it stands for
    int kind;           // EntryNaming: an argument, --name, or --name-hex's bytes
};

struct Options {
    const char *command = nullptr;
    const char *archive = nullptr;
    const char *modulePath = nullptr;
    const char *directory = ".";
    bool json = false;
    bool longListing = false;  // list -l (or -v): what tar -tvf prints, from tarhost's own reading
    bool entries = false;      // list --entries: every header as the module lists it
    bool all = false;
    bool flat = false;  // extract --flat: every member into DIR under the module's file name
    bool verbose = false;
    // How --all and -v were spelled, for a message that says they do not
    // belong to the command; null when not given.
    const char *allGiven = nullptr;
    const char *verboseGiven = nullptr;
    int32_t jobs = 0;  // --jobs N; 0: by the processors there are
    // What extract restores as root (restore.h): the first of them given,
    // for a message that says they do not belong to list; null when none.
    bool noSameOwner = false;
    bool noSamePermissions = false;
    bool numericOwner = false;
    const char *restoreGiven = nullptr;
    std::vector<MemberRequest> members;
};

// Options may stand anywhere; the first plain argument is the command, the
// second the archive, the rest members.  Answers -1 to go on, else the exit
// code (after printing help, the version or what was wrong).
int ParseArguments(int argc, char **argv, Options *options);

#endif
