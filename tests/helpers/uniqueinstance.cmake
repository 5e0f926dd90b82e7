set(probe_dir ${PROJECT_SOURCE_DIR}/tests/uniqueinstance)
ui_add_helper(guard_probe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guard_probe.cpp LIBS uniqueinstance
              LAYOUTS TEnabledForm ${probe_dir}/probe_enabled.lfm TDisabledForm ${probe_dir}/probe_disabled.lfm
                      TNoIdentForm ${probe_dir}/probe_noident.lfm TNoHandlerForm ${probe_dir}/probe_nohandler.lfm)
