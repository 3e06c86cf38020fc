// Every file the host writes goes through here: written whole to a temporary
// file in the same folder, flushed to the disk, and only then given its name,
// so that a full disk, a failed write or a kill leaves the old file or none,
// never a part. A name that exists is taken only when replacing is allowed,
// and never when it is one of the inputs (by device and inode: symbolic and
// hard links to an input are the input).
#pragma once

#include "host/files/regular_file.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessic::files {

struct output_rules {
  bool overwrite = false;        // an existing regular file may be replaced
  std::vector<file_id> inputs;   // files that are never written

  // The files the paths name now (those that exist; "-" is standard input).
  void protect(const std::vector<std::string>& paths);
  void protect(const std::string& path) { protect(std::vector<std::string>{path}); }
  bool is_input(const file_id& id) const;
};

// Why the path may not be written under the rules, or "" when it may. Also
// checked again just before the file takes its name.
std::string refusal(const std::string& path, const output_rules& rules);

class atomic_output {
 public:
  // Creates the temporary file beside path. Throws file_error when the rules
  // refuse the path or the folder cannot take a file. The rules are the
  // caller's and must outlive this object.
  atomic_output(std::string path, const output_rules& rules);
  ~atomic_output();  // removes the temporary file unless committed
  atomic_output(const atomic_output&) = delete;
  atomic_output& operator=(const atomic_output&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Writes all of data at the current offset; throws file_error.
  void write(const void* data, std::size_t size);
  // Flushes the content to the disk and gives the file its name; throws
  // file_error (the name then stays as it was).
  void commit();

 private:
  std::string path_;
  std::string temp_;
  const output_rules& rules_;
  unique_fd fd_;
  bool committed_ = false;
};

// The temporary file's name for a file `name`: "." + name + tail, with name
// cut (at a UTF-8 character) where that would be longer than name_max, the
// longest name the folder takes: every name that fits has a temporary that
// fits.
std::string temporary_name(const std::string& name, const std::string& tail, std::size_t name_max);

// Removes every temporary file of an atomic_output not yet committed, and
// keeps any more from being made until the process ends: for a program
// about to end on a signal. Not for a signal handler (it takes a lock): for
// a thread that waits for the signal.
void remove_temporaries_for_exit();

// Writes a whole text or binary file atomically under the rules.
void write_file(const std::string& path, const std::string& content, const output_rules& rules);

// Names in one folder for many outputs that no other file has: "stem.ext",
// else "stem-2.ext", "stem-3.ext"... skipping names picked already and names
// that exist, unless the rules allow replacing them (never an input's, nor
// anything but a regular file). Each stem's search goes on from where its
// last one stopped, so that many outputs of one stem (per-call folders of
// call.wav) cost a lookup or so each, not one per earlier output.
class name_picker {
 public:
  // The rules are the caller's and must outlive the picker.
  name_picker(std::string folder, const output_rules& rules) : folder_(std::move(folder)), rules_(rules) {}

  // Throws file_error (what() with the path) when a name cannot be looked up.
  std::string pick(const std::string& stem, const std::string& extension);
  // Keeps a name from being picked (another output's, chosen elsewhere).
  void reserve(const std::string& path) { taken_.insert(path); }

 private:
  std::string folder_;
  const output_rules& rules_;
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, unsigned long> next_;  // stem + '/' + extension: the number to try next
};

}  // namespace tessic::files
