/*
 * strings.h - the module's two texts.  The Windows string table (.rc) and the
 * portable build both take them from here, so they cannot drift apart.
 * Plain C preprocessor only: the resource compiler reads this file too.
 */
#ifndef TARREADER_RESOURCES_STRINGS_H
#define TARREADER_RESOURCES_STRINGS_H

#define TR_TEXT_CAPTION_ID 1
#define TR_TEXT_WARNING_ID 2

#define TR_TEXT_CAPTION "Veltrane TAR speed reader"
#define TR_TEXT_WARNING "WARNING: corrupted file"

#endif
