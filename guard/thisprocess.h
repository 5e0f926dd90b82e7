// What this process was started with, in UTF-8 on every platform: the text
// of a request (guard/request.h). On Unix that is the bytes the system
// gives; on Windows it is read through the wide functions, so nothing goes
// through the process code page and its lossy conversion.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace uniqueinstance {

// The arguments after the program name. On Unix, argv's. On Windows,
// main's argv went through the code page, which may change or lose
// characters and turn a lookalike (a fullwidth quote) into a quote that
// splits: each argument that is one of the C run-time's own, in their
// order (all of main's, or what a program kept of them), is read from the
// process's command line as the user typed it, split by the run-time's
// rules; any other is taken as text in the process code page.
std::vector<std::string> StartArguments(int argc, char** argv);

// Empty when the system cannot say (the directory was removed, say).
std::string CurrentDirectory();

// The value of an environment variable, if it is set.
std::optional<std::string> EnvironmentValue(const std::string& name);

}  // namespace uniqueinstance
