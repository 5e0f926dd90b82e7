#include "source/uniqueinstance/uniqueinstance.h"

#include <chrono>
#include <thread>

#include "channel/simpleipc.h"
#include "gui/forms.h"
#include "rtl/cmdline.h"
#include "rtl/layout.h"
#include "source/uniqueinstance/simpleipcwrapper.h"

namespace {
// How long a start that lost the election waits for the winner's server to
// take messages: the winner claims the name before it listens.
constexpr auto kWinnerStartTimeout = std::chrono::seconds(5);
constexpr auto kWinnerPollInterval = std::chrono::milliseconds(5);
// More parameters than any command line can hold: only a foreign sender
// announces that many, and such a list is not built.
constexpr std::int32_t kMaxParamCount = 1 << 20;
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
  std::string path = rtl::ParamStr(0);
  std::size_t slash = path.find_last_of("/\\");
  return std::string(BASESERVERID) + (slash == std::string::npos ? path : path.substr(slash + 1));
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
  // all, once the winner's server takes messages (it claims the ID just
  // before it listens). A server that was stopping when this start looked
  // may instead free the ID again: then the start is tried anew.
  const auto deadline = std::chrono::steady_clock::now() + kWinnerStartTimeout;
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
      if (std::chrono::steady_clock::now() >= deadline) throw;
      std::this_thread::sleep_for(kWinnerPollInterval);
    }
  }
}

void TUniqueInstance::BecomeLaterInstance(TSimpleIPCClient* IPCClient) {
  if (FOnOtherInstance) {
    IPCClient->SetActive(true);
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
  // Only a foreign sender makes a negative or impossible count; such a
  // message is no parameter list and is dropped.
  if (Count < 0 || Count > kMaxParamCount) return;
  std::vector<std::string> TempArray = GetParams(Count, FIPCServer->GetStringMessage());
  FOnOtherInstance(this, Count, TempArray);
}

void TUniqueInstance::TerminateApp(rtl::TObject*, bool& Done) {
  gui::Application->Terminate();
  Done = false;
}
