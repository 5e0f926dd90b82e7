/*
 * Turns layout text into a tree of plain data, then applies that tree to a live root component.
 * ParseLayout finishes before ReadLayout touches anything, so a syntax error leaves the root
 * unchanged. ReadLayout names the root and sets its properties, then walks the children depth
 * first, creating, parenting, filling and binding each before going into its own children. Both
 * stages stop at the first error by throwing ELayoutError with the line, which is why parsed
 * objects and properties carry their line numbers. Components created before a failure in the
 * second stage are not removed here.
 */
#include "gui/layout.h"

#include <cctype>
#include <limits>

#include "runtime/format.h"

namespace gui {

using runtime::ClassRegistry;
using runtime::ELayoutError;
using runtime::Format;
using runtime::PropertyValue;
using runtime::Published;
using runtime::TComponent;

// ---- parser ----

namespace {

// Objects nest deeper than any form's controls do only in broken or hostile
// text; the parser (and whatever walks the tree after it) recurses once per
// level, so past this depth the text is refused before the stack runs out.
constexpr int kMaxNesting = 64;

// The cast matters: passing a negative char, such as a byte of UTF-8 text, to the cctype functions
// is undefined.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// The dot lets a dotted name such as A.B be read as one word.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// A recursive descent parser that reads the text once, with FPos and FLine advancing together. It
// holds a view of the text and a reference to the source name, so both must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const std::string& source) : FText(text), FSource(source) {}

  LayoutObject ParseRoot() {
    LayoutObject root = ParseObject(1);
    SkipBlank();
    if (FPos < FText.size()) Fail("unexpected text after the final end");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw ELayoutError(Format("Error in layout %s, line %d: %s", FSource, FLine, what));
  }

  // The only place where FLine is advanced. A comment is skipped up to its line break but not past
  // it, so that the next round counts that break.
  void SkipBlank() {
    while (FPos < FText.size()) {
      char c = FText[FPos];
      if (c == '\n') {
        ++FLine;
        ++FPos;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++FPos;
      } else if (c == '/' && FPos + 1 < FText.size() && FText[FPos + 1] == '/') {
        while (FPos < FText.size() && FText[FPos] != '\n') ++FPos;
      } else {
        break;
      }
    }
  }

  // Keywords are read as ordinary names; ParseObject gives them meaning by where they stand.
  std::string Ident() {
    SkipBlank();
    if (FPos >= FText.size() || !IsIdentStart(FText[FPos])) Fail("expected a name");
    std::size_t start = FPos;
    while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
    return std::string(FText.substr(start, FPos - start));
  }

  void Expect(char c) {
    SkipBlank();
    if (FPos >= FText.size() || FText[FPos] != c) Fail(std::string("expected '") + c + "'");
    ++FPos;
  }

  LayoutObject ParseObject(int depth) {
    SkipBlank();
    LayoutObject obj;
    obj.line = FLine;
    // The root has depth 1, so 64 levels are accepted and the 65th is refused.
    if (depth > kMaxNesting) Fail(Format("objects nested more than %d deep", kMaxNesting));
    if (Ident() != "object") Fail("expected 'object'");
    obj.name = Ident();
    Expect(':');
    obj.className = Ident();
    for (;;) {
      SkipBlank();
      if (FPos >= FText.size()) Fail("missing 'end' for object " + obj.name);
      std::size_t save = FPos;
      int line = FLine;
      std::string word = Ident();
      if (word == "end") return obj;
      if (word == "object") {
        // The recursive call expects to read the word 'object' itself, so the position goes back
        // to before it.
        FPos = save;
        FLine = line;
        obj.children.push_back(ParseObject(depth + 1));
        continue;
      }
      LayoutProperty prop;
      prop.name = word;
      prop.line = line;
      Expect('=');
      prop.value = ParseValue(word);
      obj.properties.push_back(std::move(prop));
    }
  }

