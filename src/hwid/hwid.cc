/*
 * Turns the host name and network adapters into two login identifiers. macsOf keeps the raw bytes
 * of each address that is not loopback, empty or all zero, sorted by colon text. hwidOf hashes the
 * host name and then each address, in that order. macidOf takes the first address. The public
 * calls ask the platform afresh each time.
 */
#include "hwid/hwid.h"

#include <algorithm>

#include "core/sha256.h"

namespace orvane::hwid {

namespace {

std::string hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading each byte as unsigned char keeps b >> 4 and b & 15 within 0 to 15, so 0x0a gives "0a",
  // or "0A" when upper.
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace

std::string macText(std::string_view addr) {
  std::string out;
  for (size_t i = 0; i < addr.size(); i++) {
    if (i > 0) out.push_back(':');
    out += hex(addr.substr(i, 1), false);
  }
  return out;
}

std::vector<std::string> macsOf(const std::vector<platform::NetAdapter>& adapters) {
  // Equal texts mean equal bytes, so duplicates are kept and sit side by side.
  std::vector<std::pair<std::string, std::string>> kept;  // (text, bytes)
  for (const auto& a : adapters) {
    if (a.loopback || a.hardwareAddr.empty()) continue;
    if (std::all_of(a.hardwareAddr.begin(), a.hardwareAddr.end(), [](char c) { return c == 0; })) continue;
    kept.emplace_back(macText(a.hardwareAddr), a.hardwareAddr);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.second));
  return out;
}

std::string hwidOf(std::string_view host, const std::vector<std::string>& macs) {
  Sha256 h;
  h.Update(host);
  for (const auto& m : macs) h.Update(m);
  const Sha256::Digest sum = h.Sum();
  return hex(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()), true);
}

std::string macidOf(const std::vector<std::string>& macs) {
  if (macs.empty()) return "";
  return hex(macs.front(), true);
}

std::vector<std::string> allMACs() { return macsOf(platform::NetAdapters()); }

std::string HWID() { return hwidOf(platform::HostName(), allMACs()); }

std::string MACID() { return macidOf(allMACs()); }

}  // namespace orvane::hwid
