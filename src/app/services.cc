// The environment's services that the engine reads over its API client: the
// client configuration, the news feed and the server status.
#include "app/engine.h"
#include "remotecfg/remotecfg.h"

namespace orvane::app {

Result<std::vector<std::string>> App::RefreshConfig(const Context& ctx) {
  remotecfg::Settings s = TRY(remotecfg::Fetch(ctx, *APIClient, Config.ClientConfigURL));
  return remotecfg::Apply(Config, s);
}

Result<news::Feed> App::News(const Context& ctx) {
  news::Feed f = TRY(news::Fetch(ctx, APIClient.get(), Config.NewsURL));
  f.ResolveLinks(Config.WebBase);
  return f;
}

Result<news::ServerStatus> App::ServerStatus(const Context& ctx) {
  return news::FetchStatus(ctx, *APIClient, Config.StatusURL);
}

}  // namespace orvane::app
