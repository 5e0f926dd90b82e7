# The Windows test programs: built from the same sources as their Linux
# twins, plus the message-window transport's own. Each is declared once,
# here, and this file is read twice: by the Windows build (tests/windows),
# which builds the program, and by the Linux build (tests/windows), which runs
# it under Wine with wine_run as the ctest entry win32_<name>.

include(${CMAKE_CURRENT_LIST_DIR}/../test_name.cmake)

# ui_add_windows_test(name SOURCES a.cpp ... LIBS lib ... [LAYOUTS Class file ...] [LABELS ...])
# A console program, so that Wine passes its output through; named after
# its main source file (the first of SOURCES) like every test. LABELS
# beyond wine: display for a program that shows windows.
function(ui_add_windows_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LAYOUTS;LABELS" ${ARGN})
  ui_check_test_name(${name} ${T_SOURCES})
  if(WIN32)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} gtest_main gmock)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    if(T_LAYOUTS)
      ui_add_layouts(${name} ${T_LAYOUTS})
    endif()
  else()
    # Exit code 77: no Windows build, skipped. One Wine program at a time
    # on the shared screen and wineserver.
    add_test(NAME win32_${name} COMMAND wine_run ${name})
    set(labels wine ${T_LABELS})
    set_tests_properties(win32_${name} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77
                         TIMEOUT ${UI_WINE_TEST_TIMEOUT} RESOURCE_LOCK display)
  endif()
endfunction()

set(tests ${PROJECT_SOURCE_DIR}/tests)
# The splitter table and the rest of the run-time library's tests.
ui_add_windows_test(cmdline_test LIBS runtime SOURCES ${tests}/runtime/cmdline_test.cpp)
foreach(t component streams format)
  ui_add_windows_test(${t}_test LIBS runtime SOURCES ${tests}/runtime/${t}_test.cpp)
endforeach()
# The event loop on the message-queue back end, with its Windows half.
ui_add_windows_test(eventloop_test LIBS runtime
  SOURCES ${tests}/runtime/eventloop_test.cpp ${tests}/runtime/eventloop_win32_test.cpp ${tests}/runtime/loop_support_win32.cpp)
# The layout reader.
ui_add_windows_test(layout_test LIBS gui SOURCES ${tests}/gui/layout_test.cpp)
# Forms built from layouts: construction order, failures, closing.
ui_add_windows_test(form_test LIBS win32_test_forms
  SOURCES ${tests}/gui/form_test.cpp ${tests}/common/display_win32.cpp
  LAYOUTS TRecordForm ${tests}/gui/recordform.layout TFailForm ${tests}/gui/failform.layout)
# The guard's parameter message and server ID.
ui_add_windows_test(params_test LIBS uniqueinstance SOURCES ${tests}/component/params_test.cpp)
# The main window's listings, read back from the real EDIT control.
ui_add_windows_test(listing_test LIBS unit1 LABELS display
  SOURCES ${tests}/app/listing_test.cpp ${tests}/app/native_text_watch_win32.cpp ${tests}/common/display_win32.cpp
  LAYOUTS TForm1 ${PROJECT_SOURCE_DIR}/app/unit1.layout)
# The message-window transport between real processes (its peer: tests/windows).
ui_add_windows_test(winmsg_test LIBS channel SOURCES ${tests}/windows/winmsg_test.cpp ${tests}/windows/winmsg_support.cpp)
# The guard over the message-window transport: exact identifiers, and a
# start the system refuses to let send to its instance (its peer:
# tests/windows).
ui_add_windows_test(winmsg_guard_test LIBS guard
  SOURCES ${tests}/windows/winmsg_guard_test.cpp ${tests}/windows/winmsg_support.cpp)
# The request message and its reply.
ui_add_windows_test(request_test LIBS guard SOURCES ${tests}/guard/request_test.cpp ${tests}/guard/allocations.cpp)
# The protocol's test vectors (tests/vectors, docs/protocol.md) of the
# request, the reply and the parameter message, read from the source tree
# through the drive that maps "/".
ui_add_windows_test(request_vectors_test LIBS guard SOURCES ${tests}/guard/request_vectors_test.cpp)
ui_add_windows_test(params_vectors_test LIBS uniqueinstance SOURCES ${tests}/component/params_vectors_test.cpp)
if(WIN32)
  foreach(t request_vectors_test params_vectors_test)
    target_compile_definitions(${t} PRIVATE UI_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}")
  endforeach()
endif()
# The reply that goes back with the acknowledgement: the table of cases
# that the Linux reply_test runs too, and the message-window transport's
# wire.
ui_add_windows_test(reply_test LIBS channel
  SOURCES ${tests}/channel/reply_test.cpp ${tests}/channel/reply_fixture_win32.cpp
          ${tests}/channel/reply_wire_win32.cpp ${tests}/windows/winmsg_support.cpp)
# A start's arguments as main's argv has them, for any quoting (its probe:
# tests/windows).
ui_add_windows_test(thisstart_test LIBS guard SOURCES ${tests}/windows/thisstart_test.cpp ${tests}/windows/winmsg_support.cpp)
# The guard as a library between real processes (its peer: tests/windows).
ui_add_windows_test(guard_library_test LIBS guard
  SOURCES ${tests}/guard/guard_library_test.cpp ${tests}/guard/peer_process_win32.cpp ${tests}/windows/winmsg_support.cpp)
