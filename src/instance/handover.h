// The hand-over of a second start: the running launcher holds a lock of its
// own and listens on a local socket beside it; a launcher started while it
// runs sends its arguments and working folder there, as one JSON line
// {"args":[...],"cwd":"..."}, and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvane::instance {

// What a second start hands over.
struct SecondStart {
  std::vector<std::string> args;  // its arguments, argv[0] first
  std::string cwd;                // its working folder
};

// The running launcher's end: the hand-over lock of one id and, once Listen
// has been called, the socket "<id>.sock" beside it (in the session's runtime
// folder, else in "<cache folder>/VeskOrvane", else in /tmp).
class SecondStartListener {
 public:
  // Takes the hand-over lock of id. Gives null when another process holds it
  // (that one listens: HandOver to it); any error means the lock could not be
  // made.
  static Result<std::unique_ptr<SecondStartListener>> Claim(const std::string& id);
  // Stops listening, waits for a second start being handed to onStart, and
  // removes the socket; the lock goes last.
  ~SecondStartListener();
  SecondStartListener(const SecondStartListener&) = delete;

  // Listens on the socket; each second start goes to onStart on the
  // listener's own thread, one at a time (a message that is no JSON object
  // gives empty arguments and folder). When the socket cannot be made, the
  // debug log says so and no second start arrives. Call once.
  void Listen(std::function<void(const SecondStart&)> onStart);

  struct Impl;

 private:
  explicit SecondStartListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sends start to the process that holds the hand-over of id, trying for about
// 5 s while that one may still be starting. Errors read "hand-over: the
// running launcher did not answer".
Status HandOver(const std::string& id, const SecondStart& start);

// This process's working folder; empty when it cannot be had.
std::string WorkingFolder();

}  // namespace orvane::instance
