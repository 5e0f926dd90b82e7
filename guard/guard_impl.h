// The guard's state, shared by its parts: the election and forwarding of a
// later start (guard/start.cpp) and the first instance's serving
// (guard/guard.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/simpleipc.h"
#include "guard/guard.h"
#include "guard/serveloop.h"

namespace uniqueinstance {

class Guard::Impl {
 public:
  Impl(std::string identifier, Handler handler, LateHandler lateHandler, Options options);
  ~Impl();

  // guard/start.cpp
  StartResult Start(const Request& request);

  void Stop();
  void StopServerNow();

  const std::string& ServerId() const { return serverId_; }
  // Throws std::logic_error when called on another thread than the one
  // that made the guard.
  void CheckThread() const;

  const void* thread_;  // the thread that made the guard (ThisThread, guard.cpp)
  std::string identifier_;
  std::string serverId_;
  Handler handler_;  // at most one of these two is set (none until SetHandler)
  LateHandler lateHandler_;
  // Requests that came while the guard had no handler, held for a late
  // answer (token 0: a parameter message, whose sender expects none), in
  // the order they came; and this start's own request (Options::
  // handleThisStart) until a handler takes it.
  struct HeldRequest {
    Request request;
    std::uint64_t token;
    bool sends;
  };
  std::vector<HeldRequest> held_;
  std::optional<Request> thisStart_;
  // The channel's message is being delivered (OnMessage): a reply set now
  // goes back with it.
  bool inMessage_ = false;
  // The token under which the request being handled is held for a late
  // answer (TSimpleIPCServer::DeferReply), while a late handler runs.
  std::uint64_t handlingToken_ = 0;
  Options options_;
  ServeLoop loop_;
  std::unique_ptr<TSimpleIPCServer> server_;  // of the first instance
  bool started_ = false;
  // A start that failed: the text of what failed as the channel said it
  // (GuardAccess::StartFailure).
  std::string detail_;
  bool serving_ = false;
  // Stop was asked while the handler ran; the server stops once the
  // request has its reply.
  bool stopPending_ = false;
  bool inHandler_ = false;
  // What the last activation messages of a start that speaks only the
  // parameter message brought, for its parameter message.
  std::string keptStartupId_;
  std::string keptActivationToken_;
  // Tells a call posted for later whether the guard is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 private:
  // Whether an instance runs now; connected to it when the start forwards.
  bool InstanceRunning(TSimpleIPCClient& client, std::chrono::steady_clock::time_point deadline);
  bool BecomeFirst(TSimpleIPCClient& client, std::chrono::steady_clock::time_point deadline);
  StartResult Forward(TSimpleIPCClient& client, const Request& request, const std::string& requestData,
                      std::chrono::steady_clock::time_point deadline);
  void OnMessage();
  Reply Handle(const Request& request);
  // Hands request to the late handler; sends: its sender expects a reply.
  // token: the one the request is held under already, else 0 (it is held
  // now when it sends).
  void HandleLate(const Request& request, bool sends, std::uint64_t token = 0);
  // A request of the message being delivered to whichever handler there
  // is, or held until there is one.
  void Deliver(const Request& request, bool sends);
  void StopOncePending();

 public:
  bool HasHandler() const { return handler_ || lateHandler_; }
  // Hands this start's own request, then every held one, to the handler.
  void DeliverWaiting();

 public:
  // Sends the reply to the request held under token (0: the request being
  // handled now, answered in the handler).
  void SendReply(std::uint64_t token, const Reply& reply);
};

}  // namespace uniqueinstance
