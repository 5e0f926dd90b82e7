# ui_check_test_name(name SOURCES...): a test is named after its main source
# file, the first of SOURCES, without the extension; ctest and the program
# know it by that name. Stops the configuration when it is not.
function(ui_check_test_name name main)
  get_filename_component(stem "${main}" NAME_WE)
  if(NOT stem STREQUAL name)
    message(FATAL_ERROR "test ${name}: a test is named after its main source file (${main})")
  endif()
endfunction()
