/*
 * association.h - "Open TAR archives with tarview" for the user alone, with
 * no administrator rights: the per-user classes under
 * HKCU\Software\Classes, then SHChangeNotify(SHCNE_ASSOCCHANGED) so that
 * Explorer sees them.
 *
 *   tarreader.tarview.archive          the ProgID: "TAR archive", tarview's
 *                                      icon, shell\open\command
 *   .tar, .tgz, ... (archive names)    point to the ProgID; the default
 *                                      they had is kept and given back
 *   .gz, .xz, ... (compressions)       only OpenWithProgids: a .gz file need
 *                                      not hold an archive, so tarview is
 *                                      offered, not made the default
 *   Applications\tarview.exe           "Open with", with SupportedTypes
 *
 * What each extension pointed to before is kept under tarview's own key
 * (HKCU\Software\tarreader\tarview\Association) and put back when the
 * association is removed; an extension that held nothing else goes.
 */
#ifndef TARVIEW_ASSOCIATION_H
#define TARVIEW_ASSOCIATION_H

#include <string>
#include <vector>

extern const wchar_t kTarviewProgId[];

struct AssociatedExtension {
    std::wstring extension;    // ".tar"
    bool archiveName = false;  // the archive's own name, made to open with tarview; else only offered
};

// The extensions of the Open dialog's patterns ("*.tar;*.tar.gz;*.tgz"):
// "*.tar" and "*.tgz" name archives, "*.tar.gz" gives ".gz" to be offered.
// Each extension once, in the patterns' order.
std::vector<AssociatedExtension> ExtensionsOfPatterns(const std::string &patterns);

// program is tarview.exe's full path.  False with the system's words in
// problem when a key could not be written; what was written stays, and
// RemoveAssociation takes it away.
bool WriteAssociation(const std::wstring &program, const std::vector<AssociatedExtension> &extensions,
                      std::wstring *problem);
bool RemoveAssociation(const std::vector<AssociatedExtension> &extensions, std::wstring *problem);
// Whether the archive names open with tarview at program now.
bool AssociationWritten(const std::wstring &program, const std::vector<AssociatedExtension> &extensions);

#endif
