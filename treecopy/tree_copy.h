// treecopy: copies a file, or the contents of a directory tree, into a
// destination directory that it creates level by level. Every failure is
// silent: a file or subtree that cannot be copied is skipped and the walk
// goes on.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "treecopy/fs.h"

namespace treecopy {

// Paths treecopy creates are kept below this many characters: the classic
// Windows path limit, 259 characters and a terminating zero. A destination of this length or longer is treated like one that cannot be
// created; so is a file whose target path would be that long.
inline constexpr std::size_t kPathLimit = 260;

// Splits a command-line text into arguments. Blanks and tabs separate; a
// double quote opens a quoted argument only where an argument begins and the
// next double quote closes it; there is no escape character. A quoted
// argument holding nothing but blanks and tabs is dropped, and a quote that
// is never closed takes the rest of the text. An empty text is a failure.
bool SplitCommandLine(std::string_view text, std::vector<std::string> &arguments);

// Copies `source` into the directory `destination`, which is created first
// with every missing level. A file (or a symbolic link) is copied under its
// own name and replaces a file of that name. A directory's contents are
// copied depth-first, its files never replacing existing entries; the source
// directory itself is not recreated. No link below the two paths is
// followed, in either tree. False when the source is missing, when
// the destination cannot be made a directory, or when the destination lies
// inside the source directory (refused before anything is created).
bool CopyTree(const std::string &source, const std::string &destination);

// Makes `path` exist as a directory, creating the missing levels from the
// left. True when it is a directory on return.
bool EnsureDirectory(const std::string &path);

// Copies one file to `target`. With `fail_if_exists` an entry already at the
// target stays as it is; without it an existing file is replaced, unless it
// is read-only (no owner write permission). The copy keeps the source's
// permission bits less the umask, so a read-only source gives a read-only
// copy. A symbolic link is copied as a link; devices, sockets and FIFOs are
// skipped. Failures are silent.
void CopyOneFile(const std::string &source, const std::string &target, bool fail_if_exists);

// The same for the entry `name` of `from`, looked up as `status`, copied to
// the entry `target` of `to`: the form the walk uses, no path involved.
void CopyOneFile(const fs::Directory &from, const std::string &name, const fs::Status &status,
                 const fs::Directory &to, const std::string &target, bool fail_if_exists);

// The program: `treecopy SOURCE DESTINATION`, or `treecopy --command-line
// TEXT` with the two paths in one text split by SplitCommandLine. Returns
// the exit status: 0 when the command line held exactly two paths (whatever
// the copy achieved), 255 otherwise, with nothing touched.
inline constexpr int kStatusBadCommandLine = 255;
int RunTreeCopy(int argc, const char *const *argv);

}  // namespace treecopy
