/*
 * extraction_run.h - carrying out an extraction plan: the tree made below DIR
 * (safe_tree.h), the members' data written by the module into the
 * directories it is given, shared out among workers (workers.h), and what
 * the host does itself around that: moving a file to its member's own name,
 * modes, links, and each directory's time once everything in it is there.
 *
 * The run goes through the plan in its order and tells the front end what
 * became of each action, in that order, through a table of functions; the
 * front end words and prints it.  Which files are written, and what each
 * one holds, is what doing the actions one after the other gives: a job is
 * given to a worker only when no earlier action touches any file it
 * touches (its own name, or the name the module writes it under).
 */
#ifndef TARREADER_HOST_EXTRACT_EXTRACTION_RUN_H
#define TARREADER_HOST_EXTRACT_EXTRACTION_RUN_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive_map.h"
#include "extraction_plan.h"
#include "listed_names.h"
#include "tar_headers.h"
#include "tarreader.h"

struct ArchiveBytes;
struct FileStream;

struct ExtractionEvents {
    void *context = nullptr;
    // A member is in its place; to is where, as messages show it.
    void (*written)(void *context, int32_t entry, const std::string &to) = nullptr;
    // A member was not extracted (or not wholly: a mode or time that could
    // not be set), for the reason given.
    void (*refused)(void *context, int32_t entry, const std::string &why) = nullptr;
    // --flat: an entry left out because the earlier entry wrote its file,
    // shown as to.
    void (*leftOut)(void *context, int32_t entry, int32_t earlier, const std::string &to) = nullptr;
    // After each action: how many of the plan's members are done and how
    // many bytes they hold.
    void (*progress)(void *context, int32_t done, int64_t bytes) = nullptr;
};

struct ExtractionSetup {
    const ReaderInterface *table = nullptr;
    ArchiveBytes *bytes = nullptr;             // the archive; frozen when workers start
    const ArchiveMap *map = nullptr;           // every member, from the host's walk
    std::atomic<int64_t> *dataRead = nullptr;  // member data read, for progress; may be null
    // Once set (an interruption, an output nobody reads), the run starts
    // nothing more; what was finished is still reported.  May be null.
    const std::atomic<bool> *stop = nullptr;
    // Every header, by the archive's number: the module's records or, where
    // those are not kept, its names and sizes alone (names first).
    const std::vector<EntryInfo> *entries = nullptr;
    const ListedNames *names = nullptr;
    const ArchiveWalk *walk = nullptr;  // the headers' facts, one for each entry
    const char *directory = nullptr;    // DIR as the user gave it
    bool flat = false;
    // Threads that share the jobs: 0 for one for each processor the process
    // may run on, at most kMostWorkers; 1 for none beside the caller.
    int32_t jobs = 0;
};

struct ExtractionOutcome {
    bool opened = true;  // DIR could be opened (else error says why and nothing ran)
    std::string error;
    int32_t written = 0;            // members in their place
    int32_t refused = 0;            // members not extracted, or not wholly
    int32_t leftOut = 0;            // --flat: left out for an earlier entry's file
    int32_t linksLeftOut = 0;       // symbolic links the system would not let the host make
    int64_t directoriesOpened = 0;  // what the tree opened, DIR included
    // Scratch directories of earlier runs whose processes are gone, removed
    // on the way (as messages show them), and those processes.
    std::vector<std::string> staleScratch;
    std::vector<long long> staleOwners;
};

// Members the plan writes or creates, for a progress total.
int32_t PlannedMembers(const ExtractionPlan &plan);
int64_t PlannedBytes(const ExtractionPlan &plan, const std::vector<EntryInfo> &entries);
int64_t PlannedBytes(const ExtractionPlan &plan, const EntryNames &entries);

void RunExtraction(const ExtractionSetup &setup, const ExtractionPlan &plan, const ExtractionEvents &events,
                   ExtractionOutcome *outcome);

#endif
