set(probe_dir ${PROJECT_SOURCE_DIR}/tests/component)
ui_add_helper(guard_probe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guard_probe.cpp LIBS uniqueinstance
              LAYOUTS TEnabledForm ${probe_dir}/probe_enabled.layout TDisabledForm ${probe_dir}/probe_disabled.layout
                      TNoIdentForm ${probe_dir}/probe_noident.layout TNoHandlerForm ${probe_dir}/probe_nohandler.layout)

# A preload that makes a program bind late: a winner that is slow to start.
# Never instrumented: it is loaded ahead of the sanitizer runtime.
add_library(slow_bind MODULE ${CMAKE_CURRENT_SOURCE_DIR}/slow_bind.c)
target_compile_options(slow_bind PRIVATE -fno-sanitize=all)
target_link_options(slow_bind PRIVATE -fno-sanitize=all)
target_link_libraries(slow_bind PRIVATE ${CMAKE_DL_LIBS})
# A preload that counts a program's connections to local servers: how often
# a start looks at a winner that is slow to take messages.
add_library(look_count MODULE ${CMAKE_CURRENT_SOURCE_DIR}/look_count.c)
target_compile_options(look_count PRIVATE -fno-sanitize=all)
target_link_options(look_count PRIVATE -fno-sanitize=all)
target_link_libraries(look_count PRIVATE ${CMAKE_DL_LIBS})
