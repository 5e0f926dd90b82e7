# The packages, made by cpack from a build tree (scripts/package):
#   Linux:   uniqueinstance-demo_<version>_amd64.deb, the program (install
#            component "program"), its dependencies computed from the
#            binaries (dpkg-shlibdeps); its binaries stripped, their debug
#            information in uniqueinstance-demo-dbgsym_<version>_amd64.ddeb
#            (below);
#            libuniqueinstance-dev_<version>_amd64.deb, the guard for any
#            C++ program, its channel and the run-time library (component
#            "development", cmake/Install.cmake), which depends on nothing
#            of ours and nothing of Qt: a console program builds on it
#            alone;
#            libuniqueinstance-qt-dev_<version>_amd64.deb, the guard's call
#            that brings a Qt window to the front (component
#            "qt_development"), on top of the guard's package and Qt;
#            libuniqueinstance-gui-dev_<version>_amd64.deb, the GUI class
#            library and its guard component (component "gui_development"),
#            on top of the guard's package, and needing the program's
#            package for the Qt module that the class library loads.
#   Windows: uniqueinstance-demo-<version>-<win32|win64>.zip, a folder of
#            that name with the program and README.txt; the shipped one is
#            win32.
set(CPACK_PACKAGE_NAME uniqueinstance-demo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "uniqueinstance-demo maintainers")
set(CPACK_PACKAGE_CONTACT "uniqueinstance-demo maintainers <maintainers@users.noreply.c-seed-be01f33a.example>")
set(UI_PROGRAM_SUMMARY "keeps one running instance and lists its parameters")
set(UI_PROGRAM_DESCRIPTION "A desktop program that keeps exactly one running instance per user and
desktop. Its window lists the parameters it was started with. A later start
shows no window: it passes its parameters over a local message channel to
the running instance, which lists them instead and comes to the front.")
set(CPACK_PACKAGE_DIRECTORY ${UI_PACKAGE_DIR})

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${UI_PROGRAM_SUMMARY})
  set(CPACK_PACKAGE_DESCRIPTION ${UI_PROGRAM_DESCRIPTION})
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};program;/")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(UI_WINDOWS_ARCH win64)
  else()
    set(UI_WINDOWS_ARCH win32)
  endif()
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME uniqueinstance-demo-${PROJECT_VERSION}-${UI_WINDOWS_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # One package per install component. CPack puts the project's summary
  # before every component's description, so none is set: each component
  # has its own as the first line of its description.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL program development qt_development gui_development)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME uniqueinstance-demo)
  set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${UI_PROGRAM_SUMMARY}\n${UI_PROGRAM_DESCRIPTION}")
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
  # Qt loads its Wayland platform as a plugin, which no binary of ours links:
  # without it the program runs on X11 only (through Xwayland on a Wayland
  # desktop, where the program then says it cannot start the Qt module).
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS qt6-wayland)
  # The Qt module reaches Qt's Wayland connection through Qt's platform
  # interface (a private header), whose layout may change with any Qt
  # release, which no symbol version records: Debian's Qt provides
  # qt6-base-abi (= its version) for that, and the package depends on the
  # Qt it was built with. dpkg-shlibdeps adds what the binaries need.
  find_package(Qt6 REQUIRED COMPONENTS Core)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-base-abi (= ${Qt6Core_VERSION})")
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

  # Debug information as Debian ships it: the program's and the Qt
  # module's go into a debug symbols package (uniqueinstance-demo-dbgsym,
  # a .ddeb), one file per binary under /usr/lib/debug/.build-id/ named by
  # its build ID, where a debugger finds it; the binaries of the package
  # are stripped and carry a .gnu_debuglink to it. CPack splits only what
  # it finds unstripped, so it strips them itself (CPACK_STRIP_FILES stays
  # off here).
  # packaging/complete-debug-symbols.cmake then completes the package as
  # Debian makes its own (its file list, its documentation).
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_DEBIAN_PROGRAM_DEBUGINFO_PACKAGE ON)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/complete-debug-symbols.cmake)
  # Static libraries keep their symbol tables, which linking needs, and
  # lose their debug information, as Debian's dh_strip does with them:
  # packaging/strip-static-libraries.cmake, run on the staging tree before
  # the packages are made. Debian keeps no debug package of static
  # libraries.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip-static-libraries.cmake)
  set(CPACK_UI_STRIP ${CMAKE_STRIP})

  # The development files come in two packages, so that a program on the
  # guard alone installs nothing of the GUI class library, its Qt module or
  # Qt:
  # - libuniqueinstance-dev: the guard, its channel and the run-time library
  #   (static libraries, headers, the CMake package UniqueInstance with
  #   the targets ::guard, ::channel, ::runtime, pkg-config
  #   uniqueinstance-guard). It keeps the name the single development
  #   package had, for the part everyone builds on, and depends on nothing:
  #   the libraries are static, and the system libraries they use (the C
  #   library) come with the compiler. guard/qt.h, guard/glib.h and
  #   guard/gtk.h need their toolkit's headers only in a program that
  #   includes them.
  # - libuniqueinstance-gui-dev: the GUI class library and its guard
  #   component (::gui, ::uniqueinstance, pkg-config uniqueinstance, the
  #   layout function). Its programs load the Qt module at their first
  #   window, which the program's package installs; the module and the
  #   class library speak an interface of one build (gui/module_unix.h),
  #   so both packages at the exact version of this one.
  #   The module stays in the program's package: it is one file built
  #   against one Qt (qt6-base-abi), which the program loads from the same
  #   private folder; a package of its own would hold that one file and
  #   depend on the same Qt.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libuniqueinstance-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "single-instance guard for C++ programs (development files)
