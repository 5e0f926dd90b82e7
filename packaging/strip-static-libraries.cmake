# Run by cpack on its staging tree before it makes the Debian packages
# (CPACK_PRE_BUILD_SCRIPTS, cmake/Packaging.cmake): every static library
# loses its debug information, as Debian's dh_strip treats them. The symbol
# tables stay, which linking needs; the compiler's .comment and .note
# sections go, and the archive's member times and owners are zeroed so a
# rebuild gives the same bytes. The build tree's libraries keep theirs.
if(NOT CPACK_TEMPORARY_DIRECTORY OR NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "strip-static-libraries: no staging tree (CPACK_TEMPORARY_DIRECTORY)")
endif()
if(NOT CPACK_UI_STRIP)
  message(FATAL_ERROR "strip-static-libraries: no strip program (CPACK_UI_STRIP)")
endif()
file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*.a")
foreach(library IN LISTS libraries)
  execute_process(COMMAND ${CPACK_UI_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives "${library}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
