/*
 * Lists the machine's network links with their hardware addresses, and gives the host name and a
 * socket's receive-buffer setting through thin wrappers over the system calls. NetAdapters keeps
 * only the link-level (AF_PACKET) entries of the interface list, so each link yields one adapter.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/netinfo.h"

namespace orvane::platform {

std::vector<NetAdapter> NetAdapters() {
  std::vector<NetAdapter> out;
  struct ifaddrs* list = nullptr;
  // A failing interface query gives an empty list, not an error.
  if (getifaddrs(&list) != 0) return out;
  // Every link appears once with an AF_PACKET address, whatever its state.
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
    NetAdapter n;
    n.name = a->ifa_name != nullptr ? a->ifa_name : "";
    size_t len = ll->sll_halen;
    // sll_halen is clamped to the size of the sll_addr field, so the copy never reads past it.
    if (len > sizeof ll->sll_addr) len = sizeof ll->sll_addr;
    n.hardwareAddr.assign(reinterpret_cast<const char*>(ll->sll_addr), len);
    n.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(n));
  }
  freeifaddrs(list);
  return out;
}

std::string HostName() {
  char buf[256 + 1] = {};
  // One byte is held back from gethostname and the buffer starts zeroed, so the result stays
  // terminated even when a long name is cut off without a terminator.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

bool SetReceiveBuffer(int fd, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

}  // namespace orvane::platform
