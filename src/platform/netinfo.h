// The machine's network adapters and host name, as the login's machine
// identifiers need them. Both are read afresh on every call and give the same
// answer on every run on an unchanged machine.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform {

struct NetAdapter {
  std::string name;
  std::string hardwareAddr;  // raw bytes as the system reports them; may be empty
  bool loopback = false;
};

// Every network adapter, up or down, physical or virtual, in the system's
// order. Empty when the system cannot list them.
std::vector<NetAdapter> NetAdapters();

// The host name as the system reports it; empty when it cannot be read.
std::string HostName();

// Asks for a receive buffer of about bytes on the socket fd (a download that
// is held to a limit keeps the kernel from reading far ahead of it); false
// when the system refused.
bool SetReceiveBuffer(int fd, int bytes);

}  // namespace orvane::platform
