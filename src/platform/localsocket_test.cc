/*
 * Tests LocalListener and LocalSend over Unix-domain sockets in a temporary folder. It covers one
 * whole message per connection, cut at the limit, and the socket file that Listen makes and the
 * listener's end removes. It also covers the replacement of a leftover socket, the path length
 * limit, and how an ended context or a silent sender ends Receive. Each send runs on its own
 * thread, because Receive blocks until a connection arrives and then until the sender closes.
 * connectRaw opens a connection that stays silent, which holds Receive in its read phase.
 */
#include "platform/localsocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "testutil/testutil.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A connection to the socket at path that sends nothing by itself; -1 on failure.
int connectRaw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The connect returns before any Receive accepts, because the listener's backlog queues the
  // connection.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(LocalSocket, EachConnectionIsOneMessage) {
  testutil::TempDir d;
  auto l = LocalListener::Listen(d / "s.sock");
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_TRUE(fs::is_socket(d / "s.sock"));
  // big is 100000 bytes, so one case shows Receive stopping at the limit of 65536 (1 << 16) and
  // leaving the other 34464 bytes unread.
  const std::string big(100000, 'x');
  // Each case expects the message byte for byte up to limit. The embedded zero byte survives, an
  // empty message is the sender closing at once, and "cut here" with limit 3 gives "cut".
  struct Case {
    std::string sent;
    size_t limit;
    std::string want;
  } cases[] = {
      {"{\"args\":[\"a\"],\"cwd\":\"/w\"}\n", 1 << 16, "{\"args\":[\"a\"],\"cwd\":\"/w\"}\n"},
      {std::string("two\nlines\0and a zero", 19), 1 << 16, std::string("two\nlines\0and a zero", 19)},
      {"", 1 << 16, ""},
      {big, 1 << 16, big.substr(0, 1 << 16)},
      {"cut here", 3, "cut"},
  };
  for (auto& c : cases) {
    // Each case is a fresh connection: the same listener accepts them in turn, one message per
    // connection.
    std::thread sender([&] { (void)LocalSend(d / "s.sock", c.sent); });
    auto got = (*l)->Receive(Context::Background(), c.limit);
    sender.join();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.sent.size() << " bytes, limit " << c.limit;
  }
  // Destroying the listener unlinks its socket file. A later send then finds nothing at the path,
  // and connect fails with ENOENT under the "connect PATH" prefix.
  l->reset();
  EXPECT_FALSE(fs::exists(d / "s.sock"));
  auto refused = LocalSend(d / "s.sock", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "connect " + d / "s.sock" + ": no such file or directory");
}

TEST(LocalSocket, ListenReplacesALeftOverSocketAndRefusesLongPaths) {
  testutil::TempDir d;
  {
    auto first = LocalListener::Listen(d / "s.sock");
    ASSERT_TRUE(first);
    // A process that ended without cleaning up leaves its socket behind.
    auto second = LocalListener::Listen(d / "s.sock");
    // The second Listen unlinked the first one's socket file and bound anew while the first was
    // still alive, so the message reaches the second listener.
    ASSERT_TRUE(second) << second.error().message();
    std::thread sender([&] { (void)LocalSend(d / "s.sock", "hi"); });
    EXPECT_EQ((*second)->Receive(Context::Background(), 100).value_or("?"), "hi");
    sender.join();
  }
  // The folder plus 120 characters overflows Linux's 108-byte sun_path. Listen and LocalSend
  // therefore refuse with ENAMETOOLONG before touching the file system.
  const std::string longPath = d / std::string(120, 'n');
  auto l = LocalListener::Listen(longPath);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "listen " + longPath + ": file name too long");
  EXPECT_FALSE(LocalSend(longPath, "x"));
}

TEST(LocalSocket, EndOfContextWakesReceive) {
  testutil::TempDir d;
  auto l = LocalListener::Listen(d / "s.sock");
  ASSERT_TRUE(l);
  {
    // Waiting for a connection.
    CancelContext ctx(Context::Background());
    // Cancelling from another thread after 50 ms must wake Receive while it waits to accept. The 2
    // s bound shows that it did not wait for a connection.
    std::thread stopper([&] {
      std::this_thread::sleep_for(50ms);
      ctx.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto got = (*l)->Receive(ctx, 100);
    stopper.join();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrCanceled));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  {
    // Reading from a sender that connected and sends nothing.
    int fd = connectRaw(d / "s.sock");
    ASSERT_GE(fd, 0);
    // The raw connection is accepted at once, so the 100 ms deadline ends Receive inside its read
    // loop, long before kSilentLimitMs.
    auto ctx = WithTimeout(Context::Background(), 100ms);
    const auto start = std::chrono::steady_clock::now();
    auto got = (*l)->Receive(ctx, 100);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrDeadlineExceeded));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ::close(fd);
  }
  // An ended context of an earlier call leaves the next one unharmed.
  std::thread sender([&] { (void)LocalSend(d / "s.sock", "after"); });
  // The earlier deadline left a wake byte in the pipe. Receive drains the pipe at its start, so
  // this call still waits for the message.
  auto got = (*l)->Receive(Context::Background(), 100);
  sender.join();
  EXPECT_EQ(got.value_or("?"), "after");
  // An already ended context gives its error without waiting.
  CancelContext done(Context::Background());
  done.Cancel();
  // Receive checks the context before waiting, so no connection is needed for this error.
  auto ended = (*l)->Receive(done, 100);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(ErrCanceled));
}

TEST(LocalSocket, SilentSenderEndsItsMessage) {
  testutil::TempDir d;
  auto l = LocalListener::Listen(d / "s.sock");
  ASSERT_TRUE(l);
  int fd = connectRaw(d / "s.sock");
  ASSERT_GE(fd, 0);
  // Four bytes are written and the connection is left open, so only the silent limit can end the
  // message.
  ASSERT_EQ(::write(fd, "part", 4), 4);
  const auto start = std::chrono::steady_clock::now();
  auto got = (*l)->Receive(Context::Background(), 100);
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_EQ(got.value_or("?"), "part");
  // The bounds allow 100 ms below kSilentLimitMs and 3 s above it.
  EXPECT_GE(took, std::chrono::milliseconds(LocalListener::kSilentLimitMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(LocalListener::kSilentLimitMs + 3000));
}

}  // namespace
}  // namespace orvane::platform
