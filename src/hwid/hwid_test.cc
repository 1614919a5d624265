/*
 * Checks the pure steps with hand-built adapter lists and fixed digests. Then checks that the live
 * identifiers match those steps and stay the same between calls.
 */
#include "hwid/hwid.h"

#include <gtest/gtest.h>

namespace orvane::hwid {
namespace {

using platform::NetAdapter;

// Each int is cut to one char, so the list gives the raw address bytes.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// kB sorts before kA because its text begins "02" and kA's begins "0a".
const std::string kA = bytes({0x0a, 0, 0, 0, 0, 0x01});
const std::string kB = bytes({0x02, 0, 0, 0, 0, 0x09});

TEST(Hwid, LoopbackOnlyMachine) {
  // Both adapters are loopback, so even the non-zero address of lo2 is dropped.
  std::vector<NetAdapter> only = {{"lo", bytes({0, 0, 0, 0, 0, 0}), true},
                                  {"lo2", bytes({1, 2, 3, 4, 5, 6}), true}};
  auto macs = macsOf(only);
  EXPECT_TRUE(macs.empty());
  EXPECT_EQ(macidOf(macs), "");
  // With no addresses, the digest covers the host name alone.
  EXPECT_EQ(hwidOf("gamebox", macs), "DF53D0D2F8D6E866935FAB15B3552D8F27352D29F5FA65CB9E99C6DC2F942658");
  // No host name and no adapters still gives a digest.
  EXPECT_EQ(hwidOf("", {}), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(Hwid, FiltersSortsAndHashesInOrder) {
  std::vector<NetAdapter> adapters = {
      {"eth0", kA, false},
      {"tun0", bytes({0, 0, 0, 0, 0, 0}), false},  // all-zero address: ignored
      {"ppp0", "", false},                           // no address: ignored
      {"wlan0", kB, false},
  };
  auto macs = macsOf(adapters);
  ASSERT_EQ(macs.size(), 2u);
  EXPECT_EQ(macs[0], kB);
  EXPECT_EQ(macs[1], kA);
  EXPECT_EQ(macidOf(macs), "020000000009");
  EXPECT_EQ(hwidOf("gamebox", macs), "79FD1F9D8C060EF0A95D38DBA2933422212F3EB0BB8EB15F662728DA6D23C2E9");

  // Any listing order gives the same identifiers.
  std::vector<NetAdapter> reversed(adapters.rbegin(), adapters.rend());
  // The sort, not the listing order, decides the order the digest sees.
  EXPECT_EQ(macsOf(reversed), macs);
}

TEST(Hwid, SortsByTextAndKeepsDuplicatesAndOtherLengths) {
  // Sorted by the "aa:bb" text, so a short address sorts by its text too.
  std::vector<NetAdapter> adapters = {
      {"a", bytes({0xff, 0x01}), false},
      {"b", bytes({0x0f, 0xee, 0, 0, 0, 0, 0, 1}), false},
      {"c", bytes({0x0f, 0xee, 0, 0, 0, 0, 0, 1}), false},
      {"d", bytes({0xab}), false},
  };
  auto macs = macsOf(adapters);
  ASSERT_EQ(macs.size(), 4u);
  EXPECT_EQ(macText(macs[0]), "0f:ee:00:00:00:00:00:01");
  EXPECT_EQ(macText(macs[1]), "0f:ee:00:00:00:00:00:01");
  EXPECT_EQ(macText(macs[2]), "ab");
  EXPECT_EQ(macText(macs[3]), "ff:01");
  // The first address has eight bytes, so MACID has sixteen digits.
  EXPECT_EQ(macidOf(macs), "0FEE000000000001");
}

TEST(Hwid, ThisMachineIsStable) {
  std::string h = HWID();
  ASSERT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(HWID(), h);
  EXPECT_EQ(MACID(), MACID());
  EXPECT_EQ(allMACs(), allMACs());
  std::string mac = MACID();
  // Each byte gives two digits, so a non-empty MACID has even length.
  EXPECT_TRUE(mac.empty() || mac.size() % 2 == 0);
  EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The public HWID must be exactly the pure step applied to the live host name and addresses.
  EXPECT_EQ(hwidOf(platform::HostName(), allMACs()), h);
}

}  // namespace
}  // namespace orvane::hwid
