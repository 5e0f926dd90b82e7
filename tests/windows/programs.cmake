# The Windows side of the tests, built by the Windows presets
# (UI_BUILD_WIN32_TEST_CLIENTS): the test programs of windows_tests.cmake, the
# message-window transport's peer, and the test client that the Wine tests
# (tests/windows, in the Linux build) drive windows with.
add_executable(wintestclient wintestclient.cpp)
target_link_libraries(wintestclient PRIVATE psapi)
target_include_directories(wintestclient PRIVATE ${PROJECT_SOURCE_DIR})
# The GUI tests' start-up probe, so that its cases run on Windows too.
add_library(win32_test_forms STATIC ${PROJECT_SOURCE_DIR}/tests/gui/recorder.cpp)
target_link_libraries(win32_test_forms PUBLIC gui)
add_executable(gui_probe ${PROJECT_SOURCE_DIR}/tests/programs/gui_probe.cpp)
target_link_libraries(gui_probe PRIVATE win32_test_forms)
ui_add_layouts(gui_probe TRecordForm ${PROJECT_SOURCE_DIR}/tests/gui/recordform.layout
                         TFailForm ${PROJECT_SOURCE_DIR}/tests/gui/failform.layout)

# GoogleTest from the sources Debian's googletest package installs, built
# with this tool chain.
set(UI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows test programs")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${UI_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# The tool chain's win32 thread model has no std::mutex: the customisation
# header in gtest_custom/ stands in for the one class that needs it.
target_include_directories(gtest BEFORE PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/gtest_custom)

# The message-window transport's peer, which winmsg_test starts.
add_executable(winmsg_peer winmsg_peer.cpp winmsg_support.cpp)
target_link_libraries(winmsg_peer PRIVATE channel)
target_include_directories(winmsg_peer PRIVATE ${PROJECT_SOURCE_DIR})

# The guard's peer, which guard_library_test starts.
add_executable(guard_peer ${PROJECT_SOURCE_DIR}/tests/guard/guard_peer.cpp ${PROJECT_SOURCE_DIR}/tests/guard/guard_peer_win32.cpp)
target_link_libraries(guard_peer PRIVATE guard)
target_include_directories(guard_peer PRIVATE ${PROJECT_SOURCE_DIR})

# A plain Win32 program on the guard library, a window and a GetMessage loop
# of its own, which wine_adopter_test drives; a GUI program as an adopter's is.
add_executable(guard_adopter guard_adopter.cpp)
target_link_libraries(guard_adopter PRIVATE guard)
target_include_directories(guard_adopter PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(guard_adopter PROPERTIES WIN32_EXECUTABLE ON)

# What ThisStart makes of main's argv, which thisstart_test starts.
add_executable(argv_probe argv_probe.cpp)
target_link_libraries(argv_probe PRIVATE guard)
target_include_directories(argv_probe PRIVATE ${PROJECT_SOURCE_DIR})

include(windows_tests.cmake)
add_dependencies(winmsg_test winmsg_peer)
add_dependencies(winmsg_guard_test winmsg_peer)
add_dependencies(reply_test winmsg_peer)
add_dependencies(guard_library_test guard_peer)
add_dependencies(thisstart_test argv_probe)
