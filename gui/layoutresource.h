// The layouts embedded into a program by ui_add_layouts (cmake/Layout.cmake):
// one per form class, read when a form of that class is constructed.
#pragma once

#include <optional>
#include <string>

namespace gui {

// The layout of a form class, or nothing. Windows keeps layouts as RCDATA
// resources named after their class in upper case; elsewhere they come from
// uniqueinstance_layout_resource.
std::optional<std::string> FindLayoutResource(const std::string& className);

}  // namespace gui

// Defined by the source that ui_add_layouts generates for each Unix
// program: the bytes of className's layout and their count, or null.
extern "C" const char* uniqueinstance_layout_resource(const char* className, unsigned long* size);
