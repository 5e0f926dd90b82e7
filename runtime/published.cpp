/*
 * Reads property values with checks and looks up fields, methods and classes by name. An accessor
 * throws ELayoutError for a value of another kind and converts nothing; a lookup returns null for
 * an unknown name.
 */
#include "runtime/published.h"

#include <cctype>
#include <limits>

#include "runtime/format.h"

namespace runtime {

// ---- values ----

std::int64_t PropertyValue::AsInteger() const {
  if (kind != Kind::Integer) throw ELayoutError("expected an integer");
  return integer;
}

std::int32_t PropertyValue::AsInt32() const {
  std::int64_t v = AsInteger();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw ELayoutError("integer out of range");
  return static_cast<std::int32_t>(v);
}

std::uint32_t PropertyValue::AsUInt32() const {
  std::int64_t v = AsInteger();
  // Compared in 64 bits, so nothing wraps: 4294967295 passes, 4294967296 and -1 throw.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) throw ELayoutError("integer out of range");
  return static_cast<std::uint32_t>(v);
}

bool PropertyValue::AsBoolean() const {
  if (kind != Kind::Boolean) throw ELayoutError("expected True or False");
  return boolean;
}

// The reference is to the value's own text and must not outlive it.
const std::string& PropertyValue::AsString() const {
  if (kind != Kind::String) throw ELayoutError("expected a quoted string");
  return text;
}

// ---- published ----

const Published::FieldBinder* Published::FindField(const std::string& name) const {
  auto it = FFields.find(name);
  return it == FFields.end() ? nullptr : &it->second;
}

const std::any* Published::FindMethod(const std::string& name) const {
  auto it = FMethods.find(name);
  return it == FMethods.end() ? nullptr : &it->second;
}

// ---- class registry ----

namespace {
// Created on first use, so a static initializer in another source file can register a class
// whatever the order of initialization.
std::map<std::string, ClassRegistry::Factory>& Classes() {
  static std::map<std::string, ClassRegistry::Factory> classes;
  return classes;
}
}  // namespace

void ClassRegistry::Register(const std::string& className, Factory factory) {
  // A second registration under the same name replaces the first.
  Classes()[className] = std::move(factory);
}

const ClassRegistry::Factory* ClassRegistry::Find(const std::string& className) {
  auto it = Classes().find(className);
  return it == Classes().end() ? nullptr : &it->second;
}

}  // namespace runtime
