# The Linux side of the Windows tests: drivers that run the Windows build
# (tests/windows, built by the Windows presets) under Wine on the virtual X
# server.

# The programs under test are the Windows build; a sanitized build of this
# driver would only run the same Windows checks a second time.
if(UI_SANITIZE)
  return()
endif()
# Every wait of these tests has a limit of its own; ctest's only ends a run
# that hangs for good. The emulated guest that runs the 32-bit build where
# this machine cannot (scripts/lib/guest.sh) takes ten times as long as a
# native run, and this limit holds there too.
set(UI_WINE_TEST_TIMEOUT 3600)

# The session every driver shares: the Windows build, the Wine prefix, the
# test client.
add_library(wine_support STATIC wine.cpp)
# ConfigureExamples asserts with GoogleTest; wine_run, which has a main of
# its own, links the library without gtest_main.
target_link_libraries(wine_support PUBLIC test_support GTest::gtest)
target_include_directories(wine_support PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(wine_support PRIVATE UI_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The Windows program under Wine on the virtual X server, a driver for each
# side of it: the program and its controls, the guard, error dialogs, a
# running instance that does not respond, text and names under the code
# pages 1252, 1251 and 932. Needs a Windows
# build (cmake --preset win32, or win64 where 32-bit code cannot run; see
# scripts/lib/windows.sh) and skips when there is none.
foreach(t program guard error_dialog hung text codepage)
  ui_add_test(wine_${t}_test SOURCES wine_${t}_test.cpp LIBS wine_support LABELS display wine
              TIMEOUT ${UI_WINE_TEST_TIMEOUT})
endforeach()

# A plain Win32 program on the guard library (guard_adopter, of the Windows
# build): a later start's arguments reach it, and its window comes to the
# front.
ui_add_test(wine_adopter_test SOURCES wine_adopter_test.cpp LIBS wine_support LABELS display wine
            TIMEOUT ${UI_WINE_TEST_TIMEOUT})

# The Windows test programs of the Windows build (tests/windows), each run
# under Wine by wine_run in the run's prefix (or one of its own).
add_executable(wine_run wine_run.cpp)
target_link_libraries(wine_run PRIVATE wine_support)
include(${PROJECT_SOURCE_DIR}/tests/windows/windows_tests.cmake)

# The Windows archive that scripts/package makes, and examples/ built with
# the mingw-w64 tool chain against a staging install of the Windows build,
# each run under Wine.
ui_add_test(wine_package_test SOURCES wine_package_test.cpp LIBS wine_support LABELS display wine package
            TIMEOUT ${UI_WINE_TEST_TIMEOUT})
target_compile_definitions(wine_package_test PRIVATE UI_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  UI_PROJECT_VERSION="${PROJECT_VERSION}" UI_PACKAGE_DIR="${UI_PACKAGE_DIR}")

# The console example cross-built against a staging install of the Windows
# build, driven under Wine as on Linux (tests/package/console_scenario.h).
ui_add_test(wine_console_test SOURCES wine_console_test.cpp LIBS wine_support LABELS display wine
            TIMEOUT ${UI_WINE_TEST_TIMEOUT})
target_compile_definitions(wine_console_test PRIVATE UI_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Wine takes its code page from the locale: the locales of the code pages
# the tests run the Windows build under (1252, 1251, 932), made from the
# system's locale sources into the build tree, where LOCPATH finds them
# (wine_support::CodePageEnvironment). The guest reads them there too.
set(UI_WINE_LOCALES_DIR ${CMAKE_CURRENT_BINARY_DIR}/locales)
set(ui_wine_locale_files)
foreach(locale en_US ru_RU ja_JP)
  set(file ${UI_WINE_LOCALES_DIR}/${locale}.UTF-8/LC_CTYPE)
  add_custom_command(OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UI_WINE_LOCALES_DIR}
    COMMAND localedef -i ${locale} -f UTF-8 ${UI_WINE_LOCALES_DIR}/${locale}.UTF-8
    VERBATIM)
  list(APPEND ui_wine_locale_files ${file})
endforeach()
add_custom_target(wine_locales ALL DEPENDS ${ui_wine_locale_files})
target_compile_definitions(wine_support PUBLIC UI_WINE_LOCALES_DIR="${UI_WINE_LOCALES_DIR}")
