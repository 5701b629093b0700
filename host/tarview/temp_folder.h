/*
 * temp_folder.h - tarview's own temporary folder, where a file opened from
 * the archive (a double click) or dragged out of it is extracted first: one
 * folder per running tarview under the user's temporary folder, made when
 * first needed and removed with everything in it when tarview closes.
 * Each use gets a fresh subfolder, so that two files of one name from two
 * folders of the archive never meet.  The folder of a tarview that ended
 * without removing it (killed) goes when the next one makes its own.
 */
#ifndef TARVIEW_TEMP_FOLDER_H
#define TARVIEW_TEMP_FOLDER_H

#include <windows.h>

#include <stdint.h>

#include <string>

struct TempFolder {
    std::wstring root;  // empty until made
    uint32_t used = 0;  // subfolders handed out
};

// A new, empty subfolder; false with the system's words in problem.
bool NewTempSubfolder(TempFolder *temp, std::wstring *folder, std::wstring *problem);
// Removes a subfolder and all below it, as RemoveTempFolder does.
void RemoveTempSubfolder(const std::wstring &folder);
// Removes the folder and all below it (files that a program still holds
// open stay, and are left to the system's cleaning).
void RemoveTempFolder(TempFolder *temp);
// Opens file with the program the system has for it (ShellExecuteEx), as
// a double click in Explorer does; false with the reason in problem.
bool OpenWithItsProgram(HWND owner, const std::wstring &file, std::wstring *problem);

#endif
