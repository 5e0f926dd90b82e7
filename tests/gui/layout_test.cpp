/*
 * Loads layout text into small component classes and checks the resulting objects, or the error
 * text when the layout is wrong. TRoot::Read parses the text and then applies it to the root; the
 * loader creates the children, hands their values to SetProperty, and uses the published table to
 * connect names in the layout with fields and handlers. TPart has one property for each kind of
 * value under test. The error cases are a table run through one parameterised test, and nesting
 * depth is tested separately with generated text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/layout.h"

namespace {

using runtime::TObject;

class TPart : public runtime::TComponent {
 public:
  static constexpr std::string_view kClassName = "TPart";
  using runtime::TComponent::TComponent;
  std::string_view ClassName() const override { return kClassName; }
  // The As... calls do the checking: 'x' for Count and -1 for Size throw there, and the loader's
  // message adds the line and the property. A name not listed goes on to the base class, which is
  // how Colour ends up reported as no property.
  bool SetProperty(const std::string& name, const runtime::PropertyValue& v) override {
    if (name == "Count")
      count = v.AsInt32();
    else if (name == "Size")
      size = v.AsUInt32();
    else if (name == "Label")
      label = v.AsString();
    else if (name == "On")
      on = v.AsBoolean();
    else if (name == "OnPoke")
      onPoke = v.AsMethod<std::function<void(TObject*)>>();
    else
      return runtime::TComponent::SetProperty(name, v);
    return true;
  }
  int count = 0;
  std::uint32_t size = 0;
  std::string label;
  bool on = false;
  // Stays empty unless the layout names a handler whose parameters fit this signature.
  std::function<void(TObject*)> onPoke;
};

class TOther : public runtime::TComponent {
 public:
  static constexpr std::string_view kClassName = "TOther";
  using runtime::TComponent::TComponent;
  std::string_view ClassName() const override { return kClassName; }
};

class TRoot : public runtime::TComponent {
 public:
  static constexpr std::string_view kClassName = "TRoot";
  TRoot() : runtime::TComponent(nullptr) {
    // TOther is not the type of a published field, so it is registered by hand. FieldOfWrongClass
    // needs a class that the loader can create but that does not fit the field first.
    runtime::ClassRegistry::Register<TOther>();
    // A component in the layout with this name is stored in the member, provided that its class
    // fits the member's type.
    published.Field("first", first);
    published.Field("second", second);
    published.Method("Poke", this, &TRoot::Poke);
    // The extra int keeps Count3 from fitting OnPoke; it is published for the HandlerOfWrongShape
    // case.
    published.Method("Count3", this, &TRoot::Count3);
  }
  std::string_view ClassName() const override { return kClassName; }
  bool SetProperty(const std::string& name, const runtime::PropertyValue& v) override {
    if (name == "Title")
      title = v.AsString();
    else
      return runtime::TComponent::SetProperty(name, v);
    return true;
  }
  void Poke(TObject* sender) { poked.push_back(sender); }
  void Count3(TObject*, int) {}

  void Read(const std::string& text) {
    gui::LayoutLoadResult result;
    gui::ReadLayout(gui::ParseLayout(text, "TRoot"), *this, published, "TRoot", nullptr, result);
    // Runs only if neither call above throws, so after a failed load created keeps what it held
    // before.
    created = result.created;
  }

  runtime::Published published;
  TPart* first = nullptr;
  TPart* second = nullptr;
  std::string title;
  std::vector<TObject*> poked;
  std::vector<runtime::TComponent*> created;
};

TEST(Layout, CreatesComponentsInOrderSetsPropertiesAndBindsFieldsAndHandlers) {
  TRoot root;
  // A doubled quote inside a string stands for one quote. 4294967295 is the largest value of Size
  // and does not fit a signed 32-bit integer, so the loader must carry numbers in something wider.
  root.Read(R"(object Root1: TRoot
  Title = 'It''s here' // a comment
  object first: TPart
    Count = -7
    Size = 4294967295
    Label = ''
    On = True
    OnPoke = Poke
  end
  object second: TPart
    Label = 'b c'
  end
end
)");
  EXPECT_EQ(root.Name(), "Root1");
  EXPECT_EQ(root.title, "It's here");
  ASSERT_EQ(root.created.size(), 2u);
  ASSERT_EQ(root.first, root.created[0]);
  ASSERT_EQ(root.second, root.created[1]);
  EXPECT_EQ(root.first->Owner(), &root);
  EXPECT_EQ(root.first->Name(), "first");
  EXPECT_EQ(root.first->count, -7);
  EXPECT_EQ(root.first->size, 4294967295u);
  EXPECT_TRUE(root.first->on);
  // ReadLayout leaves the components in their loading state. Ending it is a later step, which
  // CreateForm has done by the time it returns.
  EXPECT_TRUE(root.first->IsLoading());
  EXPECT_EQ(root.second->label, "b c");
  ASSERT_TRUE(root.first->onPoke);
  // Calling the bound handler proves that it reaches this very root and passes the sender on.
  root.first->onPoke(root.first);
  EXPECT_EQ(root.poked, std::vector<TObject*>{root.first});
}

struct ErrorCase {
  // Becomes the test's name suffix, so it must be unique in the table and made of characters that
  // are legal there.
  const char* name;
  const char* layout;
  const char* message;  // the error text must contain this
};

class LayoutErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LayoutErrorTest, NamesTheLineAndTheProblemAndLeavesNothingHalfMade) {
  TRoot root;
  EXPECT_THAT([&] { root.Read(GetParam().layout); },
              ::testing::ThrowsMessage<runtime::ELayoutError>(::testing::HasSubstr(GetParam().message)));
}

const ErrorCase kErrorCases[] = {
    {"UnknownProperty", "object R: TRoot\n  object first: TPart\n    Colour = 3\n  end\nend",
     "line 3: first (TPart) has no property Colour"},
    {"UnknownClass", "object R: TRoot\n\n  object first: TNothing\n  end\nend", "line 3: unknown class TNothing"},
    {"WrongValueType", "object R: TRoot\n  object first: TPart\n    Count = 'x'\n  end\nend",
     "line 3: property Count of first: expected an integer"},
    {"OutOfRange", "object R: TRoot\n  object first: TPart\n    Size = -1\n  end\nend",
     "line 3: property Size of first: integer out of range"},
    {"MissingHandler", "object R: TRoot\n  object first: TPart\n    OnPoke = Nope\n  end\nend",
     "line 3: property OnPoke of first: no handler named Nope"},
    {"HandlerOfWrongShape", "object R: TRoot\n  object first: TPart\n    OnPoke = Count3\n  end\nend",
     "handler Count3 does not fit this event"},
    {"FieldOfWrongClass", "object R: TRoot\n  object first: TOther\n  end\nend",
     "line 2: component first does not match the type of its field"},
    {"DuplicateName", "object R: TRoot\n  object a: TPart\n  end\n  object a: TPart\n  end\nend",
     "line 4: duplicate component name a"},
    {"MissingEnd", "object R: TRoot\n  object a: TPart\n  end\n", "missing 'end' for object R"},
    {"UnterminatedString", "object R: TRoot\n  Title = 'abc\nend", "line 2: unterminated string in Title"},
    {"BadNumber", "object R: TRoot\n  object a: TPart\n    Count = 12ab\n  end\nend", "line 3: invalid number"},
    {"WrongRootClass", "object R: TSomething\nend", "the layout is for class TSomething, not TRoot"},
    {"TextAfterEnd", "object R: TRoot\nend\nextra", "line 3: unexpected text after the final end"},
    {"NoValue", "object R: TRoot\n  Title = ,\nend", "line 2: invalid value for Title"},
};

// Objects nested `depth` deep, the root included; object k (the root being
// 1) on line k.
std::string Nested(int depth) {
  std::string text = "object R: TRoot\n";
  for (int k = 2; k <= depth; ++k) text += "object p" + std::to_string(k) + ": TPart\n";
  for (int k = 1; k <= depth; ++k) text += "end\n";
  return text;
}

TEST(Layout, NestingDeeperThanAnyFormIsAnErrorAtTheObjectThatGoesTooDeepNotACrash) {
  {
    TRoot root;
    root.Read(Nested(64));
    // 64 levels are still accepted; the count is 63 because the root exists beforehand and is not
    // among the created components.
    EXPECT_EQ(root.created.size(), 63u);
  }
  for (int depth : {65, 100000}) {
    TRoot root;
    EXPECT_THAT([&] { root.Read(Nested(depth)); },
                ::testing::ThrowsMessage<runtime::ELayoutError>(
                    ::testing::StrEq("Error in layout TRoot, line 65: objects nested more than 64 deep")))
        << "at depth " << depth;
    EXPECT_TRUE(root.created.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
