/*
 * browser_resource.h - the numbers of the browser's dialogs, controls and
 * commands, shared by the code and browser.rc (the tests find the controls
 * by them too).
 */
#ifndef TARVIEW_BROWSER_RESOURCE_H
#define TARVIEW_BROWSER_RESOURCE_H

// The question before a file that is already there is replaced.
#define IDD_OVERWRITE 400
#define IDC_OVERWRITE_TEXT 401
#define IDC_OVERWRITE_ICON 402
#define IDC_YES_TO_ALL 403
#define IDC_NO_TO_ALL 404

// The browser's controls in the main window.
#define IDC_BROWSER_TREE 410
#define IDC_BROWSER_LIST 411
#define IDC_BROWSER_ADDRESS 412
#define IDC_BROWSER_NAV 413
#define IDC_BROWSER_FIND 414
#define IDC_BROWSER_EVERYWHERE 415
#define IDC_BROWSER_DAMAGE 416

// The properties of a member.
#define IDD_PROPERTIES 420
#define IDC_PROPERTIES_LIST 421

// Extract to: the folder, Browse, and the choice to open it when done.
#define IDD_EXTRACT_TO 430
#define IDC_EXTRACT_FOLDER 431
#define IDC_EXTRACT_BROWSE 432
#define IDC_EXTRACT_OPEN_WHEN_DONE 433

// The browser's commands.
#define IDM_BACK 1101
#define IDM_UP 1102
#define IDM_FIND 1103
#define IDM_VIEW_FOLDERS 1104
#define IDM_VIEW_ENTRIES 1105
#define IDM_OPEN_ITEM 1106
#define IDM_EXTRACT_TO 1107
#define IDM_EXTRACT_HERE 1108
#define IDM_COPY_PATH 1109
#define IDM_PROPERTIES 1110
#define IDM_TEST_ARCHIVE 1111
#define IDM_ASSOCIATE 1112
#define IDM_ADDRESS_GO 1113
#define IDM_COPY_FILES 1114
#define IDM_EXTRACT_SELECTED_TO 1115

#endif
