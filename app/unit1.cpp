#include "app/unit1.h"

#include "rtl/cmdline.h"
#include "rtl/format.h"

TForm1* Form1 = nullptr;

namespace {
constexpr const char* kParameterLine = "Parameter %d/%d: \"%s\"";

void AddCountLine(gui::TMemo& memo, std::int32_t count) { memo.Lines().Add(rtl::Format("ParamCount: %d", count)); }
}  // namespace

void TForm1::DeclarePublished(rtl::Published& published) {
  published.Field("btnClose", btnClose);
  published.Field("memParam", memParam);
  published.Field("UniInstance", UniInstance);
  published.Method("btnCloseClick", this, &TForm1::btnCloseClick);
  published.Method("FormCreate", this, &TForm1::FormCreate);
  published.Method("UniInstanceOtherInstance", this, &TForm1::UniInstanceOtherInstance);
}

void TForm1::btnCloseClick(rtl::TObject*) { Close(); }

void TForm1::FormCreate(rtl::TObject*) {
  memParam->Lines().Clear();
  memParam->Lines().Add("FormCreate");
  const int count = rtl::ParamCount();
  AddCountLine(*memParam, count);
  for (int i = 1; i <= count; ++i) memParam->Lines().Add(rtl::Format(kParameterLine, i, count, rtl::ParamStr(i)));
  gui::Application->BringToFront();
}

void TForm1::UniInstanceOtherInstance(rtl::TObject*, std::int32_t ParamCount,
                                      const std::vector<std::string>& Parameters) {
  memParam->Lines().Clear();
  memParam->Lines().Add("UniInstanceOtherInstance");
  AddCountLine(*memParam, ParamCount);
  for (std::int32_t i = 0; i < ParamCount; ++i)
    memParam->Lines().Add(rtl::Format(kParameterLine, i + 1, ParamCount, Parameters.at(static_cast<std::size_t>(i))));
  gui::Application->BringToFront();
}
