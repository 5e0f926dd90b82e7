include_guard(GLOBAL)
# Client code for Wayland protocols, made by wayland-scanner from their XML
# descriptions at build time. ui_wayland_protocols(<target> <xml>...) adds
# the code to target and the directory of its headers
# (<name>-client-protocol.h) to target's include path.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
pkg_get_variable(protocols_dir wayland-protocols pkgdatadir)
if(NOT protocols_dir)
  message(FATAL_ERROR "wayland-protocols not found (Debian: wayland-protocols)")
endif()
# Seen from every directory that uses the function, as the code is read once.
set(UI_WAYLAND_PROTOCOLS_DIR ${protocols_dir} CACHE INTERNAL "where wayland-protocols keeps its XML")
find_program(UI_WAYLAND_SCANNER wayland-scanner REQUIRED)

function(ui_wayland_protocols target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-protocols)
  file(MAKE_DIRECTORY ${dir})
  foreach(xml ${ARGN})
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(OUTPUT ${dir}/${name}-client-protocol.h ${dir}/${name}-protocol.c
      COMMAND ${UI_WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client-protocol.h
      COMMAND ${UI_WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}-protocol.c
      DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${dir}/${name}-client-protocol.h ${dir}/${name}-protocol.c)
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
  # Of the build alone: an exported static library names the system's
  # library itself.
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:PkgConfig::WAYLAND_CLIENT>)
endfunction()
