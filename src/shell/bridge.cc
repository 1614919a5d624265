/*
 * Builds the table of bound operations that Dispatch searches by name. Each entry holds the
 * member's argument count and a wrapper, made by op, that converts each JSON argument with
 * argument, calls the App member and turns its result into JSON with resultJSON. The table is
 * built once on first use and keeps the order written, which OperationNames reproduces. Dispatch
 * checks the name, that the arguments form a list and their count before calling, so a wrapper
 * only ever sees a list of the right length.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/format.h"
#include "shell/app.h"

namespace orvane::shell {

namespace {

using Json = nlohmann::json;

// arity is the member's parameter count; Dispatch compares it with the list's length before call,
// so each args.at(i) inside argument is in range.
struct Operation {
  std::string_view name;
  size_t arity;
  std::function<Result<Json>(App&, const Json&)> call;
};

// Chooses the JSON form by type at compile time: the news and running-client types use their own
// ToJSON, and any other container except std::string, which also has begin, end and empty, goes
// through ListJSON. Everything else is built by Json(v).
template <class T>
Json resultJSON(const T& v) {
  if constexpr (std::is_same_v<T, news::Feed>) {
    return news::ToJSON(v);
  } else if constexpr (std::is_same_v<T, news::ServerStatusResult>) {
    return news::ToJSON(v);
  } else if constexpr (std::is_same_v<T, std::vector<RunningClient>>) {
    return app::ToJSON(v);  // an empty array, never null
  } else if constexpr (requires { v.begin(); v.end(); v.empty(); } && !std::is_same_v<T, std::string>) {
    return ListJSON(v);
  } else {
    return Json(v);
  }
}

// Reads argument i as T. Text takes a JSON string, or null as an empty string; bool takes only a
// JSON boolean, with no conversion from numbers; other types go through get, with its exception
// turned into a failure. Messages count from 1, so index 0 is reported as argument 1.
template <class T>
Result<T> argument(const Json& args, size_t i) {
  const Json& v = args.at(i);
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_null()) return std::string();
    if (!v.is_string()) return Fail(Sprintf("argument %d: want text, got %s", i + 1, std::string(v.type_name())));
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return Fail(Sprintf("argument %d: want bool, got %s", i + 1, std::string(v.type_name())));
    return v.get<bool>();
  } else {
    try {
      return v.get<T>();
    } catch (const Json::exception& e) {
      return Fail(Sprintf("argument %d: %s", i + 1, e.what()));
    }
  }
}

// Adapts one member function: converts each argument from JSON and the result
// to JSON.
template <class R, class... A>
Operation op(std::string_view name, R (App::*fn)(A...)) {
  // sizeof...(A) becomes the arity that Dispatch checks against the list's length.
  return Operation{name, sizeof...(A), [fn](App& app, const Json& args) -> Result<Json> {
                     return [&]<size_t... I>(std::index_sequence<I...>) -> Result<Json> {
                       // Every argument is converted before any is checked, so all conversions run
                       // even after one has failed; the fold over check keeps only the first
                       // failure in argument order.
                       std::tuple<Result<std::decay_t<A>>...> got{argument<std::decay_t<A>>(args, I)...};
                       std::optional<Error> bad;
                       auto check = [&](const auto& r) {
                         if (!r && !bad) bad = r.error();
                       };
                       (void)check;
                       (check(std::get<I>(got)), ...);
                       if (bad) return Fail(*bad);
                       // A void member cannot feed resultJSON, so it is called on its own and
                       // answers null.
                       if constexpr (std::is_void_v<R>) {
                         (app.*fn)(std::move(*std::get<I>(got))...);
                         return Json(nullptr);
                       } else {
                         // Each converted value is moved out of its Result into the call, so the
                         // member receives its own value.
                         return resultJSON((app.*fn)(std::move(*std::get<I>(got))...));
                       }
                     }(std::index_sequence_for<A...>{});
                   }};
}

// A function-local static: C++ initialises it once, on the first call, even when calls come from
// several threads. The entries are kept in alphabetical order because OperationNames returns them
// in this order.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      op("AccountCards", &App::AccountCards),
      op("AccountsEnabled", &App::AccountsEnabled),
      op("AddAccount", &App::AddAccount),
      op("BackgroundUpdate", &App::BackgroundUpdate),
      op("CanMaintain", &App::CanMaintain),
      op("Clean", &App::Clean),
      op("ConfirmVerify", &App::ConfirmVerify),
      op("ForgetAccount", &App::ForgetAccount),
      op("GetConfig", &App::GetConfig),
      op("GetDownloadLimit", &App::GetDownloadLimit),
      op("GetEnvironment", &App::GetEnvironment),
      op("GetGraphics", &App::GetGraphics),
      op("GetMultiClient", &App::GetMultiClient),
      op("GetOptionalPacks", &App::GetOptionalPacks),
      op("GetVideo", &App::GetVideo),
      op("InstallRosetta", &App::InstallRosetta),
      op("IsDebug", &App::IsDebug),
      op("IsDevMode", &App::IsDevMode),
      op("Launch", &App::Launch),
      op("LoadAccount", &App::LoadAccount),
      op("LoadCreds", &App::LoadCreds),
      op("Login", &App::Login),
      op("Minimise", &App::Minimise),
      op("News", &App::News),
      op("OpenURL", &App::OpenURL),
      op("PauseUpdate", &App::PauseUpdate),
      op("PendingLauncherUpdate", &App::PendingLauncherUpdate),
      op("PlayAccount", &App::PlayAccount),
      op("PlayAll", &App::PlayAll),
      op("PrepareForPlay", &App::PrepareForPlay),
      op("Quit", &App::Quit),
      op("RestartForEnvironment", &App::RestartForEnvironment),
      op("RestartToUpdate", &App::RestartToUpdate),
      op("ResumeUpdate", &App::ResumeUpdate),
      op("RosettaCommand", &App::RosettaCommand),
      op("RunningClients", &App::RunningClients),
      op("SaveCreds", &App::SaveCreds),
      op("SaveEnvironment", &App::SaveEnvironment),
      op("SaveGraphics", &App::SaveGraphics),
      op("SaveVideo", &App::SaveVideo),
      op("ServerStatus", &App::ServerStatus),
      op("SetDownloadLimit", &App::SetDownloadLimit),
      op("SetEnvironment", &App::SetEnvironment),
      op("SetMultiClient", &App::SetMultiClient),
      op("SetOptionalPack", &App::SetOptionalPack),
      op("TestServerClosed", &App::TestServerClosed),
      op("TestServerOffered", &App::TestServerOffered),
      op("Uninstall", &App::Uninstall),
      op("Update", &App::Update),
      op("Verify", &App::Verify),
  };
  return ops;
}

}  // namespace

std::vector<std::string> OperationNames() {
  std::vector<std::string> names;
  // Copies the names in table order.
  for (const auto& o : operations()) names.emplace_back(o.name);
  return names;
}

Result<Json> Dispatch(App& app, std::string_view name, const Json& args) {
  const auto& ops = operations();
  // A linear search over the fifty entries; a name must match exactly, letter case included.
  auto it = std::find_if(ops.begin(), ops.end(), [&](const Operation& o) { return o.name == name; });
  if (it == ops.end()) return Fail(Sprintf("no bound operation %q", name));
  // Null args stand for no arguments. For example, Dispatch(app, "Quit", null) passes the arity
  // check of 0, while null for Login fails with "want 2 arguments, got 0".
  static const Json kNone = Json::array();
  const Json& list = args.is_null() ? kNone : args;
  if (!list.is_array()) return Fail(Sprintf("%s: arguments must be a list", name));
  // Checked before the wrapper runs, because argument reads with at, which throws on a list that
  // is too short.
  if (list.size() != it->arity) {
    return Fail(Sprintf("%s: want %d arguments, got %d", name, it->arity, list.size()));
  }
  return it->call(app, list);
}

}  // namespace orvane::shell
