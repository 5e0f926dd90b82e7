// What a component class publishes by name, so that data can set it up: its
// property values (PropertyValue, set through TComponent::SetProperty), the
// fields and handler methods a root class publishes (Published), and the
// classes that can be made by name (ClassRegistry). The GUI class library's
// layouts (gui/layout.h) are the data that uses them.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/component.h"
#include "runtime/exception.h"

namespace runtime {

class Published;

// One property value from a layout.
class PropertyValue {
 public:
  enum class Kind { Integer, String, Boolean, Identifier };

  Kind kind = Kind::Integer;
  std::int64_t integer = 0;
  std::string text;  // string value or identifier
  bool boolean = false;
  const Published* methods = nullptr;  // the root's handlers, for identifiers

  std::int64_t AsInteger() const;
  std::int32_t AsInt32() const;
  std::uint32_t AsUInt32() const;
  bool AsBoolean() const;
  const std::string& AsString() const;
  // The root's handler named by this identifier, as event type F.
  template <class F>
  F AsMethod() const;
};

// What a root class publishes to its layout: component fields and handler
// methods, looked up by name.
class Published {
 public:
  using FieldBinder = std::function<void(TComponent*)>;

  template <class T>
  void Field(const std::string& name, T*& field);
  template <class C, class... A>
  void Method(const std::string& name, C* self, void (C::*method)(A...));

  const FieldBinder* FindField(const std::string& name) const;
  const std::any* FindMethod(const std::string& name) const;

 private:
  std::map<std::string, FieldBinder> FFields;
  std::map<std::string, std::any> FMethods;
};

// A component class that a layout can create. Registers itself and every
// field type a root publishes.
class ClassRegistry {
 public:
  using Factory = std::function<TComponent*(TComponent* owner)>;
  static void Register(const std::string& className, Factory factory);
  template <class T>
  static void Register() {
    Register(std::string(T::kClassName), [](TComponent* owner) -> TComponent* { return new T(owner); });
  }
  static const Factory* Find(const std::string& className);
};

class ELayoutError : public Exception {
 public:
  using Exception::Exception;
};

// ---- templates ----

template <class T>
void Published::Field(const std::string& name, T*& field) {
  ClassRegistry::Register<T>();
  FFields[name] = [&field, name](TComponent* component) {
    T* typed = dynamic_cast<T*>(component);
    if (!typed) throw ELayoutError("component " + name + " does not match the type of its field");
    field = typed;
  };
}

template <class C, class... A>
void Published::Method(const std::string& name, C* self, void (C::*method)(A...)) {
  FMethods[name] = std::function<void(A...)>([self, method](A... args) { (self->*method)(std::forward<A>(args)...); });
}

template <class F>
F PropertyValue::AsMethod() const {
  if (kind != Kind::Identifier) throw ELayoutError("expected the name of a handler");
  const std::any* method = methods ? methods->FindMethod(text) : nullptr;
  if (!method) throw ELayoutError("no handler named " + text);
  const F* typed = std::any_cast<F>(method);
  if (!typed) throw ELayoutError("handler " + text + " does not fit this event");
  return *typed;
}

}  // namespace runtime
