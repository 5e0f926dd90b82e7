# The libraries for other programs, in two install components, one per
# Debian development package (cmake/Packaging.cmake):
#   development      the guard for any C++ program, its channel and the
#                    run-time library (UniqueInstance::guard, ::channel,
#                    ::runtime; pkg-config uniqueinstance-guard), with the
#                    CMake package itself. A console program, or one on its
#                    own toolkit, builds on these alone: nothing here needs
#                    the GUI class library, its Qt module or Qt.
#   qt_development   (Linux) Present, which brings a Qt window to the
#                    front for a later start (UniqueInstance::qt;
#                    pkg-config uniqueinstance-qt; declared in guard/qt.h,
#                    which the guard's component installs): the one part
#                    of the guard's that links Qt, and the program's Qt
#                    module's code for the same.
#   gui_development  the GUI class library and the guard component of it
#                    (UniqueInstance::gui, ::uniqueinstance; pkg-config
#                    uniqueinstance), their headers and the layout function;
#                    a program built on them loads the Qt module at its
#                    first window, so they need the program's files too.
# Static libraries with their headers, a CMake package
# (find_package(UniqueInstance CONFIG)) and pkg-config files. The guard's
# adapters for Qt, the GLib loop and GTK are headers only (guard/qt.h,
# guard/glib.h, guard/gtk.h): a program that uses one links that toolkit
# itself. The
# program installs from app/ (component "program").
#
# Each component exports its targets into a file of its own
# (UniqueInstanceTargets.cmake, UniqueInstanceQtTargets.cmake,
# UniqueInstanceGuiTargets.cmake); the package's configuration reads the
# others only where they are installed, so find_package works with the
# guard's files alone (cmake/UniqueInstanceConfig.cmake.in).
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

set(UI_GUARD_LIBRARIES runtime channel guard)
set(UI_GUI_LIBRARIES gui uniqueinstance)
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
# may change at any time. The guard's headers go with the guard's
# component and may include only each other; the GUI class library's may
# include both lists. A public header that includes a header outside what
# it may include stops the configuration (below), so each list stays
# closed, and the guard's package never needs the GUI package.
set(UI_GUARD_PUBLIC_HEADERS
  guard/guard.h guard/request.h guard/parammessage.h guard/qt.h guard/glib.h guard/gtk.h
  channel/simpleipc.h channel/messagetexts.h channel/messagesize.h
  runtime/cmdline.h runtime/component.h runtime/eventloop.h runtime/exception.h runtime/format.h runtime/published.h runtime/streams.h)
if(WIN32)
  list(APPEND UI_GUARD_PUBLIC_HEADERS runtime/eventloop_win32.h)
else()
  list(APPEND UI_GUARD_PUBLIC_HEADERS runtime/pollloop_unix.h)
endif()
set(UI_GUI_PUBLIC_HEADERS
  component/uniqueinstance.h
  gui/activation.h gui/application.h gui/controls.h gui/forms.h gui/layoutresource.h gui/widgetset.h)

# ui_install_public_headers(COMPONENT HEADERS... ALLOWED ...): installs the
# headers into the component, each checked to include nothing but ALLOWED.
function(ui_install_public_headers component)
  cmake_parse_arguments(H "" "" "HEADERS;ALLOWED" ${ARGN})
  foreach(header ${H_HEADERS})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
      if(NOT included IN_LIST H_ALLOWED)
        message(FATAL_ERROR "${header} is public in install component ${component} and includes ${included}, "
                            "which is not public there (cmake/Install.cmake)")
      endif()
    endforeach()
    get_filename_component(dir ${header} DIRECTORY)
    install(FILES ${header} DESTINATION ${UI_INCLUDE_INSTALL_DIR}/${dir} COMPONENT ${component})
  endforeach()
