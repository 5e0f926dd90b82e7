// Layouts as data. A layout text (a layout file, name.layout, beside the
// form's source) describes a tree of components:
//
//   object Form1: TForm1
//     Caption = 'Form1'
//     OnCreate = FormCreate
//     object memParam: TMemo
//       Left = 40
//     end
//   end
//
// Values are integers, 'quoted strings' (a doubled quote stands for one),
// True/False, or identifiers naming a handler method of the root class.
// Components are created by class name from the class registry, properties
// are set by name, events bound by handler name, and component fields of the
// root bound by component name. Every error names the line and the property.
// The GUI class library's own: forms read their layouts through it, and it
// is not installed (what a component publishes is, runtime/published.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/component.h"
#include "runtime/published.h"

namespace gui {

using runtime::ELayoutError;

// Parsed layout text.
struct LayoutProperty {
  std::string name;
  runtime::PropertyValue value;
  int line = 0;
};
struct LayoutObject {
  std::string name;
  std::string className;
  int line = 0;
  std::vector<LayoutProperty> properties;
  std::vector<LayoutObject> children;
};

// Parses layout text; `source` names it in error messages.
LayoutObject ParseLayout(std::string_view text, const std::string& source);

// What ReadLayout made: every component it created, in layout order.
struct LayoutLoadResult {
  std::vector<runtime::TComponent*> created;
};
// Fills root from the layout: sets root's own properties, creates the
// children (owned by root, in layout order), sets their properties, binds
// root's fields. Every component touched is marked loading; the caller sends
// the loaded notifications. `published` is what root publishes (its fields
// and handlers), `source` names the layout in error messages, `setParent` is
// called for each created component with its layout parent, and
// `result.created` receives every component made, in layout order.
void ReadLayout(const LayoutObject& layout, runtime::TComponent& root, const runtime::Published& published,
                const std::string& source,
                const std::function<void(runtime::TComponent* child, runtime::TComponent* parent)>& setParent,
                LayoutLoadResult& result);

}  // namespace gui
