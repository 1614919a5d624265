// The login service's answer (a status-200 body): a session always has a
// token, and every refusal has a sentence for the player.
#include "auth/auth.h"
#include "fuzz/check.h"

namespace orvane::fuzz {

void CheckLoginAnswer(Bytes data) {
  auto s = auth::decodeResponse(Text(data));
  if (s) {
    if (s->Token.empty()) Broken("login_answer", "a session without a token");
    return;
  }
  if (auth::Message(s.error()).empty()) Broken("login_answer", "a refusal without a sentence for the player");
}

}  // namespace orvane::fuzz
