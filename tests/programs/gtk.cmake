# The GTK example (examples/gtk) built on this tree's guard, with GTK 4 as
# the example builds by default and with GTK 3: what the tests of
# guard/gtk.h drive on real window managers and compositors
# (tests/guard/gtk_front_x11_test.cpp, gtk_front_wayland_test.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
foreach(version 4 3)
  add_executable(gtk${version}_example ${PROJECT_SOURCE_DIR}/examples/gtk/main.cpp)
  target_link_libraries(gtk${version}_example PRIVATE guard PkgConfig::GTK${version})
endforeach()
