// The Qt module's entry point refuses, with a reason and before anything
// of Qt starts, a program whose C++ interface differs from its own, a
// process without a display, and one whose Wayland compositor is not there
// (even with an X display beside it: the process belongs to the compositor's
// desktop).
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/module_unix.h"
#include "tests/common/environment.h"

namespace guitest {
namespace {

class NoHost final : public runtime::EventLoopHost {
 public:
  void DispatchWatch(runtime::WatchId) noexcept override {}
};

struct Refusal {
  const char* what;
  void (*change)(gui::ModuleAbi&);
  bool withDisplay;            // the X display of the test stays set
  const char* waylandDisplay;  // WAYLAND_DISPLAY, or null for unset
  const char* reason;
};

// Cases take the display away or name another compositor; the fixture puts
// both back for the next.
class ModuleEntryTest : public ::testing::TestWithParam<Refusal> {
 protected:
  const testing_support::KeptVariable FX11{"DISPLAY"}, FWayland{"WAYLAND_DISPLAY"};
};

TEST_P(ModuleEntryTest, RefusesWithAReason) {
  const std::string path = std::string(std::getenv("UI_APP_DIR")) + "/" UNIQUEINSTANCE_WIDGET_MODULE;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<WidgetModuleCreateFn>(dlsym(library, UNIQUEINSTANCE_WIDGET_MODULE_ENTRY));
  ASSERT_NE(create, nullptr);

  gui::ModuleAbi abi = gui::ThisModuleAbi();
  GetParam().change(abi);
  if (!GetParam().withDisplay) unsetenv("DISPLAY");
  if (GetParam().waylandDisplay)
    setenv("WAYLAND_DISPLAY", GetParam().waylandDisplay, 1);
  else
    unsetenv("WAYLAND_DISPLAY");
  NoHost host;
  char error[256];
  std::memset(error, 'x', sizeof error);
  gui::WidgetModule* module = create(&abi, &host, error, sizeof error);
  EXPECT_EQ(module, nullptr);
  ASSERT_NE(std::memchr(error, '\0', sizeof error), nullptr) << "the reason is not terminated";
  EXPECT_THAT(std::string(error), ::testing::HasSubstr(GetParam().reason)) << error;
  // Refused before Qt was set up: no application object exists
  // (QCoreApplication::self, found through the module's own libraries).
  auto* self = static_cast<void**>(dlsym(library, "_ZN16QCoreApplication4selfE"));
  ASSERT_NE(self, nullptr) << dlerror();
  EXPECT_EQ(*self, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleEntryTest,
    ::testing::Values(Refusal{"another interface version", [](gui::ModuleAbi& abi) { ++abi.interfaceVersion; }, true,
                              nullptr, "built for another program"},
                      Refusal{"another string layout", [](gui::ModuleAbi& abi) { abi.stringSize += 8; }, true, nullptr,
                              "built for another program"},
                      Refusal{"the old string ABI", [](gui::ModuleAbi& abi) { abi.cxx11Abi = !abi.cxx11Abi; }, true,
                              nullptr, "built for another program"},
                      // A std::function of another size: a library whose callables keep
                      // more (or less) in place moves every member after one.
                      Refusal{"another std function size", [](gui::ModuleAbi& abi) { abi.functionSize += 16; }, true,
                              nullptr, "built for another program"},
                      // Another compiler ABI (g++ -fabi-version, another g++): mangled
                      // names and class layouts may differ.
                      Refusal{"another compiler ABI version", [](gui::ModuleAbi& abi) { abi.gxxAbiVersion -= 1; }, true,
                              nullptr, "built for another program"},
                      Refusal{"no display", [](gui::ModuleAbi&) {}, false, nullptr, "DISPLAY is not set"},
                      Refusal{"no compositor", [](gui::ModuleAbi&) {}, true, "uitest-no-such-compositor",
                              "cannot connect to the Wayland display uitest-no-such-compositor"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

}  // namespace
}  // namespace guitest
