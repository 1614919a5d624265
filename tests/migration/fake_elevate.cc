// A stand-in for pkexec in the folder-permission tests, installed set-user-ID
// root by the test in its own temporary folder. It appends its arguments to
// "<its own path>.calls", then by its own file name:
//   "...-accept": becomes root entirely and runs its arguments (the program
//                 and its arguments), so the exit code is the program's;
//   "...-decline": exits with 126, as pkexec does when the prompt is dismissed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 127;
  self[n] = '\0';
  {
    std::ofstream calls(std::string(self) + ".calls", std::ios::app);
    for (int i = 1; i < argc; i++) calls << (i > 1 ? " " : "") << argv[i];
    calls << "\n";
  }
  const std::string name(self);
  if (name.ends_with("-decline")) return 126;
  if (!name.ends_with("-accept") || argc < 2) return 127;
  if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
    std::perror("fake-elevate: setresuid");
    return 127;
  }
  ::execv(argv[1], argv + 1);
  std::perror("fake-elevate: exec");
  return 127;
}
