#include <cstdlib>

#include "guard/guard.h"
#include "guard/workingdir.h"

namespace uniqueinstance {

Request ThisStart(int argc, char** argv, const std::vector<std::string>& environmentNames) {
  Request request;
  for (int i = 1; i < argc; ++i) request.arguments.emplace_back(argv[i]);
  request.workingDirectory = CurrentDirectory();
  for (const std::string& name : environmentNames) {
    // A name the request cannot carry, or one named twice, is skipped: no
    // variable of such a name can be set, and the first value is the value.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    bool seen = false;
    for (const auto& [known, value] : request.environment) seen = seen || known == name;
    if (seen) continue;
    if (const char* value = std::getenv(name.c_str())) request.environment.emplace_back(name, value);
  }
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) request.startupId = id;
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) request.activationToken = token;
  return request;
}

}  // namespace uniqueinstance
