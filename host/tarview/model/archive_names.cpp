// archive_names.cpp - the default folder for an archive (archive_names.h).
#include "archive_names.h"

#include "archive_formats.h"

namespace {

bool EndsWithFolded(const std::string &text, const std::string &tail) {
    // A tail as long as the whole text counts as no match, so ArchiveStem never cuts a name down
    // to nothing: ".tar" does not end with ".tar" here.
    if (tail.size() >= text.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char a = text[text.size() - tail.size() + i];
        char b = tail[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

std::string ArchiveStem(const std::string &fileName, const std::string &patterns) {
    size_t longest = 0;
    for (const std::string &ending : PatternEndings(patterns)) {
        // The longest match wins whatever order the endings come in.
        if (ending.size() > longest && EndsWithFolded(fileName, ending)) longest = ending.size();
    }
    if (longest > 0) return fileName.substr(0, fileName.size() - longest);
    const size_t dot = fileName.rfind('.');
    // A dot in first place is kept, so ".tar" comes back whole.
    return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}
