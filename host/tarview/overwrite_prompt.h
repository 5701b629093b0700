/*
 * overwrite_prompt.h - the question before extracting over a file that is
 * already there: which file, what each one is (size and time), and the
 * answers Yes, No, Yes to all, No to all and Cancel (overwrite_choice.h
 * keeps the answers "to all").  Esc and the close box are Cancel.
 */
#ifndef TARVIEW_OVERWRITE_PROMPT_H
#define TARVIEW_OVERWRITE_PROMPT_H

#include <windows.h>

#include <stdint.h>

#include <string>

struct OverwriteQuestion {
    std::wstring file;          // the existing file's full path
    int64_t existingSize = -1;  // -1 when it could not be read
    int64_t existingTime = 0;   // seconds since 1970 UTC
    bool existingHasTime = false;
    int64_t incomingSize = 0;
    int64_t incomingTime = 0;
    bool incomingHasTime = false;
};

// The question's text, as the box shows it.
std::wstring OverwriteText(const OverwriteQuestion &question);
// Modal to owner; an OverwriteAnswer.
int AskOverwrite(HWND owner, const OverwriteQuestion &question);
// The existing file's size and time into question, from the disk.
void ReadExistingFile(OverwriteQuestion *question);

#endif
