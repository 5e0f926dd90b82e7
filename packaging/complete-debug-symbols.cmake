# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS,
# cmake/Packaging.cmake): completes each debug symbols package (.ddeb) that
# CPack split off a package's binaries, as Debian's own are made:
# - its md5sums name each file by its path in the package (CPack 3.25
#   writes the path in its staging tree instead, so dpkg --verify and
#   lintian find none of them);
# - /usr/share/doc/<package>-dbgsym is a link to the documentation of the
#   package it belongs to (and depends on, at the same version), which
#   holds the copyright and changelog;
# - the debug files are not executable. Their bytes stay as CPack wrote
#   them: each binary's .gnu_debuglink carries a checksum of its file.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --field "${package}" Package Depends
                  OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  if(NOT fields MATCHES "Package: ([^\n]+)-dbgsym\n")
    message(FATAL_ERROR "complete-debug-symbols: ${package} is no debug symbols package:\n${fields}")
  endif()
  set(owner "${CMAKE_MATCH_1}")
  if(NOT fields MATCHES "Depends: ${owner} \\(= ")
    message(FATAL_ERROR "complete-debug-symbols: ${package} does not depend on ${owner}:\n${fields}")
  endif()

  file(GLOB_RECURSE debugFiles "${tree}/usr/lib/debug/*.debug")
  foreach(debugFile IN LISTS debugFiles)
    file(CHMOD "${debugFile}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${owner}-dbgsym" SYMBOLIC)

  # md5sums of the files (links have none), by their path in the package.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  set(md5sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${file}")
      file(MD5 "${tree}/${file}" sum)
      string(APPEND md5sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
