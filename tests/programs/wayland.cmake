# A launcher on a Wayland desktop: obtains an xdg-activation token from the
# compositor for the program it starts (tests/app/front_wayland_test.cpp).
include(${PROJECT_SOURCE_DIR}/cmake/WaylandProtocols.cmake)
add_executable(activation_launcher ${CMAKE_CURRENT_SOURCE_DIR}/activation_launcher.c)
ui_wayland_protocols(activation_launcher
  ${UI_WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml
  ${UI_WAYLAND_PROTOCOLS_DIR}/staging/xdg-activation/xdg-activation-v1.xml
  ${CMAKE_CURRENT_SOURCE_DIR}/protocols/virtual-keyboard-unstable-v1.xml)

# A keyboard for a headless mutter through its remote-desktop interface on
# the session bus (tests/app/front_wayland_test.cpp).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(mutter_keyboard ${CMAKE_CURRENT_SOURCE_DIR}/mutter_keyboard.c)
target_link_libraries(mutter_keyboard PRIVATE PkgConfig::GIO)
