// The single-instance guard: a non-visual component on the main window that,
// once the window's layout is loaded, decides whether this process is the
// first instance for its identifier.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/component.h"

using TOnOtherInstance =
    std::function<void(rtl::TObject* Sender, std::int32_t ParamCount, const std::vector<std::string>& Parameters)>;

class TUniqueInstance : public rtl::TComponent {
 public:
  static constexpr std::string_view kClassName = "TUniqueInstance";
  explicit TUniqueInstance(rtl::TComponent* owner);
  std::string_view ClassName() const override { return kClassName; }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  const std::string& Identifier() const { return FIdentifier; }
  void SetIdentifier(const std::string& value) { FIdentifier = value; }
  std::uint32_t UpdateInterval() const { return FUpdateInterval; }
  void SetUpdateInterval(std::uint32_t value) { FUpdateInterval = value; }
  const TOnOtherInstance& OnOtherInstance() const { return FOnOtherInstance; }
  void SetOnOtherInstance(TOnOtherInstance handler) { FOnOtherInstance = std::move(handler); }

  bool SetProperty(const std::string& name, const rtl::PropertyValue& value) override;

 private:
  std::string FIdentifier;
  TOnOtherInstance FOnOtherInstance;
  std::uint32_t FUpdateInterval = 1000;
  bool FEnabled = false;
};
