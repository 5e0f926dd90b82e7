// The single-instance guard: a non-visual component on the main window that,
// once the window's layout is loaded, decides whether this process is the
// first instance for its identifier. It is the GUI class library's user of
// uniqueinstance::Guard (guard/guard.h): the first instance serves from the
// application's loop and raises OnOtherInstance for every later start with
// that start's exact parameters; a later start hands its parameters over,
// keeps its window hidden and ends.
//
// A later start sends an instance that knows nothing newer the parameter
// message (docs/protocol.md, "The parameter message").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "guard/guard.h"
#include "guard/parammessage.h"
#include "runtime/component.h"

class TSimpleIPCServer;

using TOnOtherInstance =
    std::function<void(runtime::TObject* Sender, std::int32_t ParamCount, const std::vector<std::string>& Parameters)>;

inline constexpr char SEPARATOR = uniqueinstance::kParamSeparator;
inline constexpr std::string_view BASESERVERID = uniqueinstance::kServerIdPrefix;

// The parameter message data of this process's command line.
std::string GetFormattedParams();

// Splits parameter message data into exactly count entries
// (uniqueinstance::ParseParams).
std::vector<std::string> GetParams(std::int32_t count, std::string_view data);

class TUniqueInstance : public runtime::TComponent {
 public:
  static constexpr std::string_view kClassName = "TUniqueInstance";
  explicit TUniqueInstance(runtime::TComponent* owner);
  ~TUniqueInstance() override;
  std::string_view ClassName() const override { return kClassName; }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  const std::string& Identifier() const { return FIdentifier; }
  void SetIdentifier(const std::string& value) { FIdentifier = value; }
  // Accepted from the layout and kept, and read by nothing: the channel
  // delivers messages as they come, without polling at an interval.
  std::uint32_t UpdateInterval() const { return FUpdateInterval; }
  void SetUpdateInterval(std::uint32_t value) { FUpdateInterval = value; }
  const TOnOtherInstance& OnOtherInstance() const { return FOnOtherInstance; }
  void SetOnOtherInstance(TOnOtherInstance handler) { FOnOtherInstance = std::move(handler); }

  // BASESERVERID, then Identifier or, when that is empty, the executable's
  // file name.
  std::string GetServerId() const;
  // The server of a first instance, else null.
  TSimpleIPCServer* IPCServer() const;

  bool SetProperty(const std::string& name, const runtime::PropertyValue& value) override;
  void Loaded() override;

 private:
  // The first instance's handler: one later start's request.
  uniqueinstance::Reply ReceiveMessage(const uniqueinstance::Request& request);
  void TerminateApp(runtime::TObject* Sender, bool& Done);
  // Raises the guard's failure as the channel's error, with the text the
  // channel gave it.
  [[noreturn]] void RaiseStartFailure(const uniqueinstance::StartResult& result) const;

  std::string FIdentifier;
  // Made at load when enabled; the first instance's server lives in it.
  std::unique_ptr<uniqueinstance::Guard> FGuard;
  TOnOtherInstance FOnOtherInstance;
  std::uint32_t FUpdateInterval = 1000;
  bool FEnabled = false;
};
