#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/format.h"
#include "platform/elevation.h"
#include "platform/process.h"

namespace orvane::platform {

namespace fs = std::filesystem;

const Error ErrElevationDeclined = Error::New("the elevation prompt was declined");

std::string ExitCodeError::Message() const { return Sprintf("%s exited with %d", file, static_cast<int64_t>(code)); }

bool Elevated() { return ::geteuid() == 0; }

Result<std::string> CurrentUserIdentity() { return std::to_string(::getuid()); }

std::vector<std::string> GrantArguments(const std::string& folder, const std::string& user) {
  // rwX: files get read and write, folders (and executables) also search.
  // "--" keeps a folder whose name begins with "-" from reading as an option.
  return {"-R", "-m", "u:" + user + ":rwX", "--", folder};
}

namespace {

constexpr uint32_t kStillActive = 259;

// A started program and the outcome of its wait, shared with the thread that
// waits, which may outlive the caller when the program does not end.
struct Waited {
  std::unique_ptr<Process> proc;
  Status status;
  std::optional<int> code;
  std::atomic<bool> finished{false};
};

// The exit code of a wait's outcome: 0, N of "exit status N", or nothing for
// a signal or a failed wait.
Error exitError(const std::string& file, const Waited& w) {
  if (w.code) return Error::FromRecord(ExitCodeError(fs::path(file).filename().string(), *w.code));
  return w.status.error();
}

// Starts file and waits for it until it ends or ctx does; onTimeout decides
// whether a program still running then is killed (and waited for) or left.
Status runWaiting(const Context& ctx, const std::string& file, const std::vector<std::string>& args,
                  const std::string& dir, bool killOnEnd, const std::string& shownFile) {
  StartSpec spec;
  spec.program = file;
  spec.args = args;
  spec.dir = dir;
  auto w = std::make_shared<Waited>();
  w->proc = TRY(Process::Start(spec));
  const long pid = w->proc->Pid();
  auto done = std::make_shared<CancelContext>(ctx);
  std::jthread waiter([w, done] {
    w->status = w->proc->Wait();
    w->code = w->proc->ExitCode();
    w->finished.store(true);
    done->Cancel();
  });
  done->ctx().Wait();
  if (!w->finished.load()) {
    if (killOnEnd) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      waiter.join();
      return Fail(ctx.Err().value_or(Error::New("wait: ended")));
    }
    waiter.detach();  // it owns what it touches
    return Fail(Error::FromRecord(ExitCodeError(fs::path(shownFile).filename().string(), kStillActive)));
  }
  waiter.join();
  if (w->status) return {};
  return Fail(exitError(shownFile, *w));
}

}  // namespace

Status RunElevated(const ElevationTools& tools, const std::string& file, const std::vector<std::string>& args,
                   std::chrono::milliseconds limit) {
  std::vector<std::string> all{file};
  all.insert(all.end(), args.begin(), args.end());
  auto ctx = WithTimeout(Context::Background(), limit);
  auto st = runWaiting(ctx, tools.elevator, all, "", false, file);
  if (st) return {};
  if (const auto* e = st.error().As<ExitCodeError>(); e != nullptr && e->code == 126) {
    return Fail(ErrElevationDeclined);
  }
  return st;
}

Status RunAndWait(const Context& ctx, const std::string& file, const std::vector<std::string>& args,
                  const std::string& dir) {
  return runWaiting(ctx, file, args, dir, true, file);
}

Status StartDetached(const std::string& file, const std::string& dir) {
  StartSpec spec;
  spec.program = file;
  spec.dir = dir;
  auto p = TRY(Process::Start(spec));
  (void)p;  // not waited for: this process ends soon after
  return {};
}

}  // namespace orvane::platform
