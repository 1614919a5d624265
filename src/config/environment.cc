/*
 * Answers questions about an Environment value, each normalising first so that unknown text
 * behaves as production.
 */
#include "config/environment.h"

namespace orvane::config {

bool Environment::Valid() const { return value_ == "production" || value_ == "staging" || value_ == "dev"; }

// Any invalid value, including "Production", becomes kProduction.
Environment Environment::Normalize() const { return Valid() ? *this : kProduction; }

std::string Environment::folderSuffix() const {
  const Environment n = Normalize();
  if (n == kStaging) return " (Test)";
  if (n == kDev) return " (Dev)";
  return "";
}

std::string Environment::DisplayName() const {
  const Environment n = Normalize();
  if (n == kStaging) return "Test server";
  if (n == kDev) return "Dev server";
  return "Live server";
}

}  // namespace orvane::config
