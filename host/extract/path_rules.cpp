// path_rules.cpp - a path's parts as names and keys on this system.
#include "path_rules.h"

#include "host_platform.h"
#include "tarformat/names.h"

int HostJudgeFileName(const char *fileName) {
    return tarformat::JudgeFileName(fileName, kHostWindowsNames, HostNameCodePage());
}

bool HostFileNameAllowed(const char *fileName) { return HostJudgeFileName(fileName) == tarformat::kNameAllowed; }

std::string JoinedParts(const std::vector<std::string> &parts, size_t count) {
    std::string joined;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i > 0) joined += '/';
        joined += parts[i];
    }
    return joined;
}

std::string FoldedPathKey(const std::vector<std::string> &parts, size_t count) {
    // Parts apart by a zero byte, which no part holds: as short as the path
    // itself, so that most keys fit in the string without a block of their own.
    std::string key;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i > 0) key += '\0';
        key += HostFoldedName(parts[i].c_str());
    }
    return key;
}

bool SameParts(const std::vector<std::string> &one, const std::vector<std::string> &other, size_t count) {
    if (one.size() < count || other.size() < count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (one[i] != other[i] && !HostSameFileName(one[i].c_str(), other[i].c_str())) return false;
    }
    return true;
}
