/*
 * main_window.h - tarview's window: a menu and a toolbar over the list of
 * entries, a progress strip while members are extracted, and a status bar.
 */
#ifndef TARREADER_HOST_TARVIEW_MAIN_WINDOW_H
#define TARREADER_HOST_TARVIEW_MAIN_WINDOW_H

#include <windows.h>

#include <string>

// The window's class, by which the tests find it.
extern const wchar_t kMainWindowClass[];

// Makes the window, opens archive (a path in the ANSI code page, or empty
// for none) once it is on the screen, and runs the message loop until the
// window is closed.  Answers the process's exit code.
int RunMainWindow(HINSTANCE instance, const std::string &archive, int show);

// A path from the system's UTF-16 in the ANSI code page, through which the
// module and the host pass names; false when the code page has no
// character for part of it.
bool NarrowPath(const wchar_t *wide, std::string *narrow);

#endif
