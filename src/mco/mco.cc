/*
 * Reads and rewrites three fields of the game's binary video options file, and picks a
 * screen-fitting resolution. Load and Save both find the file through optionPath and use get16 and
 * put16 at the header's fixed offsets. Save reads the whole file first, so every other byte and
 * the length carry over into the rewritten copy. Fit chooses from kResolutions, and FitFile chains
 * Load, a fit rule passed in by the caller and Save, writing only when the rule reports a change.
 */
#include "mco/mco.h"

#include <array>
#include <filesystem>

#include "core/file.h"
#include "core/format.h"
#include "platform/gamepath.h"

namespace orvane::mco {

namespace fs = std::filesystem;

// Save returns this only when reading fails with ErrNotExist; any other read error passes through
// unchanged, so callers test it with Is.
const Error ErrNotInstalled = Error::New("the game is not installed yet");

namespace {

std::string optionPath(const std::string& gameDir) { return platform::GamePath(gameDir, kOptionFile); }

// Little-endian: the byte at `at` is the low half. Each byte goes through unsigned char so a high
// byte is not sign-extended, and the final cast to int16_t makes FF FF read as -1 and 00 80 as
// -32768. The caller must ensure at + 1 is in range; Load checks kMinSize.
int16_t get16(const std::string& b, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(b[at])) |
                              static_cast<uint16_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

// Keeps only the low 16 bits: 70000 (0x11170) is written as 70 11 and reads back as 4464, and -2
// becomes FE FF and reads back as -2.
void put16(std::string& b, size_t at, int64_t v) {
  auto u = static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF);
  b[at] = static_cast<char>(u & 0xFF);
  b[at + 1] = static_cast<char>(u >> 8);
}

struct Resolution {
  int64_t w, h;
};
// Fit replaces its pick only on a strictly larger area, so among entries of equal area the earlier
// one wins, and entry 0 (1024 x 768) is the pick when nothing fits.
constexpr std::array<Resolution, 13> kResolutions = {{{1024, 768},
                                                      {1280, 720},
                                                      {1280, 768},
                                                      {1280, 800},
                                                      {1280, 1024},
                                                      {1360, 768},
                                                      {1440, 900},
                                                      {1600, 900},
                                                      {1680, 1050},
                                                      {1920, 1080},
                                                      {1920, 1200},
                                                      {2560, 1440},
                                                      {3840, 2160}}};

}  // namespace

// Any nonzero byte at kFullscreenAt counts as full screen, so 2 reads as true; Save only ever
// writes 1 or 0.
std::pair<Video, bool> Load(const std::string& gameDir) {
  auto b = ReadFile(optionPath(gameDir));
  if (!b || b->size() < kMinSize) return {Video{}, false};
  return {Video{get16(*b, kWidthAt), get16(*b, kHeightAt), (*b)[kFullscreenAt] != 0}, true};
}

Status Save(const std::string& gameDir, const Video& v) {
  const std::string path = optionPath(gameDir);
  // Save never creates the file: it needs the existing bytes to carry over.
  auto b = ReadFile(path);
  if (!b) {
    if (b.error().Is(ErrNotExist)) return Fail(ErrNotInstalled);
    return Fail(b.error());
  }
  // Checked before any write so put16 cannot index past the end; a short file is left untouched.
  if (b->size() < kMinSize) return Fail(Errorf("mco: %s is too small (%d bytes)", kOptionFile, b->size()));
  std::string out = std::move(*b);
  put16(out, kWidthAt, v.Width);
  put16(out, kHeightAt, v.Height);
  out[kFullscreenAt] = v.Fullscreen ? 1 : 0;
  // The temporary name pattern is built from the file's own name, so the temporary file lands
  // beside it.
  return WriteFileAtomic(path, out, fs::path(path).filename().string() + ".*.tmp", kFilePerms);
}

// Either screen dimension below 1 means unknown, and the size is kept. Example: 2560 x 1440 on
// 1366 x 768 fits 1024 x 768, 1280 x 720 and 1360 x 768, and 1360 x 768 has the largest area
// (1044480). Changed compares against the current size, so 1024 x 768 on a 1000 x 700 screen
// returns false.
std::pair<Video, bool> Fit(const Video& current, int64_t screenWidth, int64_t screenHeight) {
  if (screenWidth < 1 || screenHeight < 1 ||
      (current.Width <= screenWidth && current.Height <= screenHeight)) {
    return {current, false};
  }
  Resolution best = kResolutions[0];
  for (const auto& r : kResolutions) {
    if (r.w <= screenWidth && r.h <= screenHeight && r.w * r.h > best.w * best.h) best = r;
  }
  // Copying current keeps Fullscreen as it was.
  Video out = current;
  out.Width = best.w;
  out.Height = best.h;
  return {out, best.w != current.Width || best.h != current.Height};
}

Result<Fitted> FitFile(const std::string& gameDir, int64_t screenWidth, int64_t screenHeight,
                       const FitFunc& fit) {
  // An unreadable or short file is not an error: FitFile returns an empty Fitted and calls neither
  // fit nor Save.
  auto [before, ok] = Load(gameDir);
  if (!ok) return Fitted{};
  auto [after, changed] = fit(before, screenWidth, screenHeight);
  // When nothing changed, no write happens and the file's bytes stay exactly as they were.
  if (!changed) return Fitted{before, after, false};
  TRY(Save(gameDir, after));
  return Fitted{before, after, true};
}

}  // namespace orvane::mco
