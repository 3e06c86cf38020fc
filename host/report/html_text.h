// Text for an HTML page that must also parse as XML: every string a page
// shows (file names, caller-ID names and numbers from the line) goes through
// html_text, so markup characters are entities, control characters and
// noncharacters show as visible escapes, and broken UTF-8 becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tessic::report {

// For element content and for attribute values in double or single quotes.
// & < > " ' become entities; C0 controls, DEL and C1 controls (U+0080 to
// U+009F) become "\xNN", as the timeline writes them; noncharacters become
// "\u{XXXX}"; an invalid UTF-8 sequence becomes U+FFFD.
std::string html_text(std::string_view utf8);

// A relative link to a file in the same folder: every byte but letters,
// digits and "-._~" percent-encoded, so that a name holding '#', '?', '%' or
// ':' (read as a fragment, a query, an escape or a scheme) still names the
// file. Safe in an attribute as it stands.
std::string file_href(std::string_view file_name);

// A number with a fixed count of decimals, '.' as the separator whatever the
// locale; negative zero is written as 0.
std::string fixed(double value, int decimals);

// Seconds as a time-axis label: "12.5" below two minutes, "m:ss" or
// "h:mm:ss" beyond.
std::string clock_text(double seconds, int decimals);

// Code points of UTF-8 text (for label widths); a broken byte counts as one.
std::size_t text_length(std::string_view utf8);

}  // namespace tessic::report
