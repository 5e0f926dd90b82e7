// What this process was started with, in UTF-8 on every platform: the text
// of a request (guard/request.h). On Unix that is the bytes the system
// gives; on Windows it is read through the wide functions, so nothing goes
// through the process code page and its lossy conversion.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace uniqueinstance {

// The arguments after the program name. On Unix, argv's. On Windows, when
// argc and argv are the C run-time's own, unchanged (main's), the
// process's command line split by the run-time's rules, as the user typed
// it: main's argv went through the code page, which may change or lose
// characters and turn a lookalike (a fullwidth quote) into a quote that
// splits. Any other argv is taken as 8-bit text in the process code page.
std::vector<std::string> StartArguments(int argc, char** argv);

// Empty when the system cannot say (the directory was removed, say).
std::string CurrentDirectory();

// The value of an environment variable, if it is set.
std::optional<std::string> EnvironmentValue(const std::string& name);

}  // namespace uniqueinstance
