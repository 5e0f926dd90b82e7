#include "component/uniqueinstance.h"

#include <exception>

#include "channel/simpleipc.h"
#include "guard/guardaccess.h"
#include "gui/application.h"
#include "gui/platform.h"
#include "runtime/cmdline.h"
#include "runtime/filename.h"
#include "runtime/looperror.h"
#include "runtime/platformtext.h"
#include "runtime/published.h"

namespace {

std::vector<std::string> CommandLineParams() {
  std::vector<std::string> params;
  for (int i = 1; i <= runtime::ParamCount(); ++i) params.push_back(runtime::ParamStr(i));
  return params;
}

}  // namespace

std::string GetFormattedParams() { return uniqueinstance::FormatParams(CommandLineParams()); }

std::vector<std::string> GetParams(std::int32_t count, std::string_view data) {
  return uniqueinstance::ParseParams(count, data);
}

TUniqueInstance::TUniqueInstance(runtime::TComponent* owner) : runtime::TComponent(owner) { FUpdateInterval = 1000; }

TUniqueInstance::~TUniqueInstance() = default;

std::string TUniqueInstance::GetServerId() const {
  if (!FIdentifier.empty()) return std::string(BASESERVERID) + FIdentifier;
  return std::string(BASESERVERID) + runtime::ExtractFileName(runtime::ParamStr(0));
}

TSimpleIPCServer* TUniqueInstance::IPCServer() const {
  return FGuard ? uniqueinstance::GuardAccess::Server(*FGuard) : nullptr;
}

bool TUniqueInstance::SetProperty(const std::string& name, const runtime::PropertyValue& value) {
  if (name == "Enabled")
    FEnabled = value.AsBoolean();
  else if (name == "Identifier")
    FIdentifier = value.AsString();
  else if (name == "UpdateInterval")
    FUpdateInterval = value.AsUInt32();
  else if (name == "OnOtherInstance")
    FOnOtherInstance = value.AsMethod<TOnOtherInstance>();
  else
    return runtime::TComponent::SetProperty(name, value);
  return true;
}

void TUniqueInstance::Loaded() {
  if (!IsDesigning() && FEnabled) {
    // A later start without a handler of its own has nothing to hand over:
    // it only learns that an instance runs.
    uniqueinstance::Options options;
    options.forward = static_cast<bool>(FOnOtherInstance);
    FGuard = std::make_unique<uniqueinstance::Guard>(
        GetServerId().substr(BASESERVERID.size()),
        [this](const uniqueinstance::Request& request) { return ReceiveMessage(request); }, options);
    uniqueinstance::Request request = uniqueinstance::ThisStart(0, nullptr);
    // The request's text is UTF-8; the program's is the platform's.
    for (const std::string& param : CommandLineParams())
      request.arguments.push_back(runtime::Utf8FromPlatformText(param));
    const gui::ActivationToken token = gui::platform::LauncherActivation();
    request.startupId = token.startupId;
    request.activationToken = token.xdgActivationToken;
    const uniqueinstance::StartResult result = FGuard->Start(request);
    switch (result.outcome) {
      case uniqueinstance::Outcome::First:
        break;
      case uniqueinstance::Outcome::Delivered:
        gui::Application->ShowMainForm = false;
        gui::Application->AddOnIdleHandler([this](runtime::TObject* Sender, bool& Done) { TerminateApp(Sender, Done); },
                                           true);
        break;
      case uniqueinstance::Outcome::NotResponding:
      case uniqueinstance::Outcome::Unanswered:
      case uniqueinstance::Outcome::TooLarge:
      case uniqueinstance::Outcome::Refused:
        RaiseStartFailure(result);
    }
  }
  runtime::TComponent::Loaded();
}

void TUniqueInstance::RaiseStartFailure(const uniqueinstance::StartResult& result) const {
  // The guard's endpoints have no name, as the component's never had: the
  // text is the channel's, after the separator an endpoint's name would
  // have (the guard's own sentence, where the channel said nothing).
  const std::string& channelText = uniqueinstance::GuardAccess::StartFailure(*FGuard);
  throw EIPCError(": " + (channelText.empty() ? result.error : channelText));
}

uniqueinstance::Reply TUniqueInstance::ReceiveMessage(const uniqueinstance::Request& request) {
  if (!FOnOtherInstance) return {};
  // What the start's launcher gave it is kept for the application's next
  // BringToFront; text that can be no id or token is dropped.
  if (gui::Application) {
    gui::ActivationToken token = gui::Application->Activation();
    if (gui::IsActivationText(request.startupId)) token.startupId = request.startupId;
    if (gui::IsActivationText(request.activationToken)) token.xdgActivationToken = request.activationToken;
    gui::Application->SetActivation(std::move(token));
  }
  std::vector<std::string> TempArray;
  for (const std::string& argument : request.arguments) TempArray.push_back(runtime::PlatformTextFromUtf8(argument));
  try {
    FOnOtherInstance(this, static_cast<std::int32_t>(TempArray.size()), TempArray);
  } catch (...) {
    // The application shows it, as an error of any event handler; the
    // start hears that its request failed.
    runtime::ReportLoopError(std::current_exception());
    throw;
  }
  // What came for this start is not used for a later one.
  if (gui::Application) gui::Application->SetActivation({});
  return {};
}

void TUniqueInstance::TerminateApp(runtime::TObject*, bool& Done) {
  gui::Application->Terminate();
  Done = false;
}
