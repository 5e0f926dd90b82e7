#include "guard/guard.h"
#include "guard/thisprocess.h"

namespace uniqueinstance {

Request ThisStart(int argc, char** argv, const std::vector<std::string>& environmentNames) {
  Request request;
  request.arguments = StartArguments(argc, argv);
  request.workingDirectory = CurrentDirectory();
  for (const std::string& name : environmentNames) {
    // A name the request cannot carry, or one named twice, is skipped: no
    // variable of such a name can be set, and the first value is the value.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    bool seen = false;
    for (const auto& [known, value] : request.environment) seen = seen || known == name;
    if (seen) continue;
    if (std::optional<std::string> value = EnvironmentValue(name)) request.environment.emplace_back(name, *value);
  }
  request.startupId = EnvironmentValue("DESKTOP_STARTUP_ID").value_or("");
  request.activationToken = EnvironmentValue("XDG_ACTIVATION_TOKEN").value_or("");
  return request;
}

}  // namespace uniqueinstance
