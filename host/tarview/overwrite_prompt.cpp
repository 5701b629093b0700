// overwrite_prompt.cpp - the question before a file is replaced (overwrite_prompt.h).
#include "overwrite_prompt.h"

#include "browser_resource.h"
#include "locale_text.h"
#include "overwrite_choice.h"

namespace {

// Asks in a modal box whether an existing file is to be replaced and gives the button back as an
// OverwriteAnswer. ReadExistingFile fills the existing file's side of the question from the disk,
// so it has to run before AskOverwrite for the box to show that size and time. AskOverwrite passes
// the question's address to Procedure, which reads it once, as the box opens, and takes the
// wording from OverwriteText.
constexpr int64_t kUnixEpochInFileTime = INT64_C(11644473600);

std::wstring Described(int64_t size, bool hasTime, int64_t time) {
    std::wstring text = size >= 0 ? SizeText(size) : std::wstring(L"size unknown");
    const std::wstring when = hasTime ? TimeText(time) : std::wstring();
    // An empty TimeText drops the whole "modified" part, the same as having no time.
    if (!when.empty()) text += L", modified " + when;
    return text;
}

INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto *question = reinterpret_cast<const OverwriteQuestion *>(lParam);
        SetDlgItemTextW(dialog, IDC_OVERWRITE_TEXT, OverwriteText(*question).c_str());
        SendDlgItemMessageW(dialog, IDC_OVERWRITE_ICON, STM_SETICON,
                            reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_WARNING)), 0);
        MessageBeep(MB_ICONWARNING);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDYES:
            EndDialog(dialog, kAnswerYes);
            return TRUE;
        case IDNO:
            EndDialog(dialog, kAnswerNo);
            return TRUE;
        case IDC_YES_TO_ALL:
            EndDialog(dialog, kAnswerYesToAll);
            return TRUE;
        case IDC_NO_TO_ALL:
            EndDialog(dialog, kAnswerNoToAll);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, kAnswerCancel);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

}  // namespace

std::wstring OverwriteText(const OverwriteQuestion &question) {
    return L"This file is already there:\n" + question.file + L"\n\nThe file there: " +
           Described(question.existingSize, question.existingHasTime, question.existingTime) +
           L"\nFrom the archive: " +
           Described(question.incomingSize, question.incomingHasTime, question.incomingTime) +
           L"\n\nReplace the file there with the one from the archive?";
}

int AskOverwrite(HWND owner, const OverwriteQuestion &question) {
    const INT_PTR answer = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_OVERWRITE), owner,
                                           Procedure, reinterpret_cast<LPARAM>(&question));
    // The test relies on kAnswerYes being the lowest answer and kAnswerCancel the highest; -1,
    // from a box that failed, becomes kAnswerCancel.
    return answer >= kAnswerYes && answer <= kAnswerCancel ? static_cast<int>(answer) : kAnswerCancel;
}

void ReadExistingFile(OverwriteQuestion *question) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // On failure the fields stay as they were; from their defaults Described then says only "size
    // unknown".
    if (!GetFileAttributesExW(question->file.c_str(), GetFileExInfoStandard, &data)) return;
    // The high half is widened before the shift, so high 1 and low 0 give 4294967296.
    question->existingSize =
        static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks from 1601: the division gives whole seconds, and the
    // subtraction moves their start to 1970. 116444736000000000 ticks give 0.
    question->existingTime = static_cast<int64_t>(ticks / 10000000u) - kUnixEpochInFileTime;
    question->existingHasTime = true;
}
