# The packages of the program (install component "program" only), made by
# cpack from a build tree (scripts/package):
#   Linux:   uniqueinstance-demo_<version>_amd64.deb, its dependencies
#            computed from the binaries (dpkg-shlibdeps), binaries stripped.
#   Windows: uniqueinstance-demo-<version>-<win32|win64>.zip, a folder of
#            that name with the program and README.txt; the shipped one is
#            win32.
set(CPACK_PACKAGE_NAME uniqueinstance-demo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "uniqueinstance-demo maintainers")
set(CPACK_PACKAGE_CONTACT "uniqueinstance-demo maintainers <maintainers@users.noreply.c-seed-be01f33a.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps one running instance and lists its parameters")
set(CPACK_PACKAGE_DESCRIPTION "A desktop program that keeps exactly one running instance per user and
desktop. Its window lists the parameters it was started with. A later start
shows no window: it passes its parameters over a local message channel to
the running instance, which lists them instead and comes to the front.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};program;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${UI_PACKAGE_DIR})

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(UI_WINDOWS_ARCH win64)
  else()
    set(UI_WINDOWS_ARCH win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME uniqueinstance-demo-${PROJECT_VERSION}-${UI_WINDOWS_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt loads its Wayland platform as a plugin, which no binary of ours links:
  # without it the program runs on X11 only (through Xwayland on a Wayland
  # desktop, where the program then says it cannot start the Qt module).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
  # The Qt module reaches Qt's Wayland connection through Qt's platform
  # interface (a private header), whose layout may change with any Qt
  # release, which no symbol version records: Debian's Qt provides
  # qt6-base-abi (= its version) for that, and the package depends on the
  # Qt it was built with. dpkg-shlibdeps adds what the binaries need.
  find_package(Qt6 REQUIRED COMPONENTS Core)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-base-abi (= ${Qt6Core_VERSION})")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

  # What Debian asks of every package: the copyright and the changelog in
  # its documentation folder, the changelog compressed (gzip -n: the same
  # bytes on every build).
  set(UI_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
  execute_process(COMMAND date -u -R -d "${UI_RELEASE_DATE}" OUTPUT_VARIABLE UI_RELEASE_DATE_RFC2822
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  configure_file(packaging/changelog.in changelog @ONLY)
  add_custom_command(OUTPUT changelog.gz
    COMMAND gzip -9nkf changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
  add_custom_target(uniqueinstance-demo-changelog ALL DEPENDS changelog.gz)
  install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${UI_PACKAGE_DOC_DIR}
    COMPONENT program)
endif()

include(CPack)
