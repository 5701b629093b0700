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

#endif
