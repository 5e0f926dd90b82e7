# Embeds layout files (name.layout, the layout text that runtime/layout.h reads)
# into a target. Usage:
#   ui_add_layouts(target CLASS file.layout [CLASS file.layout ...])
# On Windows each layout becomes an RCDATA resource named by its class in
# upper case; elsewhere a generated source answers uniqueinstance_layout_resource().
function(ui_add_layouts target)
  set(args ${ARGN})
  list(LENGTH args n)
  set(rc "")
  set(arrays "")
  set(table "")
  set(index 0)
  set(k 0)
  while(index LESS n)
    list(GET args ${index} class)
    math(EXPR next "${index} + 1")
    list(GET args ${next} file)
    get_filename_component(path "${file}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    if(WIN32)
      string(TOUPPER "${class}" upper)
      string(APPEND rc "${upper} RCDATA \"${path}\"\n")
    else()
      file(READ "${path}" hex HEX)
      string(LENGTH "${hex}" hexlen)
      math(EXPR size "${hexlen} / 2")
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      string(APPEND arrays "static const unsigned char layout${k}[] = {${bytes} 0};\n")
      string(APPEND table "  {\"${class}\", reinterpret_cast<const char*>(layout${k}), ${size}ul},\n")
    endif()
    math(EXPR index "${index} + 2")
    math(EXPR k "${k} + 1")
  endwhile()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_layouts")
  if(WIN32)
    file(CONFIGURE OUTPUT "${out}.rc" CONTENT "${rc}")
    target_sources(${target} PRIVATE "${out}.rc")
  else()
    file(CONFIGURE OUTPUT "${out}.cpp" @ONLY CONTENT
"// Generated from the layout files of ${target}.
#include <cstring>

#include \"gui/layoutresource.h\"
${arrays}
namespace {
struct Entry { const char* className; const char* data; unsigned long size; };
const Entry kLayouts[] = {
${table}  {nullptr, nullptr, 0ul}};
}  // namespace

const char* uniqueinstance_layout_resource(const char* className, unsigned long* size) {
  for (const Entry* e = kLayouts; e->className; ++e)
    if (std::strcmp(e->className, className) == 0) { *size = e->size; return e->data; }
  return nullptr;
}
")
    target_sources(${target} PRIVATE "${out}.cpp")
  endif()
endfunction()
