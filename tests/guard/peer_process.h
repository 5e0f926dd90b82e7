// What the guard's tests need of the platform: the peer program as a child
// process, and this process serving a channel server of its own (a peer
// that speaks only the parameter message) while it waits. One file per
// platform.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace guardtest {

class Peer {
 public:
  // Starts program (a helper beside the tests) with args; on Unix in a
  // process group of its own, as a shell starts a job, for Freeze.
  Peer(const std::string& program, const std::vector<std::string>& args);
  ~Peer();  // ends the process if it still runs
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The exit code, or nothing on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool Running();
  std::string Output() const;
  std::string Errors() const;
  void Kill();
  // Stops the process where it is, as Ctrl+Z in a terminal does; false
  // where the platform's test support cannot.
  bool Freeze();
  void Thaw();

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// Whether a helper program was built (guard_glib_peer needs GLib).
bool HelperExists(const std::string& program);

// The text a peer's start has of bytes the test passed on its command line
// or set in its environment (as the request carries it): on Unix the bytes
// themselves; on Windows, where they go through the code page of the ANSI
// functions, that code page's characters, in UTF-8.
std::string AsThePeerHasIt(const std::string& bytes);

// For every test: a scope of its own for the channel's server names (on
// Unix, a private runtime directory the peers share) and an event loop in
// this process for a channel server of the test's own.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  // A directory for starts to work in, removed at the end.
  const std::string& WorkDir() const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// Serves this process's channel servers until pred holds or timeout passes.
bool ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace guardtest
