// The desktop of a process, from its environment: the compositor named by
// WAYLAND_DISPLAY first, then the X display, each only when not empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rtl/desktop_unix.h"

namespace {

struct Environment {
  const char* wayland;  // null: unset
  const char* x11;
  rtl::WindowSystem system;
  const char* name;  // null: none
};

// Puts a variable back as it was at the start.
class KeptVariable {
 public:
  explicit KeptVariable(const char* name) : FName(name), FWasSet(std::getenv(name) != nullptr) {
    if (FWasSet) FValue = std::getenv(name);
  }
  ~KeptVariable() { FWasSet ? setenv(FName, FValue.c_str(), 1) : unsetenv(FName); }

 private:
  const char* FName;
  bool FWasSet;
  std::string FValue;
};

TEST(Desktop, WaylandFirstThenX11EachOnlyWhenNotEmpty) {
  const KeptVariable wayland("WAYLAND_DISPLAY"), x11("DISPLAY");
  const Environment cases[] = {
      {"wayland-1", ":0", rtl::WindowSystem::Wayland, "wayland-1"},
      {"/run/user/1000/wayland-0", nullptr, rtl::WindowSystem::Wayland, "/run/user/1000/wayland-0"},
      {nullptr, ":0.0", rtl::WindowSystem::X11, ":0.0"},
      {"", ":1", rtl::WindowSystem::X11, ":1"},
      {"", "", rtl::WindowSystem::None, nullptr},
      {nullptr, nullptr, rtl::WindowSystem::None, nullptr},
  };
  for (const Environment& c : cases) {
    c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    c.x11 ? setenv("DISPLAY", c.x11, 1) : unsetenv("DISPLAY");
    const rtl::Desktop desktop = rtl::CurrentDesktop();
    const std::string label = std::string(c.wayland ? c.wayland : "-") + " / " + (c.x11 ? c.x11 : "-");
    EXPECT_EQ(desktop.system, c.system) << label;
    EXPECT_EQ(desktop.name ? std::string(desktop.name) : "(none)", c.name ? std::string(c.name) : "(none)") << label;
  }
}

}  // namespace
