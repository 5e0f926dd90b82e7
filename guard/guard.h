// The single-instance guard for any C++ program: no class library, no
// application object, any event loop.
//
// A program makes one Guard for its identifier and calls Start with what
// this start asks (ThisStart()). Exactly one running process per
// identifier, user and desktop session becomes the first instance; every
// other start forwards its request there and gets the instance's reply:
//
//   uniqueinstance::Guard guard("org.example.editor", [](const uniqueinstance::Request& r) {
//     open(r.arguments, r.workingDirectory);
//     return uniqueinstance::Reply{0, "opened"};
//   });
//   uniqueinstance::StartResult start = guard.Start(uniqueinstance::ThisStart(argc, argv));
//   if (start.outcome == uniqueinstance::Outcome::Delivered) {
//     std::cout << start.reply.text;   // the instance's reply
//     return start.reply.status;
//   }
//   if (start.outcome != uniqueinstance::Outcome::First) {
//     std::cerr << start.error;        // not handed over (start.cause says why)
//     return 1;
//   }
//   guard.Serve();                     // or: watch guard.Fd() in the program's own loop
//
// The first instance hands each request to the handler on the thread that
// serves the guard, one at a time, and sends the handler's reply back. A
// handler that answers later (an editor started as $EDITOR) is a
// LateHandler: it keeps the request's Responder and answers from the loop
// when it is done, while the instance serves other starts. It
// serves from the program's loop: on Unix, Fd() is a descriptor to watch
// for reading and Dispatch() handles what is ready (guard/qt.h and
// guard/glib.h do that for Qt and GLib); Serve() does both until Stop() for
// a program without a loop of its own. On Windows the instance is a hidden
// message window, served by whatever message loop the thread runs
// (Serve() runs one).
//
// Compatibility. The request travels as a message of its own
// (kRequestMessage, guard/request.h). An instance that answers it without a
// reply knows only the parameter message (an older version, or another
// vendor's program speaking the parameter record): the start then sends the
// launcher's activation and the parameter message (the arguments joined
// by "|", the count as the type) as such a start always did, and reports
// Delivered with replied false. The instance, in turn, takes a parameter
// message from such a start as a request with those arguments and no
// working directory.
//
// Threads: a Guard belongs to the thread that made it, which serves it:
// the handler runs there, on the loop of that thread (the GUI class
// library's, when the thread runs one; else the guard's own). Start,
// Dispatch, Serve and Stop called on another thread throw std::logic_error.
// Guards of other identifiers, on the same thread or on others, are
// independent of each other.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channel/messagesize.h"
#include "guard/request.h"

