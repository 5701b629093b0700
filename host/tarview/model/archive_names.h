/*
 * archive_names.h - the folder an archive is extracted into by default:
 * beside it, named after it without the extensions that say what it is
 * ("photos.tar.gz" into "photos"), as Windows users know from "Extract
 * all" and 7-Zip's "Extract to <name>\".
 */
#ifndef TARVIEW_ARCHIVE_NAMES_H
#define TARVIEW_ARCHIVE_NAMES_H

#include <string>

// fileName without the longest of patterns' "*.ext" endings it has (the
// Open dialog's patterns, "*.tar;*.tar.gz;*.tgz"), compared without regard
// to ASCII case; a name that would be left empty, or that has none of
// them, loses only its last extension, if any; "" stays "".
std::string ArchiveStem(const std::string &fileName, const std::string &patterns);

#endif
