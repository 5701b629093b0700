/*
 * file_drop.h - files handed to the shell as Explorer hands them: a data
 * object with CF_HDROP (the files' full paths) and "Preferred DropEffect"
 * (copy), for a drag out of the window (DoDragDrop) and for Copy to the
 * clipboard (OleSetClipboard).  The files are extracted to tarview's
 * temporary folder first, as 7-Zip does.  The window thread must have
 * OLE initialised (OleInitialize).
 */
#ifndef TARVIEW_FILE_DROP_H
#define TARVIEW_FILE_DROP_H

#include <windows.h>

#include <objidl.h>

#include <string>
#include <vector>

// A data object over files (full paths), with one reference for the caller.
IDataObject *MakeFileDrop(const std::vector<std::wstring> &files);
// The CF_HDROP block itself: a DROPFILES header, the paths, each with its
// zero, and a zero at the end; in global memory the caller owns.
HGLOBAL MakeDropFiles(const std::vector<std::wstring> &files);
// Drags files out; the effect the target chose (DROPEFFECT_NONE when none
// took them).
DWORD DragFilesOut(const std::vector<std::wstring> &files);
// Puts files on the clipboard, as Copy in Explorer does.
bool CopyFilesToClipboard(const std::vector<std::wstring> &files);

#endif
