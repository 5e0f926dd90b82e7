# The Qt example (examples/qt) built in the tree, for the tests that bring
# its window to the front as they do the program's: the same sources as
# an adopter builds against the installed package, on the tree's own
# targets under the package's names.
if(NOT TARGET UniqueInstance::guard)
  add_library(UniqueInstance::guard ALIAS guard)
  add_library(UniqueInstance::qt ALIAS qtfront)
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/examples/qt ${CMAKE_CURRENT_BINARY_DIR}/qt-example)
set_target_properties(uniqueinstance-qt-example PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
