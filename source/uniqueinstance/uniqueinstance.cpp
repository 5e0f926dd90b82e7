#include "source/uniqueinstance/uniqueinstance.h"

#include <chrono>
#include <thread>

#include "channel/simpleipc.h"
#include "gui/application.h"
#include "gui/platform.h"
#include "rtl/cmdline.h"
#include "rtl/filename.h"
#include "rtl/layout.h"
#include "source/uniqueinstance/simpleipcwrapper.h"

namespace {
// A start that lost the election waits for the winner's server to take
// messages for as long as the winner holds the ID (it is alive and still
// starting), polling at this interval; a slow machine may need seconds.
constexpr auto kWinnerPollInterval = std::chrono::milliseconds(5);
// A winner that holds the ID this long without ever taking messages is
// stuck (stopped, say): the start then reports it as not responding.
constexpr auto kWinnerStartLimit = std::chrono::seconds(60);
// How long a later start waits for the running instance to handle its
// parameters before it reports that the instance does not respond.
constexpr std::uint32_t kForwardTimeoutMs = 15000;
}  // namespace

std::string GetFormattedParams() {
  std::string data;
  for (int i = 1; i <= rtl::ParamCount(); ++i) {
    data += rtl::ParamStr(i);
    data += SEPARATOR;
  }
  return data;
}

std::vector<std::string> GetParams(std::int32_t count, std::string_view data) {
  if (count <= 0) return {};
  std::vector<std::string> params(static_cast<std::size_t>(count));
  std::size_t field = 0;
  std::size_t start = 0;
  for (std::size_t sep; (sep = data.find(SEPARATOR, start)) != std::string_view::npos; start = sep + 1) {
    std::string_view text = data.substr(start, sep - start);
    if (field < params.size()) {
      params[field] = text;
    } else {
      params.back() += SEPARATOR;
      params.back() += text;
    }
    ++field;
  }
  return params;
}

TUniqueInstance::TUniqueInstance(rtl::TComponent* owner) : rtl::TComponent(owner) { FUpdateInterval = 1000; }

std::string TUniqueInstance::GetServerId() const {
  if (!FIdentifier.empty()) return std::string(BASESERVERID) + FIdentifier;
  return std::string(BASESERVERID) + rtl::ExtractFileName(rtl::ParamStr(0));
}

bool TUniqueInstance::SetProperty(const std::string& name, const rtl::PropertyValue& value) {
  if (name == "Enabled") FEnabled = value.AsBoolean();
  else if (name == "Identifier") FIdentifier = value.AsString();
  else if (name == "UpdateInterval") FUpdateInterval = value.AsUInt32();
  else if (name == "OnOtherInstance") FOnOtherInstance = value.AsMethod<TOnOtherInstance>();
  else return rtl::TComponent::SetProperty(name, value);
  return true;
}

void TUniqueInstance::Loaded() {
  if (!IsDesigning() && FEnabled) {
    auto* IPCClient = new TSimpleIPCClient(this);
    IPCClient->SetServerID(GetServerId());
    if (IsServerRunning(IPCClient) || !BecomeFirstInstance(IPCClient))
      BecomeLaterInstance(IPCClient);
    else
      delete IPCClient;
  }
  rtl::TComponent::Loaded();
}

bool TUniqueInstance::BecomeFirstInstance(TSimpleIPCClient* IPCClient) {
  // Between the check for a running server and the start of this one,
  // another start may claim the ID: then this one is a later instance after
  // all, once the winner's server takes messages, however long the winner
  // needs while it holds the ID. A server that was stopping when this start
  // looked may instead free the ID again: then the start is tried once more
  // at once. A start that fails while nobody holds the ID failed for a cause
  // of its own, which is reported at once.
  const auto deadline = std::chrono::steady_clock::now() + kWinnerStartLimit;
  bool triedUnclaimed = false;
  for (;;) {
    FIPCServer = new TSimpleIPCServer(this);
    FIPCServer->SetServerID(IPCClient->ServerID());
    FIPCServer->SetGlobal(true);
    FIPCServer->SetOnMessage([this](rtl::TObject* Sender) { ReceiveMessage(Sender); });
    try {
      InitServer(FIPCServer);
      return true;
    } catch (const EIPCError&) {
      delete FIPCServer;
      FIPCServer = nullptr;
      if (IsServerRunning(IPCClient)) return false;
      if (!IPCClient->ServerClaimed()) {
        if (triedUnclaimed) throw;
        triedUnclaimed = true;
        continue;
      }
      triedUnclaimed = false;
      if (std::chrono::steady_clock::now() >= deadline)
        IPCClient->DoError(LoadResString(SErrServerNotResponding), IPCClient->ServerID());
      std::this_thread::sleep_for(kWinnerPollInterval);
    }
  }
}

void TUniqueInstance::BecomeLaterInstance(TSimpleIPCClient* IPCClient) {
  if (FOnOtherInstance) {
    IPCClient->SetSendTimeout(kForwardTimeoutMs);
    IPCClient->SetActive(true);
    const gui::ActivationToken token = gui::platform::LauncherActivation();
    if (!token.startupId.empty()) IPCClient->SendStringMessage(kStartupIdMessage, token.startupId);
    if (!token.xdgActivationToken.empty())
      IPCClient->SendStringMessage(kXdgActivationTokenMessage, token.xdgActivationToken);
    IPCClient->SendStringMessage(rtl::ParamCount(), GetFormattedParams());
  }
  gui::Application->ShowMainForm = false;
  gui::Application->AddOnIdleHandler([this](rtl::TObject* Sender, bool& Done) { TerminateApp(Sender, Done); },
                                     true);
  // IPCClient stays, owned by this component, until it is destroyed.
}

void TUniqueInstance::ReceiveMessage(rtl::TObject*) {
  if (!FOnOtherInstance) return;
  const std::int32_t Count = FIPCServer->MsgType();
  // What a later start's launcher gave it comes first and is kept for the
  // application's next BringToFront; text that can be no id or token is
  // dropped.
  if (Count == kStartupIdMessage || Count == kXdgActivationTokenMessage) {
    std::string text = FIPCServer->GetStringMessage();
    if (!gui::Application || !gui::IsActivationText(text)) return;
    gui::ActivationToken token = gui::Application->Activation();
    (Count == kStartupIdMessage ? token.startupId : token.xdgActivationToken) = std::move(text);
    gui::Application->SetActivation(std::move(token));
    return;
  }
  // Only a foreign sender makes another negative or an impossible count;
  // such a message is no parameter list and is dropped.
  if (Count < 0 || Count > kMaxParamCount) return;
  std::vector<std::string> TempArray = GetParams(Count, FIPCServer->GetStringMessage());
  FOnOtherInstance(this, Count, TempArray);
  // What came for this start is not used for a later one.
  if (gui::Application) gui::Application->SetActivation({});
}

void TUniqueInstance::TerminateApp(rtl::TObject*, bool& Done) {
  gui::Application->Terminate();
  Done = false;
}
