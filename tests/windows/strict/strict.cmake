# The strict Windows build (UI_WINDOWS_STRICT, preset win32-strict): the
# Windows sources and the public headers compiled as a Windows compiler
# other than mingw-w64 sees them, to keep the tree buildable by any. It
# compiles with UNICODE and _UNICODE, so that <windows.h> maps its names to
# the W functions, and with the SDK's min and max macros after every
# <windows.h> (sdk/windows.h); the whole standard library comes before
# (prelude.h). Its target windows_strict builds the libraries and the
# program, and checks the public headers:
#   - each in a file that includes <windows.h> first and in one that
#     includes it after the header;
#   - windows_user.cpp, a program's file that calls the members named like
#     Win32 macros with <windows.h> before and after the headers, linked
#     against the libraries;
#   - none includes the Windows API or uses a name that <windows.h> defines
#     as a macro without taking the macro away around it (macro_clash.cmake).
# Nothing here runs; the tests of the Windows build are the presets win32
# and win64's.
set(strict_dir ${CMAKE_CURRENT_LIST_DIR})
set(strict_prelude ${strict_dir}/prelude.h)
set(strict_libraries runtime channel guard gui uniqueinstance unit1)

# One precompiled prelude for every target of the same definitions; the
# class library's Win32 part has definitions of its own (NOMINMAX among
# them), so gui has its own.
target_precompile_headers(runtime PRIVATE ${strict_prelude})
foreach(target channel guard uniqueinstance unit1 uniqueinstance-demo)
  target_precompile_headers(${target} REUSE_FROM runtime)
endforeach()
target_precompile_headers(gui PRIVATE ${strict_prelude})

# The public headers that build with the Windows tool chain alone: the Qt,
# GLib and GTK adapters need those toolkits, which this tool chain has not
# (macro_clash.cmake reads them all).
set(strict_headers ${UI_GUARD_PUBLIC_HEADERS} ${UI_GUI_PUBLIC_HEADERS})
list(REMOVE_ITEM strict_headers guard/qt.h guard/glib.h guard/gtk.h)
set(strict_sources "")
foreach(header ${strict_headers})
  string(MAKE_C_IDENTIFIER ${header} name)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/strict/${name}_windows_first.cpp
    CONTENT "#include <windows.h>\n\n#include \"${header}\"\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/strict/${name}_windows_after.cpp
    CONTENT "#include \"${header}\"\n\n#include <windows.h>\n")
  list(APPEND strict_sources ${CMAKE_BINARY_DIR}/strict/${name}_windows_first.cpp
                             ${CMAKE_BINARY_DIR}/strict/${name}_windows_after.cpp)
endforeach()
add_library(public_headers_strict OBJECT EXCLUDE_FROM_ALL ${strict_sources})
target_link_libraries(public_headers_strict PRIVATE uniqueinstance)
target_precompile_headers(public_headers_strict REUSE_FROM runtime)

foreach(order first after)
  add_executable(windows_user_${order} EXCLUDE_FROM_ALL ${strict_dir}/windows_user.cpp)
  target_link_libraries(windows_user_${order} PRIVATE guard)
  target_precompile_headers(windows_user_${order} REUSE_FROM runtime)
endforeach()
target_compile_definitions(windows_user_first PRIVATE UI_WINDOWS_FIRST)

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/strict/macro_clash.stamp
  COMMAND ${CMAKE_COMMAND} -D COMPILER=${CMAKE_CXX_COMPILER} "-DFLAGS=-DUNICODE;-D_UNICODE;-I${strict_dir}/sdk"
          -D PRELUDE=${strict_prelude} -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
          "-DHEADERS=${UI_GUARD_PUBLIC_HEADERS};${UI_GUI_PUBLIC_HEADERS}" -D WORK_DIR=${CMAKE_BINARY_DIR}/strict/macros
          -D STAMP=${CMAKE_BINARY_DIR}/strict/macro_clash.stamp -P ${strict_dir}/macro_clash.cmake
  DEPENDS ${strict_dir}/macro_clash.cmake ${strict_prelude} ${strict_dir}/sdk/windows.h
          ${UI_GUARD_PUBLIC_HEADERS} ${UI_GUI_PUBLIC_HEADERS}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Public headers against the names of <windows.h>" VERBATIM)

add_custom_target(public_headers_macro_clash DEPENDS ${CMAKE_BINARY_DIR}/strict/macro_clash.stamp)

add_custom_target(windows_strict)
add_dependencies(windows_strict ${strict_libraries} uniqueinstance-demo public_headers_strict windows_user_first
                 windows_user_after public_headers_macro_clash)
