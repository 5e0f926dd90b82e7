// The desktop of a process, from its environment: the compositor named by
// WAYLAND_DISPLAY first, then the X display, each only when not empty.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "runtime/desktop_unix.h"
#include "tests/common/environment.h"

namespace {

// One case: the values to give the two variables, and the desktop expected from them. Pointers are
// used so that an unset variable (null) stays distinct from one set to an empty string.
struct Environment {
  const char* wayland;  // null: unset
  const char* x11;
  runtime::WindowSystem system;
  const char* name;  // null: none
};

// Each case sets both variables; the fixture puts them back.
class DesktopTest : public ::testing::TestWithParam<Environment> {
 protected:
  // gtest builds a new fixture for each case, so these exist before the body changes the
  // environment and go after it has finished.
  const testing_support::KeptVariable FWayland{"WAYLAND_DISPLAY"}, FX11{"DISPLAY"};
};

TEST_P(DesktopTest, WaylandFirstThenX11EachOnlyWhenNotEmpty) {
  const Environment& c = GetParam();
  // An empty string is still set, not removed, so the empty cases reach CurrentDesktop as
  // variables that exist. The 1 overwrites a value left in the environment.
  c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
  c.x11 ? setenv("DISPLAY", c.x11, 1) : unsetenv("DISPLAY");
  const runtime::Desktop desktop = runtime::CurrentDesktop();
  EXPECT_EQ(desktop.system, c.system);
  // Compared as strings, since EXPECT_EQ on two char pointers would compare addresses. A
  // std::string cannot be made from null, so "(none)" takes its place on both sides.
  EXPECT_EQ(desktop.name ? std::string(desktop.name) : "(none)", c.name ? std::string(c.name) : "(none)");
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopTest,
                         ::testing::Values(Environment{"wayland-1", ":0", runtime::WindowSystem::Wayland, "wayland-1"},
                                           Environment{"/run/user/1000/wayland-0", nullptr,
                                                       runtime::WindowSystem::Wayland, "/run/user/1000/wayland-0"},
                                           Environment{nullptr, ":0.0", runtime::WindowSystem::X11, ":0.0"},
                                           Environment{"", ":1", runtime::WindowSystem::X11, ":1"},
                                           Environment{"", "", runtime::WindowSystem::None, nullptr},
                                           Environment{nullptr, nullptr, runtime::WindowSystem::None, nullptr}),
                         [](const ::testing::TestParamInfo<Environment>& info) {
                           // The variables' values, spelled as a test name.
                           std::string name;
                           // gtest needs unique names made of letters, digits and underscores, so
                           // other characters become 'x'. The case with "wayland-1" and ":0" is
                           // named "waylandx1_x0"; the one with an empty value and ":1" is named
                           // "empty_x1".
                           for (const char* value : {info.param.wayland, info.param.x11}) {
                             name += name.empty() ? "" : "_";
                             if (!value) {
                               name += "unset";
                             } else if (!*value) {
                               name += "empty";
                             } else {
                               for (const char* c = value; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : 'x';
                             }
                           }
                           return name;
                         });

}  // namespace
