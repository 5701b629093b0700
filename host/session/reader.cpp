// reader.cpp - loading the module and listing an archive with it.
#include "reader.h"

#include <stdarg.h>
#include <stdio.h>

#include "extraction.h"
#include "file_stream.h"
#include "host_platform.h"

namespace {

// One message, made the printf way, however long the paths in it are.
std::string Formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Runs vsnprintf twice, first to measure and then to write. The first run uses up its argument
// list, so the copy for the second has to be made before it. A format that fails, or yields
// nothing, gives an empty string.
std::string Formatted(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size passed counts the terminating zero, which lands on the string's own terminator;
    // without the + 1 the last character would be lost.
    if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace

namespace {

// The table of the module loaded at reader->path.
bool TakeInterface(Reader *reader, std::string *problem) {
    auto getInterface = reinterpret_cast<GetInterfaceFunction>(HostFindFunction(reader->library, "GetInterface"));
    if (getInterface == nullptr) {
        *problem = Formatted("%s is not the TAR reader module: it has no GetInterface", reader->path);
        return false;
    }
    // The call comes first in the chain because it fills the table the other tests look at.
    // Refusing a null operation here is what lets ListWithModule call through the table without
    // testing again.
    if (getInterface(&reader->table) == nullptr || reader->table.openArchive == nullptr ||
        reader->table.closeArchive == nullptr || reader->table.getEntryInfo == nullptr ||
        reader->table.extractEntry == nullptr || reader->table.getEntryCount == nullptr) {
        *problem = Formatted("%s: GetInterface did not fill in the reader's operations", reader->path);
        return false;
    }
    return true;
}

}  // namespace

// Expects reader->path to be set. When the module loads but its table is refused, library stays
// set, so the caller owes UnloadReader after that failure too.
bool LoadReader(Reader *reader, std::string *problem) {
    char error[kHostErrorSize];
    reader->library = HostLoadModule(reader->path, error);
    if (reader->library == nullptr) {
        *problem = Formatted("cannot load the module %s: %s", reader->path, error);
        return false;
    }
    return TakeInterface(reader, problem);
}

bool LoadDefaultReader(Reader *reader, const char *argv0, std::string *problem, bool *found) {
    char error[kHostErrorSize];
    reader->library = HostLoadDefaultModule(argv0, reader->path, sizeof reader->path, error);
    *found = reader->library != nullptr || reader->path[0] != '\0';
    // A null library with a path left behind means a module was there but would not load, and the
    // message names it. An emptied path means there is no file to name, so only the search's own
    // reason is given.
    if (reader->library == nullptr) {
        *problem = *found ? Formatted("cannot load the module %s: %s", reader->path, error)
                          : Formatted("cannot find the module: %s", error);
        return false;
    }
    return TakeInterface(reader, problem);
}

// Clearing library makes a second call harmless. The table is left as it was, and its pointers
// lead into the unloaded module, so nothing may be called through it until another load succeeds.
void UnloadReader(Reader *reader) {
    if (reader->library != nullptr) HostUnloadModule(reader->library);
    reader->library = nullptr;
}

// Works in three steps: open, count, then one getEntryInfo for each index. A handle that was
// opened is not closed here, not even on kListModuleFault, so the caller has to close it before
// unloading the module.
int ListWithModule(const Reader &reader, HostStream *moduleStream, FileStream *source, void *owner,
                   const char *label, ArchiveHandle **handle, std::vector<EntryInfo> *entries,
                   std::string *problem) {
    entries->clear();
    (void)FileStreamTakeFailure(source);
    const int32_t result = reader.table.openArchive(moduleStream, owner, 0, 0, handle);
    // Taken whether or not the open succeeded. The take before the open drops an older failure, so
    // the reason added to the message below belongs to this open.
    const ReadFailure read = FileStreamTakeFailure(source);
    if (result != TR_OK) {
        *problem = Formatted("%s: the module could not open the archive: result %d (%s)%s", label, result,
                             ResultMeaning(result), StreamFailure(read).c_str());
        *handle = nullptr;
        return kListRefused;
    }
    const int32_t count = reader.table.getEntryCount(*handle);
    // Checked before the resize, since a negative count cast to size_t would ask for an enormous
    // vector. Both 0 and TR_MAX_ENTRIES themselves are accepted.
    if (count < 0 || count > TR_MAX_ENTRIES) {
        *problem = Formatted("%s: the module reports %d entries, outside 0 to %d", label, count, TR_MAX_ENTRIES);
        return kListModuleFault;
    }
    entries->resize(static_cast<size_t>(count));
    for (int32_t index = 0; index < count; ++index) {
        EntryInfo &entry = (*entries)[static_cast<size_t>(index)];
        const int32_t answer = reader.table.getEntryInfo(*handle, index, &entry);
        // One entry that cannot be described voids the whole list: the vector already has its full
        // size, and the entries not yet fetched would otherwise pass for real ones.
        if (answer != TR_OK) {
            *problem = Formatted("%s: the module lists %d entries but cannot describe entry %d: result %d (%s)",
                                 label, count, index, answer, ResultMeaning(answer));
            entries->clear();
            return kListModuleFault;
        }
        // The module promises terminated texts; a host trusts no buffer.
        entry.name[sizeof entry.name - 1] = '\0';
        entry.dateText[sizeof entry.dateText - 1] = '\0';
    }
    return kListed;
}