namespace uniqueinstance {

// The channel server ID of an identifier is this prefix, then the
// identifier: what a program that speaks the parameter message to the
// guard's instances looks for.
inline constexpr std::string_view kServerIdPrefix = "tuniqueinstance_";

enum class Outcome {
  // This process is the first instance now: it serves the guard. Also after
  // an instance that was running went away before it took the request.
  First,
  // The running instance took the request; reply holds its answer.
  Delivered,
  // An instance holds the identifier and did not take the request within
  // the response limit (it is busy with others, hangs, or never finished
  // starting). Nothing was delivered: the request may be sent again later.
  NotResponding,
  // The instance took the request but no answer came within the response
  // limit, or it ended before it answered, or the answer was lost on the
  // way (error says which); an instance of an older version, which does
  // not say when it takes a request, may have taken it. The request may
  // have been handled: do not send it again.
  Unanswered,
  // The request is larger than the channel carries (kMaxRequestSize):
  // nothing was sent.
  TooLarge,
  // The request cannot be forwarded: the channel refused it (an answer that
  // is not a reply), the system lets this start send nothing to the
  // instance (on Windows, an instance that runs with higher rights), or this
  // start could not become the first instance for a cause of its own (cause
  // says which).
  Refused,
};

// Why a start ended as it did, for a program to switch on (error says the
// same to a person). Each Outcome but Unanswered and Refused has one cause
// of its own; Unanswered has two, Refused several.
enum class Cause {
  // First or Delivered.
  None,
  // Outcome::NotResponding.
  NotResponding,
  // Outcome::Unanswered: no answer came within the response limit, the
  // answer was lost on the way, or an older instance may have taken the
  // request.
  Unanswered,
  // Outcome::Unanswered: the instance took the request and ended (exited,
  // was killed, stopped its guard) before it answered, also while it held
  // the request for a late answer (Responder). Do not send it again.
  EndedBeforeAnswer,
  // Outcome::TooLarge.
  TooLarge,
  // Refused: the request cannot be encoded (an environment variable name
  // that is empty or holds "=", a field over 4 GiB - 1; guard/request.h).
  // Nothing was sent.
  BadRequest,
  // Refused: this start cannot become the first instance, as there is no
  // place for one: on Unix the user's private directory for the channel
  // cannot be made or is not safe (docs/channel.md, "Where instances
  // meet"), or the instance's files cannot be made in it; on Windows the
  // instance's mutex or window cannot be made. No instance is running, and
  // trying again changes nothing until the cause is fixed.
  NoUsablePlace,
  // Refused (Windows): the running instance runs with higher rights than
  // this start (as administrator), and the system carries nothing to it
  // from this start. Trying again changes nothing.
  HigherRights,
  // Refused: the running instance answered the request with something that
  // is not a reply (another program that holds the identifier, or a broken
  // one). It took the request: do not send it again.
  BadReply,
  // Refused for anything else the channel or the system failed at.
  Other,
};

// The largest request, and the largest reply, that travel between a start
// and its instance (their encoded size; guard/request.h): the channel's
// largest message, 16 MiB on Unix and 1 MiB on Windows
// (channel/messagesize.h). A handler's reply that is larger goes back as
// status 1 with a text that says so.
inline constexpr std::size_t kMaxRequestSize = channel::kMaxMessageSize;

struct StartResult {
  Outcome outcome = Outcome::Refused;
  // Delivered: what the instance answered. replied is false when the
  // instance knows only the parameter message: it took the arguments and
  // answered nothing (reply then holds status 0 and no text).
  Reply reply;
  bool replied = false;
  // Why: None for First and Delivered; what refused a Refused start.
  Cause cause = Cause::Other;
  // Every outcome but First and Delivered: why, as a sentence for the
  // program's user. It names the identifier at most, never the channel's
  // own names or files. A program decides by outcome and cause, never by
  // this text: it may change and be translated.
  std::string error;
};

// Gets each request in the first instance; its return value goes back to
// the start that sent it. A handler that throws is answered with status 1
// and the error's text; the guard goes on serving.
using Handler = std::function<Reply(const Request& request)>;

// The answer to one request, for a handler that answers later
// (LateHandler): it keeps the responder (it is movable, not copyable) and
// calls Answer once it has the reply, on the guard's thread, from the loop
// that serves the guard (a timer, the end of the work the request asked
// for). Meanwhile the instance goes on serving other starts. The later
// start whose request it holds is told at once that its request was taken
// and waits for the answer without its response limit, for as long as the
// instance runs; an instance that ends first leaves it Unanswered with
// Cause::EndedBeforeAnswer. (A start of an older version, which cannot be
// told, waits within its own limit, and the answer reaches it if it still
// waits; on Windows it is told at once that the reply was lost.)
//
// A responder destroyed unanswered answers status 1 with the text "the
// request was not answered", so that no start waits for an answer that
// will never come. A handler that throws is answered with status 1 and the
// error's text, as a Handler is, and its responder counts as answered.
// Answering after the guard stopped, or after its start gave up, does
// nothing. Keep and destroy responders on the guard's thread: one
// destroyed on another answers nothing, and its start waits until the
// instance ends.
class Responder {
 public:
  Responder();  // answers nothing: Pending is false
  Responder(Responder&& other) noexcept;
  // An unanswered responder that is replaced answers as one destroyed.
  Responder& operator=(Responder&& other) noexcept;
  ~Responder();

  // Sends reply to the start whose request this is. Throws
  // std::logic_error when it was answered already (or is empty), or on
  // another thread than the guard's.
  void Answer(Reply reply);
  // True until Answer (or moved from).
  bool Pending() const;

