/*
 * name_refusal.h - why a file name cannot be written on this system, in
 * words: the module's own refusal (tarformat::JudgeFileName, as
 * HostJudgeFileName answers it), then what the system itself refuses
 * (HostFileNameUsable).  Every message that refuses a name says which rule
 * it broke, so that nobody is left with "a reason the system does not show".
 */
#ifndef TARREADER_HOST_EXTRACT_NAME_REFUSAL_H
#define TARREADER_HOST_EXTRACT_NAME_REFUSAL_H

#include <string>

// Empty when fileName may be written; else the reason, to follow a name:
// "CON is a device on Windows, with any extension and in any case".
std::string FileNameRefusal(const char *fileName);

#endif
