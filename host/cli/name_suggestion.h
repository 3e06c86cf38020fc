// "Did you mean ...?" for a mistyped command or option name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessic::cli {

// Edits (insert, delete, replace, swap two neighbours) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The name among candidates that given most likely meant: the nearest one by
// edits when it is near enough (one edit for short names, up to a third of
// the name's length, at most 3), else the one candidate that given begins;
// nullopt when none is, or when two are equally near.
std::optional<std::string> closest_name(std::string_view given, const std::vector<std::string>& candidates);

}  // namespace tessic::cli
