#include "host/audio/raw_audio.h"

#include "host/files/regular_file.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessic::audio {
namespace {

struct named_encoding {
  std::string_view name;
  raw_encoding encoding;
};

constexpr std::array<named_encoding, 11> kEncodingNames{{{"s16le", raw_encoding::s16le},
                                                         {"s16be", raw_encoding::s16be},
                                                         {"u8", raw_encoding::u8},
                                                         {"s8", raw_encoding::s8},
                                                         {"ulaw", raw_encoding::ulaw},
                                                         {"alaw", raw_encoding::alaw},
                                                         {"f32le", raw_encoding::f32le},
                                                         {"slin", raw_encoding::s16le},
                                                         {"mulaw", raw_encoding::ulaw},
                                                         {"pcmu", raw_encoding::ulaw},
                                                         {"pcma", raw_encoding::alaw}}};

int sndfile_raw_format(raw_encoding e) {
  switch (e) {
    case raw_encoding::s16le: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    case raw_encoding::s16be: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
    case raw_encoding::u8: return SF_FORMAT_RAW | SF_FORMAT_PCM_U8;
    case raw_encoding::s8: return SF_FORMAT_RAW | SF_FORMAT_PCM_S8;
    case raw_encoding::ulaw: return SF_FORMAT_RAW | SF_FORMAT_ULAW;
    case raw_encoding::alaw: return SF_FORMAT_RAW | SF_FORMAT_ALAW;
    case raw_encoding::f32le: return SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
  }
  return 0;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct sndfile_closer {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using sndfile_ptr = std::unique_ptr<SNDFILE, sndfile_closer>;

// Standard input held in memory, served to libsndfile as a seekable file.
struct memory_file {
  std::vector<unsigned char> bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<memory_file*>(user)->bytes.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<memory_file*>(user);
  const sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
  sf_count_t to = offset;
  if (whence == SEEK_CUR) to = m->pos + offset;
  if (whence == SEEK_END) to = size + offset;
  m->pos = std::clamp<sf_count_t>(to, 0, size);
  return m->pos;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<memory_file*>(user);
  const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(m->bytes.size()) - m->pos, 0, count);
  std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<memory_file*>(user)->pos; }

memory_file read_standard_input() {
  memory_file m;
  std::array<unsigned char, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw audio_error(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    m.bytes.insert(m.bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  return m;
}

SF_INFO raw_info(const raw_format& f) {
  SF_INFO info{};
  info.samplerate = f.sample_rate;
  info.channels = f.channels;
  info.format = sndfile_raw_format(f.encoding);
  return info;
}

void check_whole_frames(uint64_t bytes, const raw_format& f) {
  const uint64_t frame = static_cast<uint64_t>(raw_sample_bytes(f.encoding)) * static_cast<uint64_t>(f.channels);
  if (bytes % frame != 0)
    throw audio_error("headerless audio of " + std::to_string(bytes) + " bytes is no whole number of " +
                      std::to_string(frame) + "-byte frames (cut short, or not this format)");
}

void check_raw_format(const raw_format& f) {
  if (f.sample_rate < 1) throw audio_error("headerless audio needs a sample rate above 0");
  if (f.channels < 1) throw audio_error("headerless audio needs at least one channel");
}

// The container that a file's first four bytes announce, or null: the
// headers libsndfile reads. Headerless audio that starts with one of these
// by chance is all but impossible; a file misnamed (a WAV saved as .ul) or
// given to --raw by mistake would be decoded as samples, header and all,
// and analysed as noise.
const char* header_kind(const unsigned char* head, std::size_t n) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 7> kMagic{{{"RIFF", "WAV (RIFF)"},
                                                                                   {"RIFX", "WAV (RIFX)"},
                                                                                   {"RF64", "WAV (RF64)"},
                                                                                   {"FORM", "AIFF (FORM)"},
                                                                                   {"fLaC", "FLAC"},
                                                                                   {"OggS", "Ogg"},
                                                                                   {".snd", "Sun/NeXT (.snd)"}}};
  if (n < 4) return nullptr;
  const std::string_view start(reinterpret_cast<const char*>(head), 4);
  for (const auto& [magic, kind] : kMagic)
    if (start == magic) return kind;
  return nullptr;
}

std::string header_warning(const char* kind, const std::string& claim) {
  return claim + ", but the file starts with a " + kind + " header: read as the file it is";
}

audio_error header_refusal(const char* kind, const std::string& claim, const char* why) {
  return audio_error(claim + ", but the file starts with a " + kind + " header that cannot be read (" + why +
                     "); not read as headerless samples");
}

line_audio read_memory(memory_file& m, const std::optional<raw_format>& raw) {
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  const char* kind = raw ? header_kind(m.bytes.data(), m.bytes.size()) : nullptr;
  if (kind) {
    const std::string claim = "--raw says headerless audio";
    std::string why;
    SNDFILE* f = open_sndfile_virtual(io, SFM_READ, info, &m, why);
    if (!f || info.channels < 1 || info.samplerate < 1) {
      if (f) sf_close(f);
      throw header_refusal(kind, claim, f ? "no channels or sample rate" : why.c_str());
    }
    sndfile_ptr held(f);
    line_audio a = read_opened_audio(f, info);
    a.truncated = a.truncated || sample_chunk_cut_short(m.bytes);
    a.warnings.push_back(header_warning(kind, claim));
    return a;
  }
  if (raw) {
    check_raw_format(*raw);
    check_whole_frames(m.bytes.size(), *raw);
    info = raw_info(*raw);
  }
  std::string why;
  SNDFILE* f = open_sndfile_virtual(io, SFM_READ, info, &m, why);
  if (!f) {
    if (raw) throw audio_error("cannot read the headerless audio (" + why + ")");
    throw audio_error("not an audio file that can be read (" + why + "); headerless audio needs --raw FORMAT --rate HZ");
  }
  sndfile_ptr held(f);
  if (info.channels < 1 || info.samplerate < 1) throw audio_error("audio without channels or sample rate");
  line_audio a = read_opened_audio(f, info);
  // A pipe holds the same file as a name would: the same check of its header.
  if (!raw) a.truncated = a.truncated || sample_chunk_cut_short(m.bytes);
  return a;
}

// claim: what made the file headerless ("--raw says ...", "the name says ...").
line_audio read_raw_file(const std::string& path, const raw_format& raw, const std::string& claim) {
  check_raw_format(raw);
  files::unique_fd fd;
  try {
    fd = files::open_regular_for_reading(path);
  } catch (const files::file_error& e) {
    throw audio_error(e.what());
  }
  unsigned char head[4];
  const ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
  if (const char* kind = header_kind(head, got > 0 ? static_cast<std::size_t>(got) : 0)) {
    line_audio a;
    try {
      a = read_line_audio(fd.get());
    } catch (const audio_error& e) {
      throw header_refusal(kind, claim, e.what());
    }
    a.warnings.push_back(header_warning(kind, claim));
    return a;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw audio_error(std::strerror(errno));
  check_whole_frames(static_cast<uint64_t>(st.st_size), raw);
  SF_INFO info = raw_info(raw);
  std::string why;
  SNDFILE* f = open_sndfile_on(fd.get(), SFM_READ, info, why);
  if (!f) throw audio_error("cannot read the headerless audio (" + why + ")");
  sndfile_ptr held(f);
  return read_opened_audio(f, info);
}

}  // namespace

std::optional<raw_encoding> parse_raw_encoding(std::string_view name) {
  for (const auto& e : kEncodingNames)
    if (e.name == name) return e.encoding;
  return std::nullopt;
}

std::string raw_encoding_names() {
  std::string out;
  for (const auto& e : kEncodingNames) {
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

int raw_sample_bytes(raw_encoding e) {
  switch (e) {
    case raw_encoding::s16le:
    case raw_encoding::s16be: return 2;
    case raw_encoding::f32le: return 4;
    case raw_encoding::u8:
    case raw_encoding::s8:
    case raw_encoding::ulaw:
    case raw_encoding::alaw: return 1;
  }
  return 1;
}

std::optional<raw_format> raw_format_for_name(const std::string& path) {
  const std::string ext = lower(std::filesystem::path(path).extension().string());
  if (ext == ".ul" || ext == ".ulaw" || ext == ".pcmu") return raw_format{raw_encoding::ulaw, kLineRate, 1};
  if (ext == ".al" || ext == ".alaw" || ext == ".pcma") return raw_format{raw_encoding::alaw, kLineRate, 1};
  if (ext == ".sln") return raw_format{raw_encoding::s16le, kLineRate, 1};
  // Signed linear at other rates: .sln16 is 16 kHz, .sln44 44.1 kHz.
  static constexpr std::array<std::pair<std::string_view, int>, 8> kRates{{{".sln12", 12000},
                                                                            {".sln16", 16000},
                                                                            {".sln24", 24000},
                                                                            {".sln32", 32000},
                                                                            {".sln44", 44100},
                                                                            {".sln48", 48000},
                                                                            {".sln96", 96000},
                                                                            {".sln192", 192000}}};
  for (const auto& [name, rate] : kRates)
    if (ext == name) return raw_format{raw_encoding::s16le, rate, 1};
  return std::nullopt;
}

line_audio read_input_audio(const std::string& name, const std::optional<raw_format>& forced) {
  if (name == "-") {
    memory_file m = read_standard_input();
    return read_memory(m, forced);
  }
  if (forced) return read_raw_file(name, *forced, "--raw says headerless audio");
  if (const auto by_name = raw_format_for_name(name))
    return read_raw_file(name, *by_name,
                         "the name says headerless audio (" + std::filesystem::path(name).extension().string() + ")");
  try {
    return read_line_audio(name);
  } catch (const audio_error& e) {
    // libsndfile knows formats by their header: say what to do for one without.
    if (std::string_view(e.what()).starts_with("not an audio file"))
      throw audio_error(std::string(e.what()) + "; headerless audio needs --raw FORMAT --rate HZ");
    throw;
  }
}

}  // namespace tessic::audio