  // The first character decides the kind: a quote starts a string, a minus or digit an integer, a
  // letter or underscore a word.
  PropertyValue ParseValue(const std::string& property) {
    SkipBlank();
    PropertyValue v;
    if (FPos >= FText.size()) Fail("missing value of " + property);
    char c = FText[FPos];
    if (c == '\'') {
      v.kind = PropertyValue::Kind::String;
      ++FPos;
      for (;;) {
        // A string must end on its own line, which also keeps the line count right, as breaks are
        // not counted here.
        if (FPos >= FText.size() || FText[FPos] == '\n') Fail("unterminated string in " + property);
        if (FText[FPos] == '\'') {
          // A doubled quote adds one quote and reading goes on; a single one ends the string. So
          // 'It''s' gives It's, and '' alone gives an empty string.
          if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
            v.text += '\'';
            FPos += 2;
            continue;
          }
          ++FPos;
          break;
        }
        v.text += FText[FPos++];
      }
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      v.kind = PropertyValue::Kind::Integer;
      std::size_t start = FPos;
      if (c == '-') ++FPos;
      while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
      std::string digits(FText.substr(start, FPos - start));
      if (digits == "-") Fail("invalid number for " + property);
      try {
        // Throws for a value outside 64 bits, which is reported with its line instead of as a bare
        // conversion error.
        v.integer = std::stoll(digits);
      } catch (const std::exception&) {
        Fail("number out of range for " + property);
      }
      // Refuses 12px and 1.5, where the digits would otherwise be taken as the value and the rest
      // as the next name.
      if (FPos < FText.size() && IsIdentChar(FText[FPos])) Fail("invalid number for " + property);
    } else if (IsIdentStart(c)) {
      std::string word = Ident();
      // The comparison is exact: true in lower case becomes an identifier, not a Boolean.
      if (word == "True" || word == "False") {
        v.kind = PropertyValue::Kind::Boolean;
        v.boolean = word == "True";
      } else {
        v.kind = PropertyValue::Kind::Identifier;
        v.text = word;
      }
    } else {
      Fail("invalid value for " + property);
    }
    return v;
  }

  std::string_view FText;
  const std::string& FSource;
  std::size_t FPos = 0;
  int FLine = 1;
};

void ApplyProperties(const LayoutObject& obj, TComponent& component, const Published& published,
                     const std::string& source) {
  for (const LayoutProperty& prop : obj.properties) {
    // The parsed tree is const, so a copy is given the table in which handler names are looked up.
    PropertyValue value = prop.value;
    value.methods = &published;
    bool known;
    try {
      known = component.SetProperty(prop.name, value);
    } catch (const std::exception& e) {
      throw ELayoutError(Format("Error in layout %s, line %d: property %s of %s: %s", source, prop.line, prop.name,
                                obj.name, e.what()));
    }
    // An unknown name is reported by a false result, a bad value by an exception; the two get
    // different messages.
    if (!known)
      throw ELayoutError(Format("Error in layout %s, line %d: %s (%s) has no property %s", source, prop.line, obj.name,
                                obj.className, prop.name));
  }
}

// Creates components parent first: A containing B, followed by C, gives A, B, C in result.created.
// The recursion is bounded by the parser's nesting limit.
void ReadChildren(const LayoutObject& parentLayout, TComponent& parent, TComponent& root, const Published& published,
                  const std::string& source, const std::function<void(TComponent*, TComponent*)>& setParent,
                  LayoutLoadResult& result) {
  for (const LayoutObject& child : parentLayout.children) {
    // It throws on every call, so code after a failed check can rely on the check; factory is not
    // null once it is dereferenced.
    auto fail = [&](const std::string& what) {
      throw ELayoutError(Format("Error in layout %s, line %d: %s", source, child.line, what));
    };
    // Looked up in root rather than in the parent, so a name must be unique in the whole layout,
    // not just among siblings.
    if (root.FindComponent(child.name)) fail("duplicate component name " + child.name);
    const ClassRegistry::Factory* factory = ClassRegistry::Find(child.className);
    if (!factory) fail("unknown class " + child.className + " of component " + child.name);
    TComponent* component = (*factory)(&root);  // owned by root from here on
    component->SetName(child.name);
    component->BeginLoading();
    // Recorded before the properties are set, so the caller's result already holds this component
    // if a later step throws.
    result.created.push_back(component);
    if (setParent) setParent(component, &parent);
    ApplyProperties(child, *component, published, source);
    // A component without a published field is still created and kept; only the binding is
    // skipped. A binder's own error is raised again with the child's line.
    if (const Published::FieldBinder* bind = published.FindField(child.name)) {
      try {
        (*bind)(component);
      } catch (const std::exception& e) {
        fail(e.what());
      }
    }
    ReadChildren(child, *component, root, published, source, setParent, result);
  }
}

}  // namespace

LayoutObject ParseLayout(std::string_view text, const std::string& source) { return Parser(text, source).ParseRoot(); }

void ReadLayout(const LayoutObject& layout, TComponent& root, const Published& published, const std::string& source,
                const std::function<void(TComponent*, TComponent*)>& setParent, LayoutLoadResult& result) {
  // Checked before root is changed, so a layout for another class leaves it as it was.
  if (layout.className != root.ClassName())
    throw ELayoutError(Format("Error in layout %s, line %d: the layout is for class %s, not %s", source, layout.line,
                              layout.className, root.ClassName()));
  root.SetName(layout.name);
  root.BeginLoading();
  ApplyProperties(layout, root, published, source);
  ReadChildren(layout, root, root, published, source, setParent, result);
}

}  // namespace gui
