/*
 * path_rules.h - the rules for a member's path on this system that need no
 * system call: which file names the module takes, a path's parts joined
 * for a message, and the keys under which paths that are one file here are
 * one.  The planner, the safe tree and the run share them.
 */
#ifndef TARREADER_HOST_EXTRACT_PATH_RULES_H
#define TARREADER_HOST_EXTRACT_PATH_RULES_H

#include <stddef.h>

#include <string>
#include <vector>

// Whether the module takes fileName (the last part of an entry's name) as
// the name of a file to write on this system: tarformat::FileNameAllowed,
// with the Windows rules on Windows.
bool HostFileNameAllowed(const char *fileName);
// Why the module refuses fileName, as tarformat::JudgeFileName says it (a
// tarformat::NameVerdict; kNameAllowed when it does not), judged in the
// process's ANSI code page on Windows.
int HostJudgeFileName(const char *fileName);

// A path's first count parts, joined by '/'.
std::string JoinedParts(const std::vector<std::string> &parts, size_t count);

// The key of a path's first count parts: each part folded (HostFoldedName),
// apart by a zero byte, which no cleaned part holds, so that paths that are
// one directory or file on this system share a key, and no two others do.
std::string FoldedPathKey(const std::vector<std::string> &parts, size_t count);

// Whether the first count parts of two paths are one path on this system
// (each pair HostSameFileName), without building keys.
bool SameParts(const std::vector<std::string> &one, const std::vector<std::string> &other, size_t count);

#endif
