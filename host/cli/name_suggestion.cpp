#include "host/cli/name_suggestion.h"

#include <algorithm>
#include <numeric>

namespace tessic::cli {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Optimal string alignment: three rows of the Levenshtein table, the one
  // before last for a swap of neighbours.
  const std::size_t m = b.size();
  std::vector<std::size_t> before(m + 1), last(m + 1), row(m + 1);
  std::iota(last.begin(), last.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[m];
}

std::optional<std::string> closest_name(std::string_view given, const std::vector<std::string>& candidates) {
  if (given.empty()) return std::nullopt;
  const std::string* best = nullptr;
  std::size_t best_distance = 0;
  bool tie = false;
  for (const auto& c : candidates) {
    const std::size_t d = edit_distance(given, c);
    if (!best || d < best_distance) {
      best = &c;
      best_distance = d;
      tie = false;
    } else if (d == best_distance && c != *best) {
      tie = true;
    }
  }
  // Leading dashes are no part of what a user misspells.
  const std::size_t letters = given.size() - std::min(given.find_first_not_of('-'), given.size());
  const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, letters / 3));
  if (best && !tie && best_distance <= allowed) return *best;
  // An abbreviation of exactly one name.
  const std::string* prefixed = nullptr;
  for (const auto& c : candidates) {
    if (c.size() > given.size() && c.compare(0, given.size(), given) == 0) {
      if (prefixed && *prefixed != c) return std::nullopt;
      prefixed = &c;
    }
  }
  if (prefixed && letters >= 2) return *prefixed;
  return std::nullopt;
}

}  // namespace tessic::cli
