/*
 * Works the title out afresh on each call, so a newly installed function takes effect at the next
 * one.
 */
#include "runtime/apptitle.h"

#include "runtime/cmdline.h"
#include "runtime/filename.h"

namespace runtime {
namespace {
ApplicationTitleFunction gTitleFunction = nullptr;
}  // namespace

std::string ExecutableTitle() {
  std::string name = ExtractFileName(ParamStr(0));
  std::size_t dot = name.rfind('.');
  // Only the last dot cuts: "app.tar.gz" becomes "app.tar", and ".app" stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void SetApplicationTitleFunction(ApplicationTitleFunction function) { gTitleFunction = function; }

std::string ApplicationTitle() {
  if (gTitleFunction) {
    std::string title = gTitleFunction();
    if (!title.empty()) return title;
  }
  return ExecutableTitle();
}

}  // namespace runtime
