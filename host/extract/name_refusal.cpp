// name_refusal.cpp - the words for each rule a file name can break.
#include "name_refusal.h"

#include <string.h>

#include "host_platform.h"
#include "names.h"
#include "path_rules.h"
#include "tarformat/names.h"

// Picks the words by a switch on the module's verdict, so a name that breaks rules of both kinds
// gets the module's reason alone.
std::string FileNameRefusal(const char *fileName) {
    switch (HostJudgeFileName(fileName)) {
    case tarformat::kNameAllowed:
        // Leaves only the switch: the system's own check below must still pass.
        break;
    case tarformat::kNameEmpty:
        return "it names no file of its own";
    case tarformat::kNameSeparator:
        return "Windows reads the backslash in it as a separator between directories";
    case tarformat::kNameColon:
        return "Windows reads a colon in a file name as a drive or a stream";
    case tarformat::kNameTrailingDotOrSpace:
        return "Windows drops a dot or a space at the end of a file name";
    case tarformat::kNameDevice: {
        // Cut at the first dot, or the whole name without one: con.tar.gz gives con.
        const std::string stem(fileName, strcspn(fileName, "."));
        return ListedName(stem.c_str()) + " is a device name on Windows, with any extension and in any case";
    }
    default:
        // A verdict with no case above must still give text, since an empty result means the name
        // may be written.
        return "the module refuses it";
    }
    if (!HostFileNameUsable(fileName)) {
        return "Windows takes no < > \" | ? * or control character in a file name";
    }
    return std::string();
}
