// Command-line access. Parameter 0 is the program's full path; ParamCount
// never counts it. Parameters are 8-bit text exactly as the platform gave it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runtime {

int ParamCount();
// Parameter i, 0 being the program path; empty when i is out of range.
std::string ParamStr(int i);

// Installs the process's command line: the program path and the parameters
// after it. Called once at program entry (the platform file knows how).
void SetCommandLine(std::string programPath, std::vector<std::string> params);
// Reads this process's command line from the platform. argc/argv are used
// where the platform passes parameters that way.
void InitCommandLine(int argc, char** argv);

// Splits a Windows command line: skips the program name at its head, then
// cuts at runs of bytes 1..32 outside quotes. A double quote toggles quoting
// and is dropped; two adjacent double quotes are dropped without toggling, so
// a bare pair makes an empty parameter that still counts. No backslash
// escaping.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace runtime
