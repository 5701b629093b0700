/*
 * member_dialogs.h - the browser's two small dialogs: a member's (or a
 * folder's) Properties, every fact the host read of it in a list that can
 * be selected and copied (path, size exact and in KB or MB, mode, time,
 * link target, entry number), and Extract to, which asks for the folder
 * (by default the one named after the archive, beside it) and whether to
 * open it when done.
 */
#ifndef TARVIEW_MEMBER_DIALOGS_H
#define TARVIEW_MEMBER_DIALOGS_H

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "folder_model.h"

// The Properties rows of row: (property, value) pairs.
std::vector<std::pair<std::wstring, std::wstring>> RowProperties(const FolderModel &model, BrowserRow row,
                                                                 const std::wstring &typeName);
// "rwxr-xr-x (0755)", with the set-ID and sticky bits as ls shows them.
std::wstring ModeText(uint32_t mode);
// Modal to owner.
void ShowProperties(HWND owner, const std::wstring &name,
                    const std::vector<std::pair<std::wstring, std::wstring>> &rows);

struct ExtractChoice {
    std::wstring folder;
    bool openWhenDone = false;
};
// Modal to owner, starting from *choice; true when the user chose Extract.
bool AskExtractTarget(HWND owner, ExtractChoice *choice);

#endif
