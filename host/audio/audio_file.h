// Audio files for the command-line host, through libsndfile: any file it reads
// (WAV with PCM, A-law or mu-law, FLAC, AIFF, ...) comes back as the mono 8 kHz
// 16-bit stream the tool takes; levelled output goes out as 8 kHz 16-bit WAV.
#pragma once

#include "host/files/output_file.h"

#include <sndfile.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessic::audio {

inline constexpr int kLineRate = 8000;
// Inputs below this rate are refused: they hold no telephone band, and
// resampled to kLineRate a few bytes of header would ask for gigabytes.
inline constexpr int kLowestRate = 1000;

// A file that cannot be read or written; what() says why (without the path).
class audio_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct source_info {
  int sample_rate = 0;
  int channels = 0;
  int64_t frames = 0;  // in the file, at its own rate
  std::string format;  // such as "WAV A-law"
};

struct line_audio {
  std::vector<int16_t> samples;  // mono, 8000 Hz
  source_info source;
  // The data ended before the header said (a file cut short, or a header
  // without its data); samples hold what was there.
  bool truncated = false;
  int64_t frames_read = 0;  // at the file's own rate
  // NaN or infinite samples of a float file, taken as 0 (counted per channel).
  std::size_t non_finite_samples = 0;
  // What the reader found and worked around (a header in a file named as
  // headerless, say), for the user to hear of.
  std::vector<std::string> warnings;
};

// Reads a whole file by its header (audio_reader, read_line_rate). Only a regular file is opened: a FIFO, device or socket
// is refused by name before anything blocks on it. Every sample format comes
// out on the same 16-bit scale (full scale 32768): 16-bit PCM and G.711
// exactly as stored, wider integers and floats rounded to the nearest.
// Channels are averaged; another rate than 8000 Hz goes through libsoxr.
line_audio read_line_audio(const std::string& path);
// The same from a regular file already open (read from its start; fd stays
// the caller's).
line_audio read_line_audio(int fd);

// sf_open_fd on a duplicate of fd that libsndfile owns (closes): on a file it
// cannot open, libsndfile closes the descriptor even when told not to, and
// closing it again here could close another thread's file that took its
// number. fd stays the caller's. Null when it fails, with libsndfile's reason
// in why.
SNDFILE* open_sndfile_on(int fd, int mode, SF_INFO& info, std::string& why);
// sf_open_virtual, with the reason of a failure in why.
SNDFILE* open_sndfile_virtual(SF_VIRTUAL_IO& io, int mode, SF_INFO& info, void* user, std::string& why);

// Whether the whole file in memory (standard input, read to its end) is a
// RIFF/WAVE or AIFF file whose sample chunk states more bytes than there
// are: a file cut short, which libsndfile reads as a shorter one. The same
// check read_line_audio makes on a file by name.
bool sample_chunk_cut_short(std::span<const unsigned char> file);
// The same on a regular file open (its size by fstat, read by pread).
bool sample_chunk_cut_short(int fd);
// A WAV's "data" chunk stating 0 bytes or an AIFF's "SSND" chunk stating
// none but its offset and block size, which libsndfile reads as no samples,
// with bytes after it: how many, and the chunk size that states them (size,
// as stored, at offset size_at). bytes 0 for any other file (and beyond 4 GB).
struct unfinished_header {
  uint64_t bytes = 0;
  uint64_t size_at = 0;
  std::array<unsigned char, 4> size{};
};
// In memory and on a file open.
unfinished_header bytes_after_empty_sample_chunk(std::span<const unsigned char> file);
unfinished_header bytes_after_empty_sample_chunk(int fd);

enum class encoding { wav_pcm16, wav_alaw, wav_ulaw, wav_float, flac, aiff_pcm16 };

// Writes interleaved 16-bit frames as a new file that takes the name only
// when complete (see files::atomic_output): a failed write leaves what was
// there before. Throws audio_error. Without rules, an existing file is
// replaced.
void write_audio(const std::string& path, std::span<const int16_t> interleaved, int sample_rate, int channels,
                 encoding enc, const files::output_rules& rules);
void write_audio(const std::string& path, std::span<const int16_t> interleaved, int sample_rate, int channels,
                 encoding enc);
// The levelled copy: mono 8 kHz 16-bit PCM WAV.
inline void write_line_wav(const std::string& path, std::span<const int16_t> samples,
                           const files::output_rules& rules) {
  write_audio(path, samples, kLineRate, 1, encoding::wav_pcm16, rules);
}
inline void write_line_wav(const std::string& path, std::span<const int16_t> samples) {
  write_audio(path, samples, kLineRate, 1, encoding::wav_pcm16);
}

}  // namespace tessic::audio
