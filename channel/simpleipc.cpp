// The endpoints of the local message channel. Nothing
// here knows how bytes move between processes: that is the transport's job.
#include "channel/simpleipc.h"

#include <array>
#include <optional>
#include <utility>

#include "channel/messagetexts.h"
#include "runtime/apptitle.h"
#include "runtime/published.h"
#include "runtime/scopedflag.h"

TIPCServerCommClass DefaultIPCServerClass;
TIPCClientCommClass DefaultIPCClientClass;

// ---- TSimpleIPC ----

TSimpleIPC::TSimpleIPC(runtime::TComponent* owner) : runtime::TComponent(owner) {}

void TSimpleIPC::SetActive(bool value) {
  if (value == FActive) return;
  if (value)
    Activate();
  else
    Deactivate();
}

void TSimpleIPC::SetServerID(const std::string& value) {
  if (value == FServerID) return;
  CheckInactive();
  FServerID = value;
}

void TSimpleIPC::CheckInactive() const {
  if (Active()) DoError(LoadResString(SErrActive));
}

void TSimpleIPC::CheckActive() const {
  if (!Active()) DoError(LoadResString(SErrInActive));
}

void TSimpleIPC::RaiseError(const std::string& text) const { throw EIPCError(ErrorText(text)); }

std::string TSimpleIPC::ErrorText(const std::string& text) const { return Name() + ": " + text; }

bool TSimpleIPC::SetProperty(const std::string& name, const runtime::PropertyValue& value) {
  if (name == "Active")
    SetActive(value.AsBoolean());
  else if (name == "ServerID")
    SetServerID(value.AsString());
  else
    return runtime::TComponent::SetProperty(name, value);
  return true;
}

// ---- TSimpleIPCServer ----

TSimpleIPCServer::TSimpleIPCServer(runtime::TComponent* owner)
    : TSimpleIPC(owner), FMsgData(std::make_unique<runtime::TStringStream>()) {}

TSimpleIPCServer::~TSimpleIPCServer() {
  try {
    SetActive(false);
  } catch (...) {
    // Destruction goes on: the transport is released below regardless.
  }
  FIPCComm.reset();
  FActive = false;
}

void TSimpleIPCServer::SetGlobal(bool value) {
  if (value == FGlobal) return;
  CheckInactive();
  FGlobal = value;
}

void TSimpleIPCServer::SetServingLoop(runtime::EventLoop* loop) {
  if (loop == FServingLoop) return;
  CheckInactive();
  FServingLoop = loop;
}

bool TSimpleIPCServer::SetProperty(const std::string& name, const runtime::PropertyValue& value) {
  if (name == "Global")
    SetGlobal(value.AsBoolean());
  else if (name == "OnMessage")
    SetOnMessage(value.AsMethod<TNotifyEvent>());
  else
    return TSimpleIPC::SetProperty(name, value);
  return true;
}

void TSimpleIPCServer::Activate() { StartServer(); }
void TSimpleIPCServer::Deactivate() { StopServer(); }

TIPCServerCommClass TSimpleIPCServer::CommClass() const {
  return DefaultIPCServerClass ? DefaultIPCServerClass : PlatformIPCServerClass();
}

void TSimpleIPCServer::StartServer() {
  if (!FIPCComm) {
    // The application's own name, written past the setter: this is how an
    // unnamed server gets its ID, not a change of configuration.
    if (FServerID.empty()) FServerID = runtime::ApplicationTitle();
    std::unique_ptr<TIPCServerComm> comm = CommClass()(this);
    comm->StartServer();
    FIPCComm = std::move(comm);
  }
  FActive = true;
}

void TSimpleIPCServer::StopServer() {
  if (FIPCComm) {
    // Released also when its stop raises; the transport is gone either way.
    std::unique_ptr<TIPCServerComm> comm = std::move(FIPCComm);
    FActive = false;
    comm->StopServer();
  }
  FActive = false;
}

void TSimpleIPCServer::ReadMessage() {
  CheckActive();
  runtime::ScopedFlag busy(FBusy);
  // The transport's read may first answer a message it replaces, which
  // takes the reply set for that one; what is left belongs to no message.
  FIPCComm->ReadMessage();
  FReplyData.reset();
  FDeferred = 0;
  if (FOnMessage) FOnMessage(this);
}

bool TSimpleIPCServer::AnswerDeferred(std::uint64_t token, std::optional<std::string> reply) {
  return token != 0 && FIPCComm && FIPCComm->AnswerDeferred(token, std::move(reply));
}

// ---- TSimpleIPCClient ----

TSimpleIPCClient::TSimpleIPCClient(runtime::TComponent* owner) : TSimpleIPC(owner) {}

TSimpleIPCClient::~TSimpleIPCClient() {
  try {
    SetActive(false);
  } catch (...) {
    // Disconnect clears the state even when the transport's part raises.
  }
}

void TSimpleIPCClient::Activate() { Connect(); }
void TSimpleIPCClient::Deactivate() { Disconnect(); }

TIPCClientCommClass TSimpleIPCClient::CommClass() const {
  return DefaultIPCClientClass ? DefaultIPCClientClass : PlatformIPCClientClass();
}

void TSimpleIPCClient::Connect() {
  if (FIPCComm) return;
  std::unique_ptr<TIPCClientComm> comm = CommClass()(this);
  comm->Connect();  // on error the transport is freed on the way out
  FIPCComm = std::move(comm);
  FActive = true;
}

void TSimpleIPCClient::Disconnect() {
  if (!FIPCComm) return;
  std::unique_ptr<TIPCClientComm> comm = std::move(FIPCComm);
  FActive = false;
  comm->Disconnect();
}

bool TSimpleIPCClient::ServerRunning() {
  if (FIPCComm) return FIPCComm->ServerRunning();
  std::unique_ptr<TIPCClientComm> probe = CommClass()(this);
  return probe->ServerRunning();
}

bool TSimpleIPCClient::ConnectIfRunning() {
  if (FIPCComm) return true;
  std::unique_ptr<TIPCClientComm> comm = CommClass()(this);
  if (!comm->ConnectIfRunning()) return false;
  FIPCComm = std::move(comm);
  FActive = true;
  return true;
}

bool TSimpleIPCClient::ServerClaimed() {
  if (FIPCComm) return FIPCComm->ServerClaimed();
  std::unique_ptr<TIPCClientComm> probe = CommClass()(this);
  return probe->ServerClaimed();
}

void TSimpleIPCClient::SendMessage(std::int32_t msgType, runtime::TStream& stream) {
  CheckActive();
  runtime::ScopedFlag busy(FBusy);
  FReplyData.reset();
  FIPCComm->SendMessage(msgType, stream);
}

void TSimpleIPCClient::SendStringMessage(std::int32_t msgType, const std::string& data) {
  runtime::TStringStream stream(data);
  SendMessage(msgType, stream);
}

// ---- TIPCClientComm ----

bool TIPCClientComm::ConnectIfRunning() {
  if (!ServerRunning()) return false;
  Connect();
  return true;
}
