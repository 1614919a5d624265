/*
 * Helpers that run built programs, start the dev server and send HTTP requests for the service
 * tests. Run spawns a program with its standard output and error on pipes, drains both until they
 * close, then reaps it and turns the wait status into one number. DevServer spawns the server on
 * loopback with OS-chosen ports and reads its first output lines to learn the http, https and CA
 * values; Stop signals and reaps it once, and the destructor calls Stop. Fetch drives one libcurl
 * easy handle per call, gathering the body and lower-cased headers through callbacks; Get,
 * PostJSON and Log build on it.
 */
#include "tests/services/harness.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testutil/testutil.h"

extern char** environ;

namespace orvane::servicetest {
namespace {

// The constructor of the global object below calls curl_global_init during static initialization,
// before any Fetch can run.
struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
CurlInit curlInit;

std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The pointers point into v, so v must outlive the result and stay unchanged; the trailing null
// ends the array as exec-style calls need.
std::vector<char*> cstrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string Program(const std::string& name) { return testutil::BinDir() + "/" + name; }

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env) {
  RunResult r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  std::vector<std::string> envs;
  // Given variables replace inherited ones of the same name (the C library
  // reads the first definition of a name).
  for (char** e = environ; *e != nullptr; e++) {
    std::string_view inherited(*e);
    // The prefix keeps the '=', so "HOME=/x" yields "HOME=", which a given "HOME=/tmp" matches but
    // "HOMEDIR=..." does not.
    std::string_view name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const auto& g : env) replaced = replaced || g.starts_with(name);
    if (!replaced) envs.emplace_back(inherited);
  }
  for (const auto& e : env) envs.push_back(e);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  auto av = cstrings(argv);
  auto ev = cstrings(envs);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write ends so that readAll sees end of file once the child and its
  // descendants close theirs.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return r;
  }
  // Stderr is read on a second thread so a child that fills one pipe cannot block while the parent
  // waits on the other.
  std::thread errReader([&] { r.err = readAll(err[0]); });
  r.out = readAll(out[0]);
  errReader.join();
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by a signal maps to 128 plus the signal, so SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

DevServer::DevServer(const std::string& store, const std::string& state) {
  int out[2];
  if (pipe(out) != 0) return;
  // Port 0 makes the OS pick free ports, which the server reports on its standard output.
  std::vector<std::string> argv = {Program("vesk-devserver"), "--store", store,   "--state",
                                   state, "--listen", "127.0.0.1:0", "--tls-listen",
                                   "127.0.0.1:0"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  auto av = cstrings(argv);
  int rc = posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return;
  }
  // The read end stays open until Stop, so the server's later writes to standard output still have
  // a reader.
  outFd_ = out[0];
  // Read the first lines, with a time limit.
  std::string buf;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop ends when a "ca: " line has been seen, at end of file or a read error, or at the
  // deadline; the 200 ms poll timeout lets the deadline be checked.
  while (ca_.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{outFd_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c[4096];
    ssize_t n = read(outFd_, c, sizeof c);
    if (n <= 0) break;
    buf.append(c, static_cast<size_t>(n));
    // Each pass rescans all text read so far, so a later matching line overwrites an earlier
    // value.
    std::istringstream lines(buf);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.starts_with("http: ")) http_ = line.substr(6);
      if (line.starts_with("https: ")) https_ = line.substr(7);
      if (line.starts_with("ca: ")) ca_ = line.substr(4);
    }
  }
}

int DevServer::Stop() {
  // The cached status makes repeat calls, including the destructor's, return the same value
  // without signalling again.
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int st = 0;
  waitpid(pid_, &st, 0);
  // The raw waitpid status is kept undecoded, unlike the value Run returns.
  status_ = st;
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
  return st;
}

DevServer::~DevServer() { Stop(); }

Response Fetch(const Request& r) {
  Response resp;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  // Without NOBODY, curl would wait for a body that a HEAD response never sends.
  if (r.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (r.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body->size()));
  }
  curl_slist* hl = nullptr;
  for (const auto& h : r.headers) hl = curl_slist_append(hl, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  if (!r.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.caFile.c_str());
  if (r.pathAsIs) curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r.timeoutMs);
  // "*" bypasses any proxy set in the environment, so loopback requests go straight to the server.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp.body);
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        std::string line(d, s * n);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
          while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
          (*static_cast<std::map<std::string, std::string>*>(u))[name] = value;
        }
        return s * n;
      });
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &resp.headers);
  resp.curlCode = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // Status stays 0 when no response arrived; curlCode then tells why.
  resp.status = static_cast<int>(code);
  curl_easy_getinfo(c, CURLINFO_STARTTRANSFER_TIME, &resp.startTransfer);
  curl_easy_getinfo(c, CURLINFO_TOTAL_TIME, &resp.total);
  curl_slist_free_all(hl);
  curl_easy_cleanup(c);
  return resp;
}

Response PostJSON(const std::string& url, const std::string& body, const std::string& caFile) {
  return Fetch({.method = "POST",
                .url = url,
                .headers = {"Content-Type: application/json", "Accept: application/json"},
                .body = body,
                .caFile = caFile});
}

nlohmann::json Log(const std::string& base) {
  auto r = Get(base + "/_control/log");
  // With exceptions off, body text that is not JSON gives a discarded value instead of throwing.
  return nlohmann::json::parse(r.body, nullptr, false);
}

std::string Bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  // Each step is an xorshift32 round whose top byte becomes one output byte, so equal n and seed
  // always give equal bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace orvane::servicetest
