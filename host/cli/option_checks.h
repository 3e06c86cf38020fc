// Checks of option values that CLI11's own validators let through or word
// poorly: empty names, missing files, NaN and infinities (which pass any
// range check), and counts below 1.
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace tessic::cli {

// An empty value ("--out-dir ''") is an error, never a silent default.
inline CLI::Validator non_empty(const std::string& what) {
  return CLI::Validator([what](std::string& v) { return v.empty() ? "must be " + what + ", not empty" : std::string(); },
                        "", "non-empty");
}

// A file that must be there when the command starts ("-", standard input,
// always is): a missing one is a usage error before any work, not a
// warning after it. What else can be wrong with it is found on reading.
inline CLI::Validator existing_or_stdin() {
  return CLI::Validator(
      [](std::string& v) {
        struct stat st {};
        if (v == "-" || ::stat(v.c_str(), &st) == 0 || errno != ENOENT) return std::string();
        return v + ": no such file";
      },
      "", "existing");
}

// A number that is neither NaN nor infinite (checked before any range).
inline CLI::Validator finite_number() {
  return CLI::Validator(
      [](std::string& v) {
        char* end = nullptr;
        const double x = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end != '\0') return std::string("must be a number");
        return std::isfinite(x) ? std::string() : std::string("must be a finite number, not ") + v;
      },
      "", "finite");
}

// A whole number of at least 1 that fits an unsigned int.
inline CLI::Validator at_least_one() {
  return CLI::Validator(
      [](std::string& v) {
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
          return std::string("must be a whole number of at least 1");
        errno = 0;
        const unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
        if (n < 1) return std::string("must be at least 1");
        if (errno == ERANGE || n > 0xFFFFFFFFull) return std::string("must be at most 4294967295");
        return std::string();
      },
      "", "at least 1");
}

}  // namespace tessic::cli
