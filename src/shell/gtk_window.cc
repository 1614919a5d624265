/*
 * Hosts the launcher's page in a GTK window with a WebKit view that can only load pages served
 * from the embedded "orvane" scheme. The page talks to the host through the "orvane" script
 * message handler. Each "call" message runs Dispatch on a pool of worker threads, and the answer
 * goes back to the page on the main loop through settle, while Emit pushes events to the page the
 * same way. Impl's Window methods may be called from any thread, but they do their GTK work on the
 * main loop through onMain or onMainWait. Run builds the window, runs gtk_main, and then drains
 * the workers before it calls app.Shutdown.
 */
#include "shell/gtk_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>

#include "core/debuglog.h"
#include "core/format.h"
#include "instance/handover.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/call_workers.h"
#include "shell/helpers.h"

namespace orvane::shell {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The custom URI scheme that serveAsset answers. kOrigin is the only prefix decidePolicy lets the
// view navigate to.
constexpr const char* kScheme = "orvane";
constexpr const char* kOrigin = "orvane://app/";
// Captured when this file's statics are initialised, so the first-paint line gives the time since
// roughly the start of the process.
const auto kProcessStart = std::chrono::steady_clock::now();

// Runs fn on the GTK main loop: at once when called there, else queued.
void onMain(std::function<void()> fn) {
  // The function is moved to the heap because the main loop may run it later. The destroy notify
  // passed below deletes it once the source is removed.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// True on the thread that owns the default main context. onMainWait uses this to run directly
// instead of waiting on itself.
bool onMainThread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs fn on the main loop and waits for its answer (directly when already
// there).
template <class T>
T onMainWait(std::function<T()> fn) {
  // Queuing from the main thread and then blocking on the future would never finish, because the
  // queued call needs the very loop that is waiting.
  if (onMainThread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  onMain([fn = std::move(fn), done] { done->set_value(fn()); });
  return answer.get();
}

// The most page calls that run at once: enough for the longest ones the page
// may start together (an update or verify run, a play of every account, a
// sign-in, a dialog waiting for the player) with room for its short calls.
constexpr size_t kCallWorkers = 8;

}  // namespace

// Implements Window for App. Fields other than the thread-safe entry points are touched only on
// the main loop, and window and view are reset to null by the destroy handler, so later tasks can
// see the window has closed.
struct GtkHost::Impl : Window {
  std::vector<std::string> args;
  App* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Cancelled right after gtk_main returns, before the worker calls are drained. App receives its
  // context in Startup.
  CancelContext life{Context::Background()};
  // The page's calls; each finished one wakes the main loop, which drains
  // them at shutdown.
  CallWorkers calls{kCallWorkers, [] { g_main_context_wakeup(nullptr); }};
  std::unique_ptr<instance::SecondStartListener> secondStarts;
  bool painted = false;

  // --- Window (any thread).
  void Emit(const std::string& name, const Json& payload) override {
    // The payload is dumped with the replace error handler, so invalid UTF-8 becomes replacement
    // characters instead of throwing. The guard makes the script do nothing until the page's
    // runtime has defined __orvaneHost.
    std::string script = "window.__orvaneHost&&window.__orvaneHost.emit(" + Json(name).dump() + "," +
                         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    onMain([this, script] { eval(script); });
  }

  std::string Question(const std::string& title, const std::string& message, const std::string& button) override {
    // The lambda captures by reference, which works because onMainWait blocks until it has
    // returned. The result is the button label, "Cancel", or "" when the window is gone or the box
    // ends any other way, for example when it is closed from its frame.
    return onMainWait<std::string>([&]() -> std::string {
      if (!window) return "";  // closed: no box without its window
      GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      gtk_dialog_add_button(GTK_DIALOG(d), button.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_add_button(GTK_DIALOG(d), "Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      gint r = gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      if (r == GTK_RESPONSE_ACCEPT) return button;
      if (r == GTK_RESPONSE_CANCEL) return "Cancel";
      return "";
    });
  }

  void Info(const std::string& title, const std::string& message) override {
    // The bool result is only there to give onMainWait a value type. It still makes the caller
    // wait until the player has dismissed the box.
    onMainWait<bool>([&] {
      if (!window) return false;
      GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                            "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      return true;
    });
  }

  void Minimise() override {
    onMain([this] {
      if (window) gtk_window_iconify(GTK_WINDOW(window));
    });
  }

  void Show() override {
    onMain([this] {
      if (!window) return;
      gtk_window_deiconify(GTK_WINDOW(window));
      gtk_widget_show(window);
      gtk_window_present(GTK_WINDOW(window));
    });
  }

  void Quit() override {
    // Passes the before-close callback like every other way of closing.
    onMain([this] {
      if (window) gtk_window_close(GTK_WINDOW(window));
    });
  }

  std::vector<Screen> Screens() override {
    // Runs on the main loop because GDK display queries belong there. A display with no primary
    // monitor counts its first monitor as primary.
    return onMainWait<std::vector<Screen>>([] {
      std::vector<Screen> out;
      GdkDisplay* disp = gdk_display_get_default();
      if (!disp) return out;
      GdkMonitor* primary = gdk_display_get_primary_monitor(disp);
      for (int i = 0, n = gdk_display_get_n_monitors(disp); i < n; i++) {
        GdkMonitor* m = gdk_display_get_monitor(disp, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        // For example, a 1280x720 geometry at scale factor 2 gives Screen{2560, 1440, 200,
        // primary, 1280, 720}.
        int scale = gdk_monitor_get_scale_factor(m);
        // Physical pixels are the geometry (device-independent) times the
        // monitor's scale factor.
        out.push_back(Screen{g.width * scale, g.height * scale, scale * 100, m == primary || (!primary && i == 0),
                             g.width, g.height});
      }
      return out;
    });
  }

  void OpenURL(const std::string& url) override {
    onMain([this, url] {
      GError* err = nullptr;
      // On failure only a debug line is written, and the GError is freed when one was set.
      if (!gtk_show_uri_on_window(GTK_WINDOW(window), url.c_str(), GDK_CURRENT_TIME, &err)) {
        dbg("launcher: open %q: %s", url, err ? err->message : "failed");
        if (err) g_error_free(err);
      }
    });
  }

  // --- Main loop only.
  void eval(const std::string& script) {
    // The result and any error of the evaluation are not collected. Nothing runs once destroy has
    // cleared view.
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void settle(int64_t id, bool ok, const Json& value) {
    // Sends back the answer for call id: ok tells the page whether value is the result or an error
    // message.
    eval("window.__orvaneHost&&window.__orvaneHost.settle(" + std::to_string(id) + "," + (ok ? "true" : "false") +
         "," + value.dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
  }

  // One message of the page's runtime.
  void message(const std::string& text) {
    // Parsing without exceptions yields a discarded value for bad JSON. That value fails
    // is_object, so malformed messages are dropped silently.
    Json m = Json::parse(text, nullptr, false);
    if (!m.is_object()) return;
    std::string kind = m.value("kind", "");
    if (kind == "call") {
      int64_t id = m.value("id", int64_t{0});
      std::string name = m.value("name", "");
      Json args = m.value("args", Json::array());
      // Calls run on the workers; several may run at once.
      calls.Post([this, id, name = std::move(name), args = std::move(args)] {
        auto r = Dispatch(*app, name, args);
        // On failure the page gets the error's message as the value with ok false.
        Json value = r ? *r : Json(r.error().message());
        bool ok = r.has_value();
        onMain([this, id, ok, value = std::move(value)] { settle(id, ok, value); });
      });
    } else if (kind == "minimise") {
      Minimise();
    } else if (kind == "quit") {
      Quit();
    } else if (kind == "openURL") {
      std::string url = m.value("url", "");
      // Only text that passes webAddress is opened, and it is trimmed of surrounding spaces first.
      if (webAddress(url)) OpenURL(std::string(TrimSpace(url)));
    } else if (kind == "drag") {
      if (!window) return;
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // Starts a window move from the pointer's current position as a button-1 drag, which lets a
      // frameless page drag the window by its own areas.
      gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
    } else if (kind == "painted" && !painted) {
      painted = true;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProcessStart);
      dbg("launcher: first paint after %d ms", static_cast<int64_t>(ms.count()));
    }
  }

  static void serveAsset(WebKitURISchemeRequest* req, gpointer) {
    // A request without a path is routed as the empty path. Routes that do not resolve are
    // answered with a not-found error instead of a response.
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
    const assets::Asset* a = assets::Route(path, assets::kGtkRuntime);
    if (a == nullptr) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
    // Keeps only the part of the MIME type before any ';' (for example "text/html; charset=utf-8"
    // becomes "text/html"), since the parameters are dropped here.
    std::string mime(a->mime.substr(0, a->mime.find(';')));
    // The stream reads the asset's bytes in place without a free function, so the asset data must
    // outlive the response.
    GInputStream* in = g_memory_input_stream_new_from_data(a->data.data(), static_cast<gssize>(a->data.size()), nullptr);
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(in, static_cast<gint64>(a->data.size()));
    webkit_uri_scheme_response_set_content_type(res, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", assets::kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(res, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, res);
    // Both unrefs come after finish_with_response, so they only release this function's own
    // references.
    g_object_unref(res);
    g_object_unref(in);
  }

  // The page may only ever show the embedded origin.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
    // Response decisions return FALSE, which leaves them to WebKit's default handling. Only
    // navigation actions whose URI starts with kOrigin are used, and every other decision is
    // ignored and logged.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && g_str_has_prefix(uri, kOrigin)) {
      webkit_policy_decision_use(decision);
    } else {
      dbg("launcher: navigation to %q refused", uri ? uri : "");
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
};

GtkHost::GtkHost(std::vector<std::string> args) : impl_(std::make_unique<Impl>()) { impl_->args = std::move(args); }

GtkHost::~GtkHost() = default;

Status GtkHost::Run(const WindowOptions& opts, App& app) {
  Impl& h = *impl_;
  h.app = &app;
  // Without a display nothing else is set up, and Run returns the failure.
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open the display");

  // A second start hands its arguments to the running window and ends.
  h.secondStarts = TRY(instance::SecondStartListener::Claim(opts.singleInstanceID));
  if (!h.secondStarts) return instance::HandOver(opts.singleInstanceID, {h.args, instance::WorkingFolder()});
  // Later starts reach App::SecondInstance through this listener, which stays alive until the end
  // of Run.
  h.secondStarts->Listen([&app](const instance::SecondStart& s) { app.SecondInstance(s.args, s.cwd); });

  h.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(h.window);
  gtk_window_set_title(win, opts.title.c_str());
  gtk_window_set_default_size(win, opts.width, opts.height);
  gtk_widget_set_size_request(h.window, opts.minWidth, opts.minHeight);
  gtk_window_set_resizable(win, opts.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(win, opts.frameless ? FALSE : TRUE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (opts.translucent) {
    GdkScreen* screen = gtk_widget_get_screen(h.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(h.window, rgba);
    gtk_widget_set_app_paintable(h.window, TRUE);
  }

  // An ephemeral context keeps no website data on disk. The scheme is marked secure and
  // CORS-enabled so the page's requests to its own origin are treated like requests to a normal
  // secure origin.
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(ctx, kScheme, &Impl::serveAsset, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The handler is only connected here and starts receiving once the handler name is registered
  // below. Every message reaches Impl::message as a string, and a null conversion is passed as "".
  g_signal_connect(ucm, "script-message-received::orvane",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* res, gpointer self) {
                     JSCValue* v = webkit_javascript_result_get_js_value(res);
                     char* s = jsc_value_to_string(v);
                     static_cast<Impl*>(self)->message(s ? s : "");
                     g_free(s);
                   }),
                   &h);
  webkit_user_content_manager_register_script_message_handler(ucm, "orvane");

  h.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(h.view);
  webkit_settings_set_enable_developer_extras(settings, opts.debug);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, opts.debug);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // One small static page: software rendering paints it as fast and keeps the
  // web process at about half the memory of the compositing mode.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Each colour channel from the options is scaled from 0–255 to the 0–1 range that GdkRGBA uses.
  GdkRGBA bg{opts.bgRed / 255.0, opts.bgGreen / 255.0, opts.bgBlue / 255.0, opts.bgAlpha / 255.0};
  webkit_web_view_set_background_color(h.view, &bg);
  g_signal_connect(h.view, "decide-policy", G_CALLBACK(&Impl::decidePolicy), nullptr);
  g_signal_connect(h.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean {
                     return !debuglog::Enabled();  // no "Reload" or "Back" menu for players
                   }),
                   nullptr);

  gtk_container_add(GTK_CONTAINER(h.window), GTK_WIDGET(h.view));
  // Returning TRUE stops the close, so BeforeClose decides whether any close, including Quit's,
  // goes ahead.
  g_signal_connect(h.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<Impl*>(self)->app->BeforeClose() ? TRUE : FALSE;
                   }),
                   &h);
  g_signal_connect(h.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     // Clearing window and view makes later dialogs, Emit scripts and window calls
                     // do nothing, and leaving gtk_main starts the shutdown below.
                     impl->window = nullptr;
                     impl->view = nullptr;
                     gtk_main_quit();
                   }),
                   &h);

  webkit_web_view_load_uri(h.view, (std::string(kOrigin) + "index.html").c_str());
  gtk_widget_show_all(h.window);
  // Startup runs after the page has begun loading and the window is shown. Events that App emits
  // before the runtime exists are dropped by the script's guard.
  app.Startup(WindowContext{&h, h.life.ctx()});

  gtk_main();

  // Cancelling first tells the work still running that the window is gone, before the drain waits
  // for it.
  h.life.Cancel();
  // The calls still running finish; those that wait for the main loop are
  // served here. Then their threads go, and nothing reaches the App after Run.
  h.calls.Close();
  while (h.calls.Busy()) g_main_context_iteration(nullptr, TRUE);
  // Shutdown only comes after Join, so no worker thread can reach the App during or after it.
  h.calls.Join();
  app.Shutdown();
  h.secondStarts.reset();
  return {};
}

}  // namespace orvane::shell
