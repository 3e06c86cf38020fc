/*
 * Turns the command line's input arguments into what an analysis needs and finds usage errors
 * before audio is read. The functions share no state and print nothing: errors go back as text,
 * through a reference, a struct field or an optional. A name of "-" stands for standard input
 * throughout, which the last two checks guard, as it can be read only once and should not be a
 * keyboard.
 */
#include "host/cli/input_list.h"

#include "host/files/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace tessic::cli {

bool read_name_list(const std::string& list, std::vector<std::string>& names, std::string& error) {
  FILE* in = stdin;
  if (list != "-") {
    // By name only a regular file, opened without blocking; a pipe comes as -.
    try {
      files::unique_fd fd = files::open_regular_for_reading(list);
      in = ::fdopen(fd.get(), "rb");
      // The stream now owns the descriptor, so fclose below is its one close; had fdopen failed,
      // fd would still own it.
      if (in) fd.release();
    } catch (const files::file_error& e) {
      error = list + ": cannot read the list of files: " + e.what() +
              (std::string_view(e.what()).starts_with("not a regular") ? " (give a pipe as -)" : "");
      return false;
    }
    if (!in) {
      error = list + ": cannot read the list of files: " + std::strerror(errno);
      return false;
    }
  }
  std::string line;
  bool ok = true;
  std::size_t number = 1;
  // At the end of input a non-empty line gets one more round, so "a\nb" yields both a and b
  // without a final newline; the break on EOF below then ends the loop.
  for (int c; (c = std::fgetc(in)) != EOF || !line.empty();) {
    if (c != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A list saved by an editor that marks UTF-8 with a byte-order mark:
    // the mark is no part of the first name.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    // No file name holds a NUL byte; opened as it stands, the name would be
    // cut there and name another file (a list from find -print0, say).
    if (line.find('\0') != std::string::npos) {
      error = (list == "-" ? std::string("standard input") : list) + ": line " + std::to_string(number) +
              " holds a NUL byte, which no file name can (one name a line, ended by a newline)";
      // Leaves by break, not return, so that the stream is still closed; names from earlier lines
      // stay in the caller's vector.
      ok = false;
      break;
    }
    if (!line.empty()) names.push_back(line);
    line.clear();
    // Counts blank lines too, so the number in a message matches the list's own lines.
    ++number;
    if (c == EOF) break;
  }
  // fgetc returns EOF for a read error as well as for the end; only ferror tells them apart.
  if (ok && std::ferror(in)) {
    error = (list == "-" ? std::string("standard input") : list) + ": cannot read the list of files: " +
            std::strerror(errno);
    ok = false;
  }
  if (in != stdin) std::fclose(in);
  return ok;
}

raw_choice resolve_raw_options(const raw_options& o) {
  raw_choice c;
  if (o.format.empty()) {
    if (o.rate || o.channels) c.error = "--rate and --channels describe headerless input: give --raw FORMAT too";
    return c;
  }
  const auto enc = audio::parse_raw_encoding(o.format);
  if (!enc) {
    c.error = "--raw " + o.format + ": unknown format (" + audio::raw_encoding_names() + ")";
    return c;
  }
  // Headerless telephony audio is 8000 Hz unless said otherwise.
  c.format = audio::raw_format{*enc, o.rate > 0 ? o.rate : 8000, o.channels ? o.channels : 1};
  return c;
}

std::string events_beside(const std::string& input) {
  if (input == "-" || input.empty()) return "";
  std::filesystem::path p(input);
  // An input already ending in .events would otherwise be found as its own events file.
  if (p.filename().empty() || p.extension() == ".events") return "";
  p.replace_extension(".events");
  // With an error code, exists does not throw: a path that cannot be examined counts as having no
  // events file.
  std::error_code ec;
  return std::filesystem::exists(p, ec) ? p.string() : std::string();
}

std::optional<std::string> check_inputs(const std::vector<std::string>& names, const std::string& list,
                                        const std::string& events) {
  // Counts uses, not kinds: names "-" and "a.wav" with events "-" make 2, an error.
  const auto stdin_uses = std::count(names.begin(), names.end(), std::string("-")) + (list == "-" ? 1 : 0) +
                          (events == "-" ? 1 : 0);
  if (stdin_uses > 1)
    return "standard input (-) can be read once: as one input, as the list of files or as the events file";
  return std::nullopt;
}

std::optional<std::string> check_terminal_input(const std::vector<std::string>& names, const std::string& list,
                                                const std::string& events) {
  const char* what = nullptr;
  if (list == "-")
    what = "the list of files";
  else if (events == "-")
    what = "the events";
  else if (std::find(names.begin(), names.end(), std::string("-")) != names.end())
    what = "the audio";
  if (!what || ::isatty(STDIN_FILENO) != 1) return std::nullopt;
  return std::string("standard input is a terminal; ") + what + " from - must come through a pipe or a file (< FILE)";
}

}  // namespace tessic::cli
