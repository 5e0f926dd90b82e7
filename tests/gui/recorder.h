// Test components that record what happens to them, and forms built from the
// test layouts beside this file.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "gui/forms.h"

namespace guitest {

inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// Records its construction, loaded notification and destruction. With
// FailOnLoad = True its loaded notification raises.
class TRecorder : public runtime::TComponent {
 public:
  static constexpr std::string_view kClassName = "TRecorder";
  explicit TRecorder(runtime::TComponent* owner);
  ~TRecorder() override { Log().push_back("destroy " + Name()); }
  std::string_view ClassName() const override { return kClassName; }
  void Loaded() override;
  bool SetProperty(const std::string& name, const runtime::PropertyValue& value) override;
  bool failOnLoad = false;
};

// A form whose layout (TRecordForm in recordform.layout) holds a memo, a button
// and two recorders; it logs its own steps.
class TRecordForm : public gui::TForm {
 public:
  static constexpr std::string_view kClassName = "TRecordForm";
  explicit TRecordForm(runtime::TComponent* owner);
  ~TRecordForm() override;
  std::string_view ClassName() const override { return kClassName; }
  void Loaded() override;
  void FormCreate(runtime::TObject* Sender);
  void ButtonClick(runtime::TObject* Sender);

  gui::TMemo* memo = nullptr;
  gui::TButton* button = nullptr;
  TRecorder* first = nullptr;
  TRecorder* second = nullptr;
  int clicks = 0;

 protected:
  void DeclarePublished(runtime::Published& published) override;
};

// TRecordForm's twin whose layout makes its second recorder fail to load.
class TFailForm : public TRecordForm {
 public:
  static constexpr std::string_view kClassName = "TFailForm";
  using TRecordForm::TRecordForm;
  std::string_view ClassName() const override { return kClassName; }
};

// When set, FormCreate raises.
extern bool FailInFormCreate;

// A form class without a layout of its own.
class TBareForm : public gui::TForm {
 public:
  static constexpr std::string_view kClassName = "TBareForm";
  using gui::TForm::TForm;
  std::string_view ClassName() const override { return kClassName; }
};

// The form that the recorders' loaded notification and its own steps refer to.
extern TRecordForm* RecordForm;

}  // namespace guitest
