/*
 * scratch_owner.h - whose a scratch directory is.  A run names each one it
 * makes ".tarhost-names-PID-START-N": its process id and the moment the
 * process started (in the system's own units), so that a later run can tell
 * a directory whose process is gone (killed between the module's commit and
 * the move, it left complete files under the module's names) from one of a
 * run still going, even once the process id was given to another process.
 */
#ifndef TARREADER_HOST_SYSTEM_SCRATCH_OWNER_H
#define TARREADER_HOST_SYSTEM_SCRATCH_OWNER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tree_platform.h"

constexpr char kScratchPrefix[] = ".tarhost-names-";

// The name of this process's scratch directory for attempt, in name (at
// least kHostScratchNameMax + 1 bytes).
void ScratchName(char *name, size_t size, int attempt);

// What a later run found and removed.
struct StaleScratch {
    std::string name;  // inside the directory it was in
    long long process = 0;
};

// Removes from directory every scratch directory whose process is gone,
// with the files in it, and adds each to removed.  One whose process is
// alive, whose owner cannot be told, or that holds anything but files, is
// left alone.
void RemoveStaleScratch(const HostTreeDirectory &directory, std::vector<StaleScratch> *removed);

#endif
