#pragma once

// Exits that the program did not choose. A library may end the process on
// its own: the OpenMP runtime calls exit(1) when it cannot create a thread or
// allocate memory ("libgomp: Thread creation failed"), and an exception that
// escapes a parallel region calls std::terminate. Status 1 is a normal end of
// Vorlanix, so a caller could not tell such a failure from success.
//
// After reportUnfinishedExits, any exit before markFinished removes the
// unfinished temporary files (common/signals.h), writes one line
// "<program>: ..." on standard error and ends with status 2; std::terminate
// does the same, naming the exception. programName must outlive the program
// (a string literal).
void reportUnfinishedExits(const char* programName);

// The program chose to end now, with its own status.
void markFinished();
