// Quoting texts the way Go's strconv.Quote does, and lists as Go's %v prints
// them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A double-quoted string with Go's escapes (strconv.Quote): \a \b \f \n \r \t \v
// \\ \" for those bytes, \xHH for other control and invalid UTF-8 bytes, \uHHHH
// or \UHHHHHHHH for non-printable runes; printable UTF-8 stays as it is.
std::string Quote(std::string_view s);
// Quote(s) appended to out (Sprintf's %q).
void appendQuoted(std::string& out, std::string_view s);

// A list as Go's %v prints it: items separated by blanks inside brackets.
std::string FormatList(const std::vector<std::string>& items);

// s escaped for a form-encoded query (Go's url.QueryEscape): letters, digits
// and "-_.~" stay, a blank becomes "+", every other byte "%HH".
std::string QueryEscape(std::string_view s);

}  // namespace orvane
