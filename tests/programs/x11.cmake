find_package(X11 REQUIRED)
add_executable(xclose ${CMAKE_CURRENT_SOURCE_DIR}/xclose.c)
target_link_libraries(xclose PRIVATE X11::X11)
