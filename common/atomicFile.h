#pragma once

#include <cstdio>
#include <functional>

// Writing an output file whole or not at all.
//
// The name is resolved as an open for writing with O_CREAT would resolve it,
// but without ever replacing a symbolic link: a chain of links is followed to
// the file it ends at, which is replaced, and the links stay; a link whose
// target does not exist stands for that target, which is created when its
// directory exists. A regular file (or a new one) is written to a temporary
// file beside it, flushed to disk and renamed over it only when complete, so
// an existing file is never left truncated or half written; the new file
// keeps the old one's permission bits (not its set-user-ID, set-group-ID and
// sticky bits) and, where the system allows, its owner and group. A device
// or FIFO (or a link into /proc such as /dev/stdout, which names an open file
// rather than a path) cannot be replaced and is written directly; SIGINT and
// SIGTERM then end the program at once (common/signals.h).
//
// What an open for writing would refuse is refused: a directory, a file
// without write permission (unless the process may write it anyway, as root
// may), a directory in which no file can be made. Every failure throws
// RunError "cannot write '<fileName>': <reason>", the reason being the
// system's, and leaves nothing behind.

// The checks that writeFileAtomically makes before it writes, without
// creating or changing anything; for a long computation to make before it
// starts, so that it cannot end in an output that cannot be written. (The
// file system may still change meanwhile; writeFileAtomically checks again.)
void checkFileCanBeWritten(const char* fileName);

// writeBody returns false when writing failed.
void writeFileAtomically(const char* fileName, const std::function<bool(std::FILE*)>& writeBody);

// Whether writing both names would write one file: the same existing file
// (through links or another path) or the same new name in one directory.
// Devices and FIFOs, written through and never replaced, are no one file,
// nor is a name that cannot be written at all.
bool writeSameFile(const char* first, const char* second);
