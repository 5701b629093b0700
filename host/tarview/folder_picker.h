/*
 * folder_picker.h - asking the user for the folder to extract into: the
 * Vista folder picker (IFileOpenDialog with FOS_PICKFOLDERS), or on a
 * system without it the older SHBrowseForFolder.
 */
#ifndef TARREADER_HOST_TARVIEW_FOLDER_PICKER_H
#define TARREADER_HOST_TARVIEW_FOLDER_PICKER_H

#include <windows.h>

#include <string>

// Starts in start (a folder); true with the chosen folder in folder, false
// when the user cancelled.
bool PickFolder(HWND owner, const wchar_t *title, const std::wstring &start, std::wstring *folder);

#endif
