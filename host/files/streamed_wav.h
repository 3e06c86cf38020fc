// An 8 kHz 16-bit mono WAV written as its samples come: into a temporary
// file beside its name (atomic_output), its header completed and the file
// flushed and named only at commit(). A failed write, a full disk or a stop
// leaves no part under the name; the bytes are those of a WAV written whole.
#pragma once

#include "host/files/output_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessic::files {

class streamed_wav {
 public:
  // Throws file_error when the rules refuse the name or the folder cannot
  // take the temporary file. The rules are the caller's and must outlive
  // this object (they are checked again at commit()).
  streamed_wav(const std::string& path, const output_rules& rules);

  // Appends samples; throws file_error (nothing is named then).
  void write(std::span<const int16_t> samples);
  // Completes the header and gives the file its name; throws file_error.
  void commit();

  const std::string& path() const { return out_.path(); }
  std::size_t samples() const { return samples_; }

 private:
  void write_header();

  atomic_output out_;
  std::size_t samples_ = 0;
  std::vector<unsigned char> bytes_;
};

}  // namespace tessic::files
