// The main window: lists the parameters this process was started with, and
// those of every later start that the guard forwards here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/uniqueinstance.h"
#include "gui/forms.h"

class TForm1 : public gui::TForm {
 public:
  static constexpr std::string_view kClassName = "TForm1";
  using gui::TForm::TForm;
  std::string_view ClassName() const override { return kClassName; }

  gui::TButton* btnClose = nullptr;
  gui::TMemo* memParam = nullptr;
  TUniqueInstance* UniInstance = nullptr;

  void btnCloseClick(runtime::TObject* Sender);
  void FormCreate(runtime::TObject* Sender);
  void UniInstanceOtherInstance(runtime::TObject* Sender, std::int32_t ParamCount,
                                const std::vector<std::string>& Parameters);

 protected:
  void DeclarePublished(runtime::Published& published) override;
};

extern TForm1* Form1;
