# The libraries for other programs (install component "development"): the
# run-time library, the GUI class library, the channel, the guard for any
# C++ program and the guard component of the class library, as static
# libraries with their headers, a CMake package
# (find_package(UniqueInstance CONFIG), targets UniqueInstance::runtime, ::gui,
# ::channel, ::guard, ::uniqueinstance) and pkg-config files
# (uniqueinstance.pc for the component and the class library,
# uniqueinstance-guard.pc for the guard alone, without the class library).
# The guard's adapters for the Qt and GLib loops are headers only
# (guard/qt.h, guard/glib.h): a program that uses one links that toolkit
# itself. The program installs from app/ (component "program").
#
# The headers include each other as "runtime/...", "gui/...", "channel/...",
# "guard/..." and "component/...", so they keep that tree under
# include/uniqueinstance, the include folder of every exported target.
#
# On Linux a program built with the GUI class library loads the Qt module
# (libuniqueinstance-qt.so) along its own library search path when it shows
# its first window (gui/platform_unix.cpp). The exported UniqueInstance::gui
# puts the installed module's folder on the run path of every program that
# links it, and so does the pkg-config file: a program built against an
# installed tree finds the module there. The folder is where the package
# was found, not where it was built (${_IMPORT_PREFIX}, ${pcfiledir}).
include(CMakePackageConfigHelpers)

set(UI_LIBRARIES runtime gui channel guard uniqueinstance)
set(UI_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/uniqueinstance)
# UI_LIB_INSTALL_DIR: lib, or its multiarch folder (CMakeLists.txt).
set(UI_CMAKE_INSTALL_DIR ${UI_LIB_INSTALL_DIR}/cmake/UniqueInstance)

# Names that say whose they are in a shared library folder.
foreach(library runtime gui channel guard)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME uniqueinstance-${library})
endforeach()

if(WIN32)
  set(UI_PC_SYSTEM_LIBS "-luser32 -lgdi32")
  set(UI_PC_GUARD_SYSTEM_LIBS "-luser32")
else()
  set(UI_PC_GUARD_SYSTEM_LIBS "")
  set(UI_PC_SYSTEM_LIBS "-l${CMAKE_DL_LIBS}")
  set(UI_PC_MODULE_RPATH "-Wl,-rpath,\${moduledir}")
  target_link_options(gui INTERFACE "$<INSTALL_INTERFACE:LINKER:-rpath,$<INSTALL_PREFIX>/${UI_MODULE_INSTALL_DIR}>")
endif()

# The public headers, and only these, are installed: what a program built on
# the guard, the channel's endpoints or the GUI class library includes, and
# what those include in turn. Every other header is the libraries' own and
# may change at any time. A public header that includes a header missing
# here stops the configuration (below), so the list stays closed.
set(UI_PUBLIC_HEADERS
  guard/guard.h guard/request.h guard/parammessage.h guard/qt.h guard/glib.h
  component/uniqueinstance.h
  channel/simpleipc.h channel/messagetexts.h channel/messagesize.h
  gui/activation.h gui/application.h gui/controls.h gui/forms.h gui/layoutresource.h gui/widgetset.h
  runtime/cmdline.h runtime/component.h runtime/eventloop.h runtime/exception.h runtime/format.h runtime/published.h runtime/streams.h)
if(WIN32)
  list(APPEND UI_PUBLIC_HEADERS runtime/eventloop_win32.h)
else()
  list(APPEND UI_PUBLIC_HEADERS runtime/pollloop_unix.h)
endif()
foreach(header ${UI_PUBLIC_HEADERS})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
    if(NOT included IN_LIST UI_PUBLIC_HEADERS)
      message(FATAL_ERROR "${header} is public and includes ${included}, which is not (cmake/Install.cmake)")
    endif()
  endforeach()
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${UI_INCLUDE_INSTALL_DIR}/${dir} COMPONENT development)
endforeach()

install(TARGETS ${UI_LIBRARIES} EXPORT UniqueInstanceTargets
  ARCHIVE DESTINATION ${UI_LIB_INSTALL_DIR} COMPONENT development
  INCLUDES DESTINATION ${UI_INCLUDE_INSTALL_DIR})
install(EXPORT UniqueInstanceTargets NAMESPACE UniqueInstance:: DESTINATION ${UI_CMAKE_INSTALL_DIR}
  COMPONENT development)

if(WIN32)
  set(UI_HAS_QT_MODULE OFF)
else()
  set(UI_HAS_QT_MODULE ON)
endif()
configure_package_config_file(cmake/UniqueInstanceConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/UniqueInstanceConfig.cmake
  INSTALL_DESTINATION ${UI_CMAKE_INSTALL_DIR}
  PATH_VARS UI_MODULE_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/UniqueInstanceConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/UniqueInstanceConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/UniqueInstanceConfigVersion.cmake
  DESTINATION ${UI_CMAKE_INSTALL_DIR} COMPONENT development)
# Layouts are embedded into each program (cmake/Layout.cmake); a program of
# the user's does it with uniqueinstance_add_layouts.
install(FILES cmake/Layout.cmake DESTINATION ${UI_CMAKE_INSTALL_DIR} RENAME UniqueInstanceLayout.cmake
  COMPONENT development)

file(RELATIVE_PATH UI_PC_PREFIX /${UI_LIB_INSTALL_DIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" UI_PC_PREFIX "${UI_PC_PREFIX}")
configure_file(cmake/uniqueinstance.pc.in uniqueinstance.pc @ONLY)
configure_file(cmake/uniqueinstance-guard.pc.in uniqueinstance-guard.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/uniqueinstance.pc ${CMAKE_CURRENT_BINARY_DIR}/uniqueinstance-guard.pc
  DESTINATION ${UI_LIB_INSTALL_DIR}/pkgconfig COMPONENT development)
