// What the shell needs of the window that shows the page: events to the page,
// the two native dialogs, window effects, the screens and the browser. The
// shell App talks only to this interface; the WebKitGTK window and the browser
// harness implement it (later WebView2 on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::shell {

struct Screen {
  int Width = 0, Height = 0;  // physical pixels
  int Scale = 100;            // display scale in percent
  bool Primary = false;
  int DIPWidth = 0, DIPHeight = 0;  // device-independent units
};

// A screen described as "WIDTHxHEIGHT" or "WIDTHxHEIGHT@SCALE" (physical
// pixels, scale in percent, 100 when not given), primary; nothing when the
// text is not such a description. The browser harness takes its screen from
// ORVANE_HARNESS_SCREEN so that tests can choose one.
std::optional<Screen> ParseScreen(std::string_view text);

class Window {
 public:
  virtual ~Window() = default;
  // Sends an event with one payload to every handler the page subscribed
  // under name. Safe from any thread; never blocks on the page.
  virtual void Emit(const std::string& name, const nlohmann::json& payload) = 0;
  // A question box with the buttons button and "Cancel" ("Cancel" the default
  // and the cancel button). Blocks the calling thread (never the window's own)
  // until the player answers; gives the chosen label, "" when the box was
  // closed or could not open.
  virtual std::string Question(const std::string& title, const std::string& message,
                               const std::string& button) = 0;
  // An information box with the platform's single acknowledgement button;
  // blocks like Question.
  virtual void Info(const std::string& title, const std::string& message) = 0;
  virtual void Minimise() = 0;
  // Unminimises, shows and raises the window.
  virtual void Show() = 0;
  // Asks the window to close; the before-close callback may refuse.
  virtual void Quit() = 0;
  virtual std::vector<Screen> Screens() = 0;
  // Opens an address in the user's default browser (the caller has checked it).
  virtual void OpenURL(const std::string& url) = 0;
};

}  // namespace orvane::shell
