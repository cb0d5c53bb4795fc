#pragma once

#include <cstdio>
#include <functional>

// Writes a file whole or not at all. The body writes to a temporary file
// beside the target, which is flushed to disk and renamed over the target
// only when complete, so an existing file is never left truncated or half
// written. A symbolic link is followed and the file it points to replaced;
// a target that exists but is not a regular file (a device such as
// /dev/stdout, a FIFO) cannot be replaced and is written directly.
//
// writeBody returns false when writing failed. Any failure throws RunError
// "cannot write '<fileName>': <reason>" and leaves no temporary file.
void writeFileAtomically(const char* fileName, const std::function<bool(std::FILE*)>& writeBody);