endfunction()
ui_install_public_headers(development HEADERS ${UI_GUARD_PUBLIC_HEADERS} ALLOWED ${UI_GUARD_PUBLIC_HEADERS})
ui_install_public_headers(gui_development HEADERS ${UI_GUI_PUBLIC_HEADERS}
  ALLOWED ${UI_GUARD_PUBLIC_HEADERS} ${UI_GUI_PUBLIC_HEADERS})

# Two export sets in one namespace: UniqueInstance::uniqueinstance and ::gui
# name ::guard and ::runtime of the first set, which the package's
# configuration reads before the second.
install(TARGETS ${UI_GUARD_LIBRARIES} EXPORT UniqueInstanceTargets
  ARCHIVE DESTINATION ${UI_LIB_INSTALL_DIR} COMPONENT development
  INCLUDES DESTINATION ${UI_INCLUDE_INSTALL_DIR})
install(EXPORT UniqueInstanceTargets NAMESPACE UniqueInstance:: DESTINATION ${UI_CMAKE_INSTALL_DIR}
  COMPONENT development)
install(TARGETS ${UI_GUI_LIBRARIES} EXPORT UniqueInstanceGuiTargets
  ARCHIVE DESTINATION ${UI_LIB_INSTALL_DIR} COMPONENT gui_development
  INCLUDES DESTINATION ${UI_INCLUDE_INSTALL_DIR})
install(EXPORT UniqueInstanceGuiTargets NAMESPACE UniqueInstance:: DESTINATION ${UI_CMAKE_INSTALL_DIR}
  COMPONENT gui_development)
# UniqueInstance::qt names ::guard of the first set, and Qt6::Widgets, which
# the configuration finds before it reads the set.
if(NOT WIN32)
  install(TARGETS qtfront EXPORT UniqueInstanceQtTargets
    ARCHIVE DESTINATION ${UI_LIB_INSTALL_DIR} COMPONENT qt_development)
  install(EXPORT UniqueInstanceQtTargets NAMESPACE UniqueInstance:: DESTINATION ${UI_CMAKE_INSTALL_DIR}
    COMPONENT qt_development)
endif()

# What the package's configuration names when the GUI part is asked for
# and is not there.
if(WIN32)
  set(UI_HAS_QT_MODULE OFF)
  set(UI_GUI_PACKAGE_HINT "install component gui_development")
  set(UI_QT_PACKAGE_HINT "the Windows build has no Qt")
else()
  set(UI_HAS_QT_MODULE ON)
  set(UI_GUI_PACKAGE_HINT "Debian package libuniqueinstance-gui-dev, install component gui_development")
  set(UI_QT_PACKAGE_HINT "Debian package libuniqueinstance-qt-dev, install component qt_development")
  set(UI_QT_MODULE_PACKAGE_HINT "Debian package uniqueinstance-demo, install component program")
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
# the user's forms does it with uniqueinstance_add_layouts, which is the GUI
# class library's (what it generates answers gui/layoutresource.h).
install(FILES cmake/Layout.cmake DESTINATION ${UI_CMAKE_INSTALL_DIR} RENAME UniqueInstanceLayout.cmake
  COMPONENT gui_development)

file(RELATIVE_PATH UI_PC_PREFIX /${UI_LIB_INSTALL_DIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" UI_PC_PREFIX "${UI_PC_PREFIX}")
configure_file(cmake/uniqueinstance.pc.in uniqueinstance.pc @ONLY)
configure_file(cmake/uniqueinstance-guard.pc.in uniqueinstance-guard.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/uniqueinstance-guard.pc
  DESTINATION ${UI_LIB_INSTALL_DIR}/pkgconfig COMPONENT development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/uniqueinstance.pc
  DESTINATION ${UI_LIB_INSTALL_DIR}/pkgconfig COMPONENT gui_development)
if(NOT WIN32)
  configure_file(cmake/uniqueinstance-qt.pc.in uniqueinstance-qt.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/uniqueinstance-qt.pc
    DESTINATION ${UI_LIB_INSTALL_DIR}/pkgconfig COMPONENT qt_development)
endif()
