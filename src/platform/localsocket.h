// Local sockets between processes of one user: a listener at a path in the
// file system (a Unix-domain stream socket here; a named pipe on Windows) and
// the sending side. Every connection carries one message: the bytes sent
// before the sender closes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace orvane::platform {

class LocalListener {
 public:
  // Listens at path; a socket left there by an earlier process is replaced.
  static Result<std::unique_ptr<LocalListener>> Listen(const std::string& path);
  // Stops listening and removes the socket.
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;

  const std::string& path() const { return path_; }

  // Waits for the next connection and gives its message: at most limit bytes
  // (the rest is left unread), what arrived before a read error, or what
  // arrived before the sender fell silent for kSilentLimitMs. Gives ctx's error
  // once ctx has ended, at once, also while a message is being read. One
  // caller at a time.
  Result<std::string> Receive(const Context& ctx, size_t limit);

  static constexpr int kSilentLimitMs = 5000;

  struct Impl;

 private:
  LocalListener(std::unique_ptr<Impl> impl, std::string path);
  std::unique_ptr<Impl> impl_;
  std::string path_;
};

// Connects to the listener at path, sends data and closes. Errors read
// "connect PATH: reason" or "write PATH: reason".
Status LocalSend(const std::string& path, std::string_view data);

}  // namespace orvane::platform
