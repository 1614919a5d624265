/*
 * Implements the local socket seam with Unix-domain stream sockets. Listen removes any file at the
 * path, binds a non-blocking socket and makes a non-blocking wake pipe. Receive registers a
 * context callback that writes one byte to that pipe, and each poll watches the pipe beside the
 * socket, so an ended context wakes it. After accepting, Receive reads until the sender closes,
 * the limit is reached, a read fails or the sender has been silent for kSilentLimitMs. LocalSend
 * connects, writes everything and closes, which ends the message.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/file.h"
#include "platform/localsocket.h"

namespace orvane::platform {

namespace {

// The socket address of path; false when path does not fit.
bool unixAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero from memset. Linux's sun_path holds 108
  // bytes, so at most 107 characters fit; an empty path is refused too.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct LocalListener::Impl {
  int fd = -1;
  // Written to when the context of a Receive ends; read end in wake[0].
  int wake[2] = {-1, -1};

  ~Impl() {
    closeFd(fd);
    closeFd(wake[0]);
    closeFd(wake[1]);
  }

  // Empties the wake pipe of an earlier Receive's context.
  void drainWake() {
    char buf[64];
    // The pipe is non-blocking, so read gives -1 once it is empty and the loop stops.
    while (::read(wake[0], buf, sizeof buf) > 0) {
    }
  }

  // Waits until fd is readable (true), the context ended or the time ran out
  // (false, with ended telling which). -1 waits without limit.
  bool waitReadable(int target, int timeoutMs, bool& ended) {
    ended = false;
    for (;;) {
      pollfd p[2] = {{target, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int r = ::poll(p, 2, timeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      // The pipe wins over a ready target: an ended context stops the wait even when data is
      // waiting too.
      if (p[1].revents != 0) {
        ended = true;
        return false;
      }
      // poll gives 0 when the timeout ran out, so the result is false with ended still false.
      return r > 0;
    }
  }
};

LocalListener::LocalListener(std::unique_ptr<Impl> impl, std::string path)
    : impl_(std::move(impl)), path_(std::move(path)) {}

LocalListener::~LocalListener() {
  impl_.reset();
  ::unlink(path_.c_str());
}

Result<std::unique_ptr<LocalListener>> LocalListener::Listen(const std::string& path) {
  sockaddr_un addr;
  if (!unixAddress(path, addr)) return Fail(PathError("listen", path, ENAMETOOLONG));
  auto impl = std::make_unique<Impl>();
  impl->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->fd < 0) return Fail(PathError("listen", path, errno));
  // Removing the file first lets bind succeed where an earlier process left its socket. Binding to
  // an existing path fails with EADDRINUSE.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathError("remove", path, errno));
  if (::bind(impl->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail(PathError("bind", path, errno));
  }
  if (::listen(impl->fd, 16) != 0) {
    // The bound file is removed again, and the descriptors close with impl.
    int e = errno;
    ::unlink(path.c_str());
    return Fail(PathError("listen", path, e));
  }
  if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return Fail(ErrnoError("pipe", e));
  }
  return std::unique_ptr<LocalListener>(new LocalListener(std::move(impl), path));
}

Result<std::string> LocalListener::Receive(const Context& ctx, size_t limit) {
  Impl& m = *impl_;
  // Without this drain, a byte left by an earlier call's ended context would end this call at
  // once.
  m.drainWake();
  auto ended = [&ctx]() -> Error { return ctx.Err().value_or(ErrCanceled); };
  // Checked before registering, so an already ended context returns without touching the socket.
  if (ctx.Done()) return Fail(ended());
  // reg is kept in a local so that it lasts until Receive returns.
  Context::Registration reg = ctx.OnDone([fd = m.wake[1]] {
    const char b = 1;
    (void)!::write(fd, &b, 1);
  });
  int conn = -1;
  for (;;) {
    bool stop = false;
    if (!m.waitReadable(m.fd, -1, stop)) {
      if (stop) return Fail(ended());
      return Fail(ErrnoError("poll", errno));
    }
    // The listener is non-blocking, so a connection that vanished between poll and accept gives
    // EAGAIN or ECONNABORTED, and the wait starts again.
    conn = ::accept4(m.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn >= 0) break;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
    return Fail(PathError("accept", path_, errno));
  }
  std::string text;
  char buf[4096];
  using Clock = std::chrono::steady_clock;
  auto quietSince = Clock::now();
  while (text.size() < limit) {
    // No read asks for more than the limit still open. With limit 3 and "cut here" sent, one read
    // takes "cut" and the loop ends with the rest unread.
    ssize_t n = ::read(conn, buf, std::min(sizeof buf, limit - text.size()));
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      // The silence clock restarts with every chunk, so kSilentLimitMs counts from the last data,
      // not from accept.
      quietSince = Clock::now();
      continue;
    }
    if (n == 0) break;  // the sender closed: the message is complete
    if (errno == EINTR) continue;
    // Any other read error ends the message with what has arrived so far.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quietSince).count();
    if (quiet >= kSilentLimitMs) break;
    bool stop = false;
    // Waits only for the rest of the silent limit: after 2000 ms of silence it waits 3000 ms. A
    // timeout goes back to the read, which then finds the limit reached.
    if (!m.waitReadable(conn, static_cast<int>(kSilentLimitMs - quiet), stop) && stop) {
      ::close(conn);
      return Fail(ended());
    }
  }
  ::close(conn);
  return text;
}

Status LocalSend(const std::string& path, std::string_view data) {
  sockaddr_un addr;
  if (!unixAddress(path, addr)) return Fail(PathError("connect", path, ENAMETOOLONG));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(PathError("connect", path, errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(PathError("connect", path, e));
  }
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed reader into an EPIPE error instead of a SIGPIPE that would end
    // the process. send may take only part of data, so the loop goes on with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A send that wrote nothing is reported as EPIPE.
      int e = n < 0 ? errno : EPIPE;
      ::close(fd);
      return Fail(PathError("write", path, e));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace orvane::platform
