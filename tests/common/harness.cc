/*
 * Sends HTTP requests for the integration suites through libcurl and makes deterministic test
 * bytes. Fetch sets up one easy handle from a Request and collects the body and lower-cased
 * headers into a Response through two callbacks. It then records the status and timings. Get,
 * PostJSON and Log are thin layers over Fetch, and a static object sets up libcurl's global state
 * before any Fetch runs.
 */
#include "tests/common/harness.h"

#include <curl/curl.h>

#include <cctype>

namespace orvane::servicetest {
namespace {

// Its constructor runs during static initialisation, so curl_global_init has already run when the
// first test calls Fetch.
struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
CurlInit curlInit;

}  // namespace

Response Fetch(const Request& r) {
  Response resp;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  // CURLOPT_CUSTOMREQUEST only changes the method word; without NOBODY, curl would still wait for
  // a body after a HEAD response.
  if (r.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (r.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body->data());
    // The explicit size sends the whole body even when it holds NUL bytes, as Bytes output can.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body->size()));
  }
  curl_slist* hl = nullptr;
  for (const auto& h : r.headers) hl = curl_slist_append(hl, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  if (!r.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.caFile.c_str());
  if (r.pathAsIs) curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r.timeoutMs);
  // The wildcard bypasses any proxy named in the environment, so requests to the local test
  // servers go straight to them.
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
        // Lines without a colon are skipped, such as the status line and the blank line that ends
        // the headers; a repeated header name keeps only its last value.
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
  // Stays 0 when no response arrived, for instance after a connect failure or a timeout.
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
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
  // Parses without throwing: a body that is not JSON gives a discarded value instead of an
  // exception.
  return nlohmann::json::parse(r.body, nullptr, false);
}

std::string Bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  // Each byte is the top eight bits of the state after three shift-and-xor steps. The same seed
  // always gives the same bytes, and a shorter output is a prefix of a longer one.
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
