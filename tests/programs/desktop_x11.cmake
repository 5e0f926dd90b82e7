# What tests of bringing a window to the front under X11 window managers
# see and do on the display.
find_package(X11 REQUIRED)
add_executable(desktop_x11 ${CMAKE_CURRENT_SOURCE_DIR}/desktop_x11.c)
target_link_libraries(desktop_x11 PRIVATE X11::X11)
