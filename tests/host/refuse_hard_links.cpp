// refuse_hard_links.cpp - loaded before everything else (LD_PRELOAD), makes
// the system refuse every hard link between two names, as a file system
// without hard links does, and lets every other call through: the module's
// linking of its finished file under its name (by descriptor, or through
// /proc with AT_SYMLINK_FOLLOW) still works.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {

__attribute__((visibility("default"))) int linkat(int fromDirectory, const char *from, int toDirectory,
                                                  const char *to, int flags) {
    if (flags == 0) {
        errno = EPERM;
        return -1;
    }
    using Linkat = int (*)(int, const char *, int, const char *, int);
    static const Linkat next = reinterpret_cast<Linkat>(dlsym(RTLD_NEXT, "linkat"));
    return next(fromDirectory, from, toDirectory, to, flags);
}

__attribute__((visibility("default"))) int link(const char *from, const char *to) {
    (void)from;
    (void)to;
    errno = EPERM;
    return -1;
}

}  // extern "C"
