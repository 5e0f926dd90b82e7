// The main window: lists the parameters this process was started with, and
// those of every later start that the guard forwards here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/forms.h"
#include "source/uniqueinstance/uniqueinstance.h"

class TForm1 : public gui::TForm {
 public:
  static constexpr std::string_view kClassName = "TForm1";
  using gui::TForm::TForm;
  std::string_view ClassName() const override { return kClassName; }

  gui::TButton* btnClose = nullptr;
  gui::TMemo* memParam = nullptr;
  TUniqueInstance* UniInstance = nullptr;

  void btnCloseClick(rtl::TObject* Sender);
  void FormCreate(rtl::TObject* Sender);
  void UniInstanceOtherInstance(rtl::TObject* Sender, std::int32_t ParamCount,
                                const std::vector<std::string>& Parameters);

 protected:
  void DeclarePublished(rtl::Published& published) override;
};

extern TForm1* Form1;
