/*
 * summary_dialog.h - what an extraction run did, at its end: how many files
 * were written, left out and failed, and one row per entry with the file it
 * went to or the cause, in a list whose rows can be copied.
 */
#ifndef TARREADER_HOST_TARVIEW_SUMMARY_DIALOG_H
#define TARREADER_HOST_TARVIEW_SUMMARY_DIALOG_H

#include <windows.h>

#include <vector>

#include "archive_session.h"
#include "tarreader.h"

// Modal to owner until the user closes it.
void ShowSummary(HWND owner, const ExtractionRun &run, const std::vector<EntryInfo> &entries);

#endif