  // Made by the guard for each request.
  struct State;
  explicit Responder(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// Gets each request in the first instance with the responder that answers
// it, now (in the call) or later.
using LateHandler = std::function<void(const Request& request, Responder responder)>;

struct Options {
  // The longest a later start waits for the instance in all: to take the
  // request and to answer it.
  std::chrono::milliseconds responseLimit{15000};
  // Whether a later start sends its request. A program that has nothing to
  // hand over sets it false: Start then decides as always, and a later
  // start sends nothing and reports Delivered with replied false.
  bool forward = true;
  // Whether the first instance's own request goes through the handler too,
  // as the first request it gets, so that one handler opens what every
  // start asks for, this one included: at the end of Start when the guard
  // has a handler then, else when SetHandler gives it one. Its reply goes
  // to nobody (a late handler's responder sends nothing).
  bool handleThisStart = false;
};

class Guard {
 public:
  // identifier names the program (a reverse domain name, say); the guard
  // scopes it to the user and the desktop session. Throws
  // std::invalid_argument for an empty identifier or an empty handler.
  Guard(std::string identifier, Handler handler, Options options = {});
  // A guard whose handler may answer later (Responder).
  Guard(std::string identifier, LateHandler handler, Options options = {});
  // A guard whose handler comes later, once what it needs exists (the
  // program's window, say): SetHandler. A request that comes before then
  // is held as a late handler's is (its start is told it was taken, and
  // waits for the answer), and goes to the handler when it comes.
  explicit Guard(std::string identifier, Options options = {});
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Decides first or later start, race-free: of any number of starts at
  // once, one becomes the first instance and the others forward their
  // requests to it. Call once (again, it throws std::logic_error).
  StartResult Start(const Request& request);

  // Gives the guard its handler, or another one in place of the one it
  // has; on the guard's thread. This start's own request
  // (Options::handleThisStart) and then every request held for want of a
  // handler go to it now, in the order they came, before SetHandler
  // returns. Throws std::invalid_argument for an empty handler.
  void SetHandler(Handler handler);
  void SetHandler(LateHandler handler);

  // True once Start made this process the first instance, until Stop.
  bool Serving() const;

#if !defined(_WIN32)
  // The descriptor a program's loop watches for reading while Serving; it
  // stays the same for the guard's lifetime and is this guard's alone. -1
  // when the thread that made the guard had a current event loop then
  // (runtime::CurrentEventLoop(), which the GUI class library sets on the
  // thread its application runs on): that loop serves the guard itself.
  int Fd() const;
#endif
  // Handles every request and every housekeeping event that is ready,
  // without waiting; calls the handler for each request.
  void Dispatch();
  // Dispatches until Stop (from the handler, say).
  void Serve();
  // Ends Serve and the first instance. Called outside the handler, the
  // identifier is free for the next start when Stop returns (the channel
  // server has removed its socket and lock file, or destroyed its window
  // and let its mutex go). Called from the handler, the request being
  // handled still gets its reply, and the instance stops after it: on Unix
  // once the handler has returned (a start whose request waited behind it
  // elects again); on Windows once the thread's message loop has run the
  // message the stop posts, after the reply went back (Serve returns only
  // after that; a request the thread takes before then is still handled).
  void Stop();

 private:
  friend class GuardAccess;  // guard/guardaccess.h
  friend class Responder;
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// What this start asks: its arguments (argv[1] on), its working directory,
// the values of the environment variables named (those that are set, in the
// order named), and the activation its launcher gave it
// (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN). A name the request cannot
// carry (empty, or with "=") and a repeated name are skipped. All of it in
// UTF-8 (see Request). On Windows main's argv went through the code page:
// the arguments of it that argv holds (all, or those a program kept, in
// their order) are read from the process's command line as the user typed
// it, split by the C run-time's rules; any other is read as text in the
// process code page.
Request ThisStart(int argc, char** argv, const std::vector<std::string>& environmentNames = {});

}  // namespace uniqueinstance
