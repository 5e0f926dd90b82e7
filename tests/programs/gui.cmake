ui_add_helper(gui_probe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gui_probe.cpp LIBS gui_test_forms
              LAYOUTS TRecordForm ${PROJECT_SOURCE_DIR}/tests/gui/recordform.layout
                      TFailForm ${PROJECT_SOURCE_DIR}/tests/gui/failform.layout)
