#include "selfupdate/signature.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::selfupdate {
namespace {

TEST(SignatureTest, StatementBindsChannelAndLowerCaseHash) {
  EXPECT_EQ(Statement("linux-amd64", "ABCdef"),
            "vesk-orvane launcher release\nchannel linux-amd64\nsha256 abcdef\n");
  EXPECT_EQ(Statement("linux-amd64", "ABC"), Statement("linux-amd64", "abc"));
  EXPECT_NE(Statement("linux-amd64", "abc"), Statement("linux-appimage", "abc"));
}

TEST(SignatureTest, SignAndVerify) {
  auto kp = GenerateKey();
  ASSERT_TRUE(kp) << kp.error().message();
  EXPECT_EQ(kp->publicHex.size(), 64u);
  EXPECT_NE(kp->privatePEM.find("BEGIN PRIVATE KEY"), std::string::npos);
  auto pub = PublicKeyOf(kp->privatePEM);
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, kp->publicHex);

  const std::string msg = Statement("linux-amd64", std::string(64, 'a'));
  auto sig = Sign(kp->privatePEM, msg);
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_EQ(sig->size(), 128u);
  EXPECT_TRUE(Verify(kp->publicHex, msg, *sig));

  auto other = GenerateKey();
  ASSERT_TRUE(other);
  std::string flipped = *sig;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string key, msg, sig, want;
  };
  const Case cases[] = {
      {"other statement", kp->publicHex, Statement("linux-amd64", std::string(64, 'b')), *sig,
       "selfupdate: signature does not verify"},
      {"other channel", kp->publicHex, Statement("dev", std::string(64, 'a')), *sig,
       "selfupdate: signature does not verify"},
      {"other key", other->publicHex, msg, *sig, "selfupdate: signature does not verify"},
      {"changed signature", kp->publicHex, msg, flipped, "selfupdate: signature does not verify"},
      {"short signature", kp->publicHex, msg, sig->substr(2),
       "selfupdate: signature is not valid hexadecimal"},
      {"not hex", kp->publicHex, msg, std::string(128, 'z'),
       "selfupdate: signature is not valid hexadecimal"},
      {"empty signature", kp->publicHex, msg, "", "selfupdate: signature is not valid hexadecimal"},
      {"bad key", "1234", msg, *sig, "selfupdate: release key is not valid"},
      {"key not hex", std::string(64, 'x'), msg, *sig, "selfupdate: release key is not valid"},
  };
  for (const auto& c : cases) {
    auto st = Verify(c.key, c.msg, c.sig);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
  }
  // Hexadecimal in capitals is the same key and signature.
  std::string upperKey = kp->publicHex, upperSig = *sig;
  for (auto& ch : upperKey) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (auto& ch : upperSig) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(Verify(upperKey, msg, upperSig));
}

TEST(SignatureTest, RefusesWhatIsNoPrivateKey) {
  for (const std::string pem :
       {"", "not a key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}) {
    auto sig = Sign(pem, "x");
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().message(), "selfupdate: not an Ed25519 private key (PEM)");
    EXPECT_FALSE(PublicKeyOf(pem));
  }
}

}  // namespace
}  // namespace orvane::selfupdate
