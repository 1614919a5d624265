// Machine identifiers sent with every login: HWID, a SHA-256 over the host
// name and every hardware address, and MACID, the first hardware address in
// hexadecimal. Computed afresh on each call; nothing is stored; nothing fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/netinfo.h"

namespace orvane::hwid {

// The hardware addresses of the machine's adapters, sorted by their
// "0a:1b:..." text: loopback adapters and empty or all-zero addresses left out.
std::vector<std::string> allMACs();
// 64 upper-case hex digits; never empty.
std::string HWID();
// Upper-case hex of the first address of allMACs, or empty.
std::string MACID();

// The pure steps behind them.
std::vector<std::string> macsOf(const std::vector<platform::NetAdapter>& adapters);
std::string hwidOf(std::string_view host, const std::vector<std::string>& macs);
std::string macidOf(const std::vector<std::string>& macs);
// "0a:1b:2c": each byte as two lower-case hex digits, joined by ":".
std::string macText(std::string_view addr);

}  // namespace orvane::hwid
