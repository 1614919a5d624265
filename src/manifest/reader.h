// The two readers behind manifest::Parse, before the path and pack rules are
// applied. The direct reader goes once over the text and fills the records as
// it goes, with no document tree; it takes the common shape of a manifest and
// hands every other text (any error, a key that matches a field only without
// regard to letter case or only after unescaping, a repeated field, a byte
// order mark, very deep nesting) to the tree reader, whose rules and error
// texts are the definition.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "manifest/manifest.h"

namespace orvane::manifest::reader {

// The records of data, or nothing when the text is for the tree reader.
// readPast, when set, is told every few MiB of the file list how many bytes
// from the start are read through.
std::optional<Manifest> Direct(std::string_view data, const std::function<void(size_t n)>& readPast = nullptr);

// Parses data into a document tree and decodes it with the lenient rules of
// core/json (exact key first, else the first key in byte order equal without
// regard to case; the last of repeated keys; null leaves a field unchanged).
Result<Manifest> Tree(std::string_view data);

}  // namespace orvane::manifest::reader
