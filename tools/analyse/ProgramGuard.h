#pragma once

#include <functional>

namespace colvane::tool
{
// How every program of the project ends when an exception escapes it: never by the
// runtime's abort. Running out of memory (a memory limit, a machine without enough) is one
// line on standard error, "<program>: out of memory", and exit code 1; any other escaped
// exception is one line with its text and exit code 1 too.
// - Thrown on the main thread, it unwinds first, so that what is half written (an output's
//   temporary file) is removed by its owner.
// - Thrown on any other thread, nothing can unwind the main thread: the line is written and
//   the program ends at once, with the same code.
// program must outlive the call (a string literal).
int guardedMain (const char* program, const std::function<int()>& body);
} // namespace colvane::tool