The single-instance guard for any C++ program (uniqueinstance::Guard: one
running instance per user and desktop, any event loop, the exact arguments
and working directory of a later start, a reply back to it), with adapters
for the Qt and GLib loops, its local message channel and the run-time
library. Static libraries, headers, a CMake package and a pkg-config
file.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "qt6-base-dev, libglib2.0-dev")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)

  # - libuniqueinstance-qt-dev: uniqueinstance::Present (guard/qt.h, of the
  #   guard's package), which brings a Qt window to the front for a later
  #   start (::qt, pkg-config uniqueinstance-qt): a static library that
  #   links Qt, xcb and wayland-client, and reaches Qt's Wayland connection
  #   through Qt's platform interface, a private header whose layout may
  #   change with any Qt release: the package depends on the Qt it was
  #   built with (qt6-base-abi), and on the development files a program
  #   that links it needs.
  set(CPACK_DEBIAN_QT_DEVELOPMENT_PACKAGE_NAME libuniqueinstance-qt-dev)
  set(CPACK_DEBIAN_QT_DEVELOPMENT_DESCRIPTION "single-instance guard: Qt windows to the front (development files)
uniqueinstance::Present brings a Qt window to the front for a later start
of a program on the single-instance guard of libuniqueinstance-dev, with
the activation its launcher gave it: the startup id's time on X11 (the X
server's time for a start without one), the xdg-activation token on
Wayland. Static library, CMake targets and a pkg-config file.")
  set(CPACK_DEBIAN_QT_DEVELOPMENT_PACKAGE_DEPENDS
      "libuniqueinstance-dev (= ${PROJECT_VERSION}), qt6-base-dev, qt6-base-abi (= ${Qt6Core_VERSION}), libxcb1-dev, libwayland-dev")
  set(CPACK_DEBIAN_QT_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_QT_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)

  set(CPACK_DEBIAN_GUI_DEVELOPMENT_PACKAGE_NAME libuniqueinstance-gui-dev)
  set(CPACK_DEBIAN_GUI_DEVELOPMENT_DESCRIPTION "GUI class library with a single-instance component (development files)
The GUI class library of uniqueinstance-demo (application object, forms
made from layout files, memo, button; the Qt module draws its windows) and
its single-instance component TUniqueInstance, on the guard of
libuniqueinstance-dev. Static libraries, headers, CMake targets and a
pkg-config file.")
  set(CPACK_DEBIAN_GUI_DEVELOPMENT_PACKAGE_DEPENDS
      "libuniqueinstance-dev (= ${PROJECT_VERSION}), uniqueinstance-demo (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_GUI_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_GUI_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)

  # What Debian asks of every package: the copyright and the changelog in
  # its documentation folder, the changelog compressed (gzip -n: the same
  # bytes on every build).
  execute_process(COMMAND date -u -R -d "${UI_RELEASE_DATE}" OUTPUT_VARIABLE UI_RELEASE_DATE_RFC2822
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(UI_PROGRAM_CHANGES "  * First packaged release: the program, its Qt module, desktop entry,
    icon, AppStream metainfo and manual page.")
  set(UI_DEVELOPMENT_CHANGES "  * First packaged release: the guard for any C++ program with its Qt
    and GLib adapters, the channel and the run-time library, with their
    CMake package and pkg-config file.")
  set(UI_QT_DEVELOPMENT_CHANGES "  * First packaged release: uniqueinstance::Present, a Qt window to the
    front for a later start, with its CMake targets and pkg-config file.")
  set(UI_GUI_DEVELOPMENT_CHANGES "  * First packaged release: the GUI class library and its guard
    component, with their CMake targets and pkg-config file.")
  foreach(component program development qt_development gui_development)
    string(TOUPPER ${component} upper)
    set(UI_PACKAGE_CHANGES ${UI_${upper}_CHANGES})
    set(UI_PACKAGE_NAME ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${component})
    configure_file(packaging/changelog.in ${component}/changelog @ONLY)
    add_custom_command(OUTPUT ${component}/changelog.gz
      COMMAND gzip -9nkf changelog
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${component}
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${component}/changelog VERBATIM)
    add_custom_target(${UI_PACKAGE_NAME}-changelog ALL DEPENDS ${component}/changelog.gz)
    install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/${component}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${UI_PACKAGE_NAME} COMPONENT ${component})
  endforeach()
endif()

include(CPack)
