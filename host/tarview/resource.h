/*
 * resource.h - the numbers of tarview's commands, controls and resources,
 * shared by the code and tarview.rc.  The tests find the controls by these
 * numbers too (tests/win32/view_probe.cpp).
 */
#ifndef TARREADER_HOST_TARVIEW_RESOURCE_H
#define TARREADER_HOST_TARVIEW_RESOURCE_H

// Commands: the menu, the toolbar and the keyboard's accelerators.
#define IDM_OPEN 1001
#define IDM_RELOAD 1002
#define IDM_EXTRACT_SELECTED 1003
#define IDM_EXTRACT_ALL 1004
#define IDM_EXIT 1005
#define IDM_SELECT_ALL 1006
#define IDM_ABOUT 1007
#define IDM_CANCEL 1008
#define IDM_FLAT_LAYOUT 1009

// The main window's controls.
#define IDC_ENTRIES 100
#define IDC_STATUS 101
#define IDC_TOOLBAR 102
#define IDC_PROGRESS 103
#define IDC_CANCEL 104
#define IDC_PROGRESS_TEXT 105

// The summary of an extraction run.
#define IDD_SUMMARY 200
#define IDC_SUMMARY_TEXT 201
#define IDC_SUMMARY_LIST 202
#define IDC_SUMMARY_COPY 203

#define IDI_TARVIEW 300

#endif
