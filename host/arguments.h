/*
 * arguments.h - tarhost's command line: what a run asks for, the exit codes
 * it promises, and the usage and help texts that say both.
 */
#ifndef TARHOST_ARGUMENTS_H
#define TARHOST_ARGUMENTS_H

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
    kExitOutput = 6
};

struct MemberRequest {
    const char *text;
    int byName;  // 1: text is a name, even when it is all digits
};

struct Options {
    const char *command = nullptr;
    const char *archive = nullptr;
    const char *modulePath = nullptr;
    const char *directory = ".";
    int json = 0;
    int all = 0;
    int verbose = 0;
    std::vector<MemberRequest> members;
};

// Options may stand anywhere; the first plain argument is the command, the
// second the archive, the rest members.  Answers -1 to go on, else the exit
// code (after printing help, the version or what was wrong).
int ParseArguments(int argc, char **argv, Options *options);

bool IsAllDigits(const char *text);

#endif
