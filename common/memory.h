#pragma once

#include <cstddef>
#include <string>

// Physical memory of this machine, in bytes.
unsigned long long physicalMemoryBytes();
// The lesser of that and what the process may map (ulimit -v).
unsigned long long usableMemoryBytes();

// Throws RunError, saying that `what` needs `bytes`, when that is more than the
// machine's physical memory or than the process may map (its address-space
// limit, ulimit -v). Linux overcommits: an allocation far beyond memory
// "succeeds" and the process is killed later, when the pages are touched;
// asking first turns that into an error the user can read.
void requireMemory(unsigned long long bytes, const std::string& what);
