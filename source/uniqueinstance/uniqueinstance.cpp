#include "source/uniqueinstance/uniqueinstance.h"

#include <algorithm>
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
using Clock = std::chrono::steady_clock;
// A start that lost the election waits for the winner's server to take
// messages for as long as the winner holds the ID (it is alive and still
// starting), polling first at the shorter interval, then ever less often up
// to the longer one: every look costs the winner time, and on a slow machine
// seven losers looking every few milliseconds kept the winner from starting.
constexpr auto kWinnerPollFirst = std::chrono::milliseconds(5);
constexpr auto kWinnerPollMost = std::chrono::milliseconds(100);
// The one bound on how long a start waits for an instance that does not
// answer, whatever the way: a winner of the election that holds the ID and
// never takes messages (a stopped process whose socket was removed), a
// running instance whose queue of connections is full, one that takes the
// parameters and does not handle them. Counted from the start's decision;
// the start then reports that the instance does not respond.
constexpr auto kResponseLimit = std::chrono::milliseconds(15000);
// A start whose instance went away before it handled the parameters holds
// the election again after this pause, in which the stopping instance
// removes its files.
constexpr auto kReelectPause = std::chrono::milliseconds(5);

// What is left of the time until deadline, in milliseconds, at least 1 (a
// send timeout of 0 would mean no limit).
std::uint32_t MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<std::uint32_t>(std::max<long long>(left, 1));
}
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
  if (name == "Enabled")
    FEnabled = value.AsBoolean();
  else if (name == "Identifier")
    FIdentifier = value.AsString();
  else if (name == "UpdateInterval")
    FUpdateInterval = value.AsUInt32();
  else if (name == "OnOtherInstance")
    FOnOtherInstance = value.AsMethod<TOnOtherInstance>();
  else
    return rtl::TComponent::SetProperty(name, value);
  return true;
}

void TUniqueInstance::Loaded() {
  if (!IsDesigning() && FEnabled) {
    auto* IPCClient = new TSimpleIPCClient(this);
    IPCClient->SetServerID(GetServerId());
    const Clock::time_point deadline = Clock::now() + kResponseLimit;
    // An instance that goes away before it has handled this start's
    // parameters (it was closing: the connection sat in its queue, or its
    // socket went between the check and the connect) did not take them:
    // the election is held again, and this start becomes the first instance
    // with its own parameters, or forwards them to whoever won.
    for (;;) {
      if (!IsServerRunning(IPCClient) && BecomeFirstInstance(IPCClient, deadline)) {
        delete IPCClient;
        break;
      }
      try {
        BecomeLaterInstance(IPCClient, deadline);
        break;
      } catch (const EIPCServerGone&) {
        IPCClient->SetActive(false);
        if (Clock::now() >= deadline) IPCClient->DoError(LoadResString(SErrServerNotResponding), IPCClient->ServerID());
        std::this_thread::sleep_for(kReelectPause);
      }
    }
  }
  rtl::TComponent::Loaded();
}

bool TUniqueInstance::BecomeFirstInstance(TSimpleIPCClient* IPCClient, Clock::time_point deadline) {
  // Between the check for a running server and the start of this one,
  // another start may claim the ID: then this one is a later instance after
  // all, once the winner's server takes messages, within the start's bound.
  // A server that was stopping when this start looked may instead free the
  // ID again: then the start is tried once more at once. A start that fails
  // while nobody holds the ID failed for a cause of its own, which is
  // reported at once.
  bool triedUnclaimed = false;
  auto poll = kWinnerPollFirst;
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
      if (Clock::now() >= deadline) IPCClient->DoError(LoadResString(SErrServerNotResponding), IPCClient->ServerID());
      std::this_thread::sleep_for(poll);
      poll = std::min<decltype(poll)>(poll * 2, kWinnerPollMost);
    }
  }
}

void TUniqueInstance::BecomeLaterInstance(TSimpleIPCClient* IPCClient, Clock::time_point deadline) {
  if (FOnOtherInstance) {
    // Each step waits only for what is left of the start's bound.
    auto send = [&](std::int32_t type, const std::string& text) {
      IPCClient->SetSendTimeout(MillisecondsLeft(deadline));
      IPCClient->SendStringMessage(type, text);
    };
    IPCClient->SetSendTimeout(MillisecondsLeft(deadline));
    IPCClient->SetActive(true);
    const gui::ActivationToken token = gui::platform::LauncherActivation();
    if (!token.startupId.empty()) send(kStartupIdMessage, token.startupId);
    if (!token.xdgActivationToken.empty()) send(kXdgActivationTokenMessage, token.xdgActivationToken);
    send(rtl::ParamCount(), GetFormattedParams());
  }
  gui::Application->ShowMainForm = false;
  gui::Application->AddOnIdleHandler([this](rtl::TObject* Sender, bool& Done) { TerminateApp(Sender, Done); }, true);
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
