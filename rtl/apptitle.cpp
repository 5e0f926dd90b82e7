/*
 * Answers the program's title by asking an installed function first and falling back to a name cut
 * from parameter 0.
 */
#include "rtl/apptitle.h"

#include "rtl/cmdline.h"

namespace rtl {
namespace {
ApplicationTitleFunction gTitleFunction = nullptr;

std::string ExecutableTitle() {
  std::string path = ParamStr(0);
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A dot at index 0 cuts nothing, so ".tool" stays whole, while "/opt/app.exe" gives "app".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}
}  // namespace

void SetApplicationTitleFunction(ApplicationTitleFunction function) { gTitleFunction = function; }

std::string ApplicationTitle() {
  if (gTitleFunction) {
    std::string title = gTitleFunction();
    if (!title.empty()) return title;
  }
  return ExecutableTitle();
}

}  // namespace rtl
