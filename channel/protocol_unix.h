// The Unix transport of the local message channel: a Unix-domain stream
// socket per server, in a directory only the user can enter.
//
// Files. A server of transport name N on desktop D owns two files in the
// user's private directory (ipcpath_unix.h): N's lock file and N's socket,
// both named from a hash of D and N, so any name stays inside the directory.
// The directory is one no other user can create or enter first, checked
// before every use; D is the Wayland display, else the X display without
// its screen number and local host part (":0.0" and "unix:0" are ":0"), so
// every spelling of one desktop finds the same server.
//
// Failures. A start that cannot have its directory, lock file, socket or
// listener fails with the channel's keyed text, the name and then the cause
// (the path and the system's reason), at once. Only a lock held by a live
// server fails with the keyed text alone: that is the election lost, not a
// fault.
//
// Election. A starting server opens (creating if needed) the lock file and
// takes an exclusive flock on it without waiting. Failing that, a live server
// holds the name and the start fails. The holder checks that the path still
// names the file it locked (a stopping server unlinks it; a lock on an
// unlinked file proves nothing and is retried), removes whatever socket file
// is left (a crashed server's), binds and listens. The lock is held until
// the server stops; stopping removes the socket, then the lock file, then
// releases the lock, each file only while its path still names this
// server's own (after a take-over, described below, they are another's). A
// crash releases the lock in the kernel, and the stale socket refuses
// connections, so nothing blocks the next start and nothing mistakes a dead
// server for a live one.
//
// Staying reachable. A running server watches its directory (inotify). When
// its socket or lock file is removed, renamed or replaced, or the directory
// itself goes, it puts back what is missing at the same paths: the
// directory, a new lock file locked before the old lock is let go, a socket
// bound anew (connections still queued at the old one are taken in first).
// If another server has locked the name in the meantime, that one has it:
// the first stops watching and serves only the connections it already has.
// Should the directory rules lead elsewhere for a while (the runtime
// directory no longer private), it stays put and looks again later.
//
// Conversation. A client connects (which also answers ServerRunning, the
// connection then closed at once) and checks with SO_PEERCRED that the
// server runs as the same user; the server checks the client the same way
// on accept and drops a stranger. Each message is a header, the type
// (signed 32-bit) and the data length (unsigned 32-bit), both in host byte
// order as both ends are on one machine, then the data bytes. The server
// answers each message with one acknowledgement byte once the handler has
// run; the client's send returns on that byte. A connection closed before
// the byte (the server stopped with the message still queued, or with the
// connection still in its listener's backlog) means the message was not
// handled: the send raises EIPCServerGone, and a starting instance holds
// the election again. A server that stops from inside its handler still
// acknowledges the message being handled. A
// connection may carry any number of messages, one at a time. It must
// complete each within the idle limit (from being accepted, or from the
// last acknowledgement), else the server drops it; while its message waits
// for or is in the handler, the connection is not idle. A client may bound
// its wait: when the time runs out before the byte, it closes the connection
// and reports that the server does not respond. A sender that has closed its
// end before its message reaches the handler has given up (and told its
// user so): the message is dropped, however long it waited. (Looking costs
// a system call, so a message that completes in a steady exchange, the
// server running all along, is not looked at; one that waited in the queue,
// or came in after the server was away, is.)
//
// Starting. Between taking the lock and listening a server is claimed but
// not yet reachable; a client tells that state by trying a shared lock on
// the lock file, which fails while the server holds its exclusive one.
//
// Serving. Everything on the server side runs on the thread of the
// application's event loop, never blocking: each connection has its own
// buffer that grows only as bytes arrive (to what the socket holds, at most
// about twice what came before), and a complete message goes to a queue.
// Messages are delivered from the queue one at a time; one that completes
// while the handler runs (the handler may run a nested loop) waits until
// the handler has returned. While a connection's message waits or is being
// handled, nothing more is read from it. Connections leave a few
// descriptors free for the rest of the program. When they run short (or
// accepting fails for want of them), the connection that has waited
// longest for its next message, if that is over a second, makes room;
// failing that, or for want of memory, the listener rests (new connections
// wait in the kernel's backlog) until a connection goes or a short rest is
// over. Freed buffers go back to the system as connections leave. One
// timer serves the idle limit, the listener's rest and retries; it is armed
// only while one of them is due, so an idle server is never woken.
//
// Where each part lives: the private directory and the file names in
// ipcpath_unix.h; election, the lock and the socket files in
// election_unix.h; reading messages off a connection in framereader_unix.h;
// the server (failures, staying reachable, serving, delivery and
// acknowledgement) in unixserver_unix.cpp; the client in unixclient_unix.cpp.
// This header holds what both ends share: the wire format, the peer check
// and the socket address.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace simpleipc_unix {

// Wire format.
inline constexpr std::size_t kTypeSize = sizeof(std::int32_t);
inline constexpr std::size_t kLengthSize = sizeof(std::uint32_t);
inline constexpr std::size_t kHeaderSize = kTypeSize + kLengthSize;
inline constexpr unsigned char kAckByte = 0x06;

// Whether the peer of the connected socket fd runs as this process's user
// (SO_PEERCRED).
bool SameUser(int fd);

// Makes address the Unix socket address of path; false when path does not
// fit sun_path.
bool FillAddress(const std::string& path, sockaddr_un& address);

}  // namespace simpleipc_unix
