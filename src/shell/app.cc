#include "shell/app.h"

#include <thread>

#include "app/runtime.h"
#include "config/gamedir.h"
#include "core/debuglog.h"
#include "core/format.h"
#include "platform/platform.h"
#include "prefs/prefs.h"
#include "shell/helpers.h"

namespace orvane::shell {

using namespace std::chrono_literals;

std::atomic<int32_t> restartFlag{0};

std::function<std::shared_ptr<accounts::keyStore>()> newKeyStore = [] { return accounts::osKeyring(); };

namespace {

void initDebug() {
  debuglog::Init(!platform::Getenv("ORVANE_DEBUG").empty(), config::ExeDir(), platform::Pid());
}

}  // namespace

// --- Creation and window callbacks.

void refreshConfig(app::App& engine) {
  auto ctx = WithTimeout(Context::Background(), 5s);
  auto keys = engine.RefreshConfig(ctx);
  if (!keys) {
    dbg("client config: keeping compiled values (%v)", keys.error());
  } else if (!keys->empty()) {
    const auto& c = engine.Config;
    dbg("client config: server set %v -> gameServer=%q port=%d store=%q web=%q", *keys, c.GameServer, c.GamePort,
        c.StoreURL, c.WebBase);
  } else {
    dbg("client config: nothing to apply");
  }
}

std::unique_ptr<App> App::NewApp() {
  initDebug();
  config::Environment env = prefs::EffectiveEnvironment();
  config::Config cfg = config::For(env);
  cfg.GameDir = config::ResolveGameDirFor(env);
  dbg("config: env=%q gameDir=%q manifest=%q auth=%q gameServer=%q", env.str(), cfg.GameDir, cfg.ManifestURL,
      cfg.AuthURL, cfg.GameServer);
  std::unique_ptr<App> app(new App());
  app->eng_ = orvane::app::App::New(cfg);
  refreshConfig(*app->eng_);
  app->eng_->OnNote = [](const std::string& note) { dbg("%s", note); };
  app->env_ = env;
  App* self = app.get();
  app->watcher_ = app->eng_->NewWatcher([self](const UpdateState& s) { self->emitProgress(s); },
                                        [self](const BGStatus& s) { self->bgChanged(s); });
  app->eng_->ClientRegistry.SetOnExit(
      [self](const app::RunningClient& c, const std::optional<Error>& err) { self->clientExited(c, err); });
  app->eng_->ClientRegistry.SetOnChange([self] { self->clientsChanged(); });
  // The login check of the accounts view: the engine's sign-in under 30 s;
  // the session is discarded.
  auto check = [self](const std::string& name, const std::string& password) -> std::optional<Error> {
    auto ctx = self->callContext(30s);
    auto sess = self->eng_->Login(ctx, name, password);
    if (!sess) return sess.error();
    return std::nullopt;
  };
  app->accts_ = std::make_unique<accounts::Accounts>(env, newKeyStore(), check);
  app->playOne = [self](const std::string& name) { return self->playSavedAccount(name); };
  return app;
}

App::~App() {
  // The launcher-update checks end with the App, whatever the window's context.
  if (luCtx_) luCtx_->Cancel();
  // Clients that outlive the window report to nobody.
  if (eng_) {
    eng_->ClientRegistry.SetOnExit(nullptr);
    eng_->ClientRegistry.SetOnChange(nullptr);
  }
}

std::optional<WindowContext> App::windowCtx() const {
  std::lock_guard<std::mutex> l(ctxMu_);
  return ctx_;
}

CancelContext App::callContext(std::chrono::milliseconds limit) const {
  auto w = windowCtx();
  return WithTimeout(w ? w->ctx : Context::Background(), limit);
}

void App::Startup(WindowContext ctx) {
  {
    std::lock_guard<std::mutex> l(ctxMu_);
    ctx_ = ctx;
  }
  luTask_ = std::jthread([this] { checkPackagedUpdate(); });
  startBackground(ctx.ctx);
}

void App::startBackground(const Context& ctx) {
  if (secondary_ || !app::BackgroundUpdateEnabled()) {
    dbg("bgupdate: off (secondary=%v)", secondary_);
    return;
  }
  dbg("bgupdate: on");
  bgTask_ = std::jthread([w = watcher_.get(), ctx] { w->Run(ctx); });
  startLauncherChecks(ctx);
}

bool App::BeforeClose() {
  const int running = eng_->ClientRegistry.Count();
  if (running > 0) {
    dbg("close: refused while %d game client(s) run - minimised instead, the heartbeats must keep going", running);
    Minimise();
    return true;
  }
  return false;
}

void App::Shutdown() {
  {
    // The window goes after this; a client that exits later (its thread
    // outlives the window) must find none rather than a freed one.
    std::lock_guard<std::mutex> l(ctxMu_);
    ctx_.reset();
  }
  if (secondary_) return;
  auto ctx = WithTimeout(Context::Background(), 20s);
  if (!app::StopPrewarm(ctx)) dbg("shutdown: the runtime pre-warm did not stop in time");
}

void App::SecondInstance(const std::vector<std::string>& args, const std::string& cwd) {
  (void)args;
  (void)cwd;
  dbg("instance: second start - bringing this window to the front");
  if (auto w = windowCtx()) w->window->Show();
}

// --- Dialogs and events.

bool App::confirm(const std::string& title, const std::string& message, const std::string& button) {
  std::string label;
  if (auto w = windowCtx()) label = w->window->Question(title, message, button);
  const bool ok = !label.empty() && (label == button || label == "Yes");
  dbg("confirm(%q) -> result=%q ok=%v", title, label, ok);
  return ok;
}

void App::info(const std::string& title, const std::string& message) {
  if (auto w = windowCtx()) w->window->Info(title, message);
}

void App::emit(const std::string& name, const nlohmann::json& payload) {
  if (auto w = windowCtx()) w->window->Emit(name, payload);
}

Result<bool> App::MigrateLegacy(const Context& ctx) { return eng_->MigrateLegacy(ctx); }

}  // namespace orvane::shell
