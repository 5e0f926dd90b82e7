# cmake -P: fails when a public header uses, as a name of its own, a name
# that <windows.h> defines as a macro (SendMessage, GetMessage, min, ...),
# unless the header saves that macro and takes it away around its use
# (#pragma push_macro("NAME"), #undef, #pragma pop_macro("NAME")). Such a
# name, in a program's file that includes <windows.h> before the header,
# silently becomes another one (SendMessageA or SendMessageW) there and
# nowhere else, or breaks the header's text.
#
#   -D COMPILER=<mingw-w64 g++> -D FLAGS=<flags;...> -D SOURCE_DIR=<tree>
#   -D PRELUDE=<prelude.h> -D HEADERS=<header;...> -D WORK_DIR=<scratch folder>
#   -D STAMP=<file>
#
# The macros are those that <windows.h> (through FLAGS, with UNICODE and the
# SDK's min and max) adds to the ones the C++ standard library defines.

cmake_minimum_required(VERSION 3.25)

function(macro_names out)
  file(WRITE ${WORK_DIR}/${out}.cpp "${ARGN}")
  execute_process(COMMAND ${COMPILER} -std=c++20 ${FLAGS} -dM -E ${WORK_DIR}/${out}.cpp
    OUTPUT_VARIABLE defines ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "macro_clash: ${COMPILER} failed on ${out}.cpp:\n${errors}")
  endif()
  string(REGEX MATCHALL "#define [A-Za-z_][A-Za-z0-9_]*" names "${defines}")
  list(TRANSFORM names REPLACE "^#define " "")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK_DIR})
macro_names(standard "#include \"${PRELUDE}\"\n")
macro_names(windows "#include \"${PRELUDE}\"\n#include <windows.h>\n")
list(REMOVE_ITEM windows ${standard})
if(NOT "SendMessage" IN_LIST windows OR NOT "max" IN_LIST windows)
  message(FATAL_ERROR "macro_clash: <windows.h> defined neither SendMessage nor max: FLAGS are wrong (${FLAGS})")
endif()
# A variable per name, to look a word up in one step.
foreach(name IN LISTS windows)
  set(windows_macro_${name} 1)
endforeach()

set(clashes "")
foreach(header IN LISTS HEADERS)
  file(READ ${SOURCE_DIR}/${header} text)
  # Handles and the Windows API stay out of public headers: a program's
  # file that includes one gets no <windows.h> it did not ask for.
  string(REGEX MATCHALL "#[ \t]*include[ \t]*<([Ww]in[A-Za-z0-9_]*|minwindef|commctrl|shellapi|objbase)\\.h>" system "${text}")
  foreach(line IN LISTS system)
    string(APPEND clashes "  ${header}: ${line}\n")
  endforeach()
  # What the header saves and takes away.
  string(REGEX MATCHALL "#pragma push_macro\\(\"[A-Za-z_][A-Za-z0-9_]*\"\\)" saved "${text}")
  list(TRANSFORM saved REPLACE "^#pragma push_macro\\(\"([A-Za-z0-9_]+)\"\\)$" "\\1")
  # Its code: no comments, literals or include lines.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX REPLACE "\"([^\"\\\\\n]|\\\\.)*\"" " " text "${text}")
  string(REGEX REPLACE "'([^'\\\\\n]|\\\\.)*'" " " text "${text}")
  string(REGEX REPLACE "#[ \t]*include[^\n]*" " " text "${text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" words "${text}")
  list(REMOVE_DUPLICATES words)
  foreach(word IN LISTS words)
    if(DEFINED windows_macro_${word} AND NOT word IN_LIST saved)
      string(APPEND clashes "  ${header}: ${word}\n")
    endif()
  endforeach()
endforeach()
if(clashes)
  message(FATAL_ERROR "Public headers include the Windows API, or use names that <windows.h> defines as macros "
                      "without saving and taking the macro away around them (#pragma push_macro, #undef, "
                      "#pragma pop_macro):\n"
                      "${clashes}")
endif()
file(WRITE ${STAMP} "")
