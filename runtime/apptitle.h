// The application's title, for code below the GUI layer. The application
// object installs a function that answers it; without one (or when it
// answers nothing) the title is the executable's file name without
// directory and extension.
#pragma once

#include <string>

namespace runtime {

using ApplicationTitleFunction = std::string (*)();

void SetApplicationTitleFunction(ApplicationTitleFunction function);
std::string ApplicationTitle();
// The executable's file name without directory and extension.
std::string ExecutableTitle();

}  // namespace runtime
