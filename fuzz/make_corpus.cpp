// Writes the seed corpora of the fuzz targets from real cases: synthesised
// calls (caller-ID bursts, DTMF keys) as tool scripts, MDMF and SDMF messages
// as the message builder makes them, events files and profile files as the
// host and the library write them. Deterministic: rerunning gives the same
// files.
//   fuzz_make_corpus <corpus folder>      (the repository's fuzz/corpus)
#include "signals/cid_message.h"
#include "signals/dtmf_generator.h"
#include "signals/fsk_modulator.h"
#include "signals/signal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tessic::synth;
using bytes = std::vector<uint8_t>;

// Goes through create_directories on each call, which does nothing when the folder is there, so
// seeds can be written in any order and none has to set up its target's folder first. Binary mode
// matters: scripts and audio hold 0x0A bytes that a text stream may expand on some platforms.
// Truncation makes a rerun replace a longer old seed instead of leaving its tail.
void write(const fs::path& dir, const std::string& name, const bytes& b) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Text seeds come here because a string literal converts to string_view but not to bytes. A
// literal is measured up to its first NUL, so a text with a zero byte inside has to be built as
// bytes instead.
void write(const fs::path& dir, const std::string& name, std::string_view text) {
  write(dir, name, bytes(text.begin(), text.end()));
}

// Scripts of fuzz_tool (see its header for the opcodes).
class tool_script {
 public:
  // Only the low byte of the code is kept. The tool target takes a byte below 192 modulo 9, so
  // codes 0 to 8 arrive unchanged, while 9 would arrive as 0.
  tool_script& event(uint32_t code) {
    b_.insert(b_.end(), {0, static_cast<uint8_t>(code)});
    return *this;
  }
  // Raw PCM in 320-byte blocks, the last one zero-padded.
  tool_script& pcm(const std::vector<int16_t>& s) {
    // The header reads as record block, size selector 4 (320 bytes), content mode 0 (raw bytes).
    // Exactly 160 samples of two bytes, low byte first, must follow: with fewer, the target would
    // take the next opcodes as audio, with more, it would run the leftover samples as opcodes.
    // This is why a short tail is padded rather than cut.
    for (std::size_t i = 0; i < s.size(); i += 160) {
      b_.insert(b_.end(), {2, 4, 0});
      for (std::size_t k = 0; k < 160; ++k) {
        const auto v = static_cast<uint16_t>(i + k < s.size() ? s[i + k] : 0);
        b_.insert(b_.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
      }
    }
    return *this;
  }
  // Compact FSK blocks: 24 bits each, bits 1 = mark.
  tool_script& fsk(const bytes& bits, uint8_t size_selector = 4, bool v23 = false) {
    // One block carries 24 bits because 160 samples at 8000 Hz last 20 ms, which is 24 bits at
    // 1200 bit/s. The target picks bit 3 * i / 20 for sample i, so the last sample, 159, reads bit
    // 23 and the fourth byte of the word stays 0. A short tail is filled with ones, so the line
    // ends on mark. Level byte 40 gives an amplitude of 200 + 64 * 40 = 2760.
    for (std::size_t i = 0; i < bits.size(); i += 24) {
      uint32_t w = 0;
      for (std::size_t k = 0; k < 24; ++k) w |= static_cast<uint32_t>(i + k < bits.size() ? bits[i + k] : 1) << k;
      // Modes 2 and 6 both leave 2 modulo 4, the FSK content; bit 2, set only in 6, switches the
      // target to the V.23 tones.
      b_.insert(b_.end(), {2, size_selector, static_cast<uint8_t>(v23 ? 6 : 2), 40, static_cast<uint8_t>(w),
                           static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16), 0});
    }
    return *this;
  }
  // Content mode 1 repeats one 16-bit value through the block, here 0, so 20 ms of silence costs
  // five bytes of script.
  tool_script& silent_blocks(int n) {
    for (int i = 0; i < n; ++i) b_.insert(b_.end(), {2, 4, 1, 0, 0});
    return *this;
  }
  // key_index holds the row in bits 0-1 and the column in bits 2-3: 5 is row 1, column 1, that is
  // 770 and 1336 Hz. Level byte 120 gives each tone an amplitude of 100 + 48 * 120 = 5860, so
  // their sum stays within 16 bits. The target starts both tones at phase zero in each block.
  tool_script& dtmf_blocks(uint8_t key_index, int n) {
    for (int i = 0; i < n; ++i) b_.insert(b_.end(), {2, 4, 3, key_index, 120});
    return *this;
  }
  // The target takes 1 + n % 4 references, so n = 3 makes four: the count climbs from 1 to 5 and
  // comes back to 1.
  tool_script& refs(uint8_t n) {
    b_.insert(b_.end(), {5, n});
    return *this;
  }
  // throw_mask: bit 0 agc query, 1 key, 2 carrier, 3 byte. reenter: call
  // (0-3, 4 none) + 5 * action (0 event, 1 nested block, 2 reference pair).
  tool_script& sink(uint8_t throw_mask, uint8_t reenter, uint8_t arg) {
    // The operands go in the order the target reads them: throw mask, AGC answer (1 is not a
    // multiple of 3, so the sink answers 0), re-entry, then a selector and the argument. Selector
    // 0 is below 128, which picks the one-byte form, and the argument arrives modulo 9.
    b_.insert(b_.end(), {6, throw_mask, 1, reenter, 0, arg});
    return *this;
  }
  const bytes& get() const { return b_; }

 private:
  bytes b_;
};

// Scripts of fuzz_block_paths (see its header for the opcodes).
class paths_script {
 public:
  paths_script& event(uint32_t code) {
    b_.insert(b_.end(), {0, static_cast<uint8_t>(code)});
    return *this;
  }
  // Block size selector and its operand bytes, as the target reads them.
  paths_script& size(uint8_t selector, uint8_t arg = 0) {
    // Only some selectors have operands, and a stray byte would shift everything after it. size(4)
    // writes 6 4 and drops arg, size(6, 1) writes 6 6 1, and size(7, 40) writes 6 7 40 0, a 16-bit
    // operand with its high byte zero.
    b_.insert(b_.end(), {6, selector});
    if (selector == 2 || selector == 3 || selector == 6) b_.push_back(arg);
    if (selector == 7) b_.insert(b_.end(), {arg, 0});
    return *this;
  }
  // Raw PCM in 320-byte blocks, the last one zero-padded.
  paths_script& pcm(const std::vector<int16_t>& s) {
    // The block header here is two bytes, against three in tool_script, so the two kinds of script
    // cannot be exchanged.
    for (std::size_t i = 0; i < s.size(); i += 160) {
      b_.insert(b_.end(), {1, 4});
      for (std::size_t k = 0; k < 160; ++k) {
        const auto v = static_cast<uint16_t>(i + k < s.size() ? s[i + k] : 0);
        b_.insert(b_.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
      }
    }
    return *this;
  }
  // An FSK burst of the given bits (1 = mark), 24 a block at 320 bytes, in
  // bursts of at most 32 blocks. mode: bit 0 V.23, bit 1 -32768 when clipped.
  paths_script& fsk(const bytes& bits, uint8_t mode, uint8_t level) {
    // Rounds up, so a partial last block is still sent. The count byte holds n - 1, that is 0 to
    // 31: 800 bits make 34 blocks, written as one burst with count byte 31 and a second with count
    // byte 1. Without bits nothing is written.
    const std::size_t blocks = (bits.size() + 23) / 24;
    for (std::size_t first = 0; first < blocks; first += 32) {
      const std::size_t n = std::min<std::size_t>(32, blocks - first);
      b_.insert(b_.end(), {2, mode, level, static_cast<uint8_t>(n - 1)});
      for (std::size_t k = 0; k < n; ++k) {
        uint32_t w = 0;
        for (std::size_t j = 0; j < 24; ++j) {
          // Indexes the whole bit string, so bits run on across the split into bursts; past the
          // end the block is filled up with mark.
          const std::size_t i = (first + k) * 24 + j;
          w |= static_cast<uint32_t>(i < bits.size() ? bits[i] : 1) << j;
        }
        b_.insert(b_.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16)});
      }
    }
    return *this;
  }
  // key: row in bits 0-1, column in bits 2-3.
  paths_script& key(uint8_t k, uint8_t level, uint8_t blocks) {
    // blocks is stored less one and must be at least 1, since 0 would wrap to 255. The same holds
    // for quiet().
    b_.insert(b_.end(), {3, k, level, static_cast<uint8_t>(blocks - 1)});
    return *this;
  }
  paths_script& quiet(uint8_t mode, uint8_t level, uint8_t blocks) {
    b_.insert(b_.end(), {4, mode, level, static_cast<uint8_t>(blocks - 1)});
    return *this;
  }
  paths_script& sink(uint8_t throw_at, bool from_then_on, bool agc_off) {
    // The flag shares a byte with throw_at, which therefore has to stay below 64: sink(2, true,
    // false) writes 5 66 1. The last byte is inverted, 0 standing for agc_off.
    b_.insert(b_.end(), {5, static_cast<uint8_t>(throw_at | (from_then_on ? 64 : 0)), static_cast<uint8_t>(agc_off ? 0 : 1)});
    return *this;
  }
  const bytes& get() const { return b_; }

 private:
  bytes b_;
};

// Builds a new copy on each call, so a caller may extend or cut its own without touching other
// seeds.
bytes mdmf() { return mdmf_message().date_time("12221830").number("0123456789").name("TESSIC TEST").bytes(); }

// Inputs of fuzz_audio_reader: a mode byte (bit 7: headerless as told, the
// encoding in bits 0-2), a chunk-size byte, then the file.
void put_le(bytes& b, uint32_t v, int n) {
  // Writes the low n bytes of v, least significant first; n may be at most 4, as a shift by 32 or
  // more is undefined.
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A RIFF/WAVE file: tag 1 PCM, 3 float, 6 A-law, 7 mu-law, 0xFFFE extensible
// (PCM); sizes as stated (0xFFFFFFFF: unknown) or the true ones.
bytes wav_file(int tag, int channels, uint32_t rate, int bits, const bytes& samples, bool sizes_unknown = false) {
  const bool extensible = tag == 0xFFFE;
  // The extensible form adds 24 bytes to the plain 16: a two-byte extension length and the 22
  // bytes it counts.
  const uint32_t fmt_len = extensible ? 40 : 16;
  bytes b{'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own eight-byte header: 1280 bytes of samples in a plain file give
  // 4 + 8 + 16 + 8 + 1280 = 1316, and the file is 1324 bytes long.
  put_le(b, sizes_unknown ? 0xFFFFFFFFu : static_cast<uint32_t>(4 + 8 + fmt_len + 8 + samples.size()), 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(b, fmt_len, 4);
  put_le(b, static_cast<uint32_t>(tag), 2);
  put_le(b, static_cast<uint32_t>(channels), 2);
  put_le(b, rate, 4);
  // Bytes per second, then bytes per frame: 16-bit stereo at 8000 Hz gives 32000 and 4.
  put_le(b, rate * static_cast<uint32_t>(channels * bits / 8), 4);
  put_le(b, static_cast<uint32_t>(channels * bits / 8), 2);
  put_le(b, static_cast<uint32_t>(bits), 2);
  if (extensible) {
    // The 22 bytes are the valid bits (2), the speaker mask (4) and the subformat (16). Mask 4 is
    // front centre for mono, 3 is front left and right.
    put_le(b, 22, 2);
    put_le(b, static_cast<uint32_t>(bits), 2);
    put_le(b, channels == 1 ? 4u : 3u, 4);
    b.insert(b.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  }
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put_le(b, sizes_unknown ? 0xFFFFFFFFu : static_cast<uint32_t>(samples.size()), 4);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

// Takes 64 bits because the AIFF rate needs an eight-byte mantissa; n may be at most 8.
void put_be(bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An AIFF file of big-endian PCM (the rate a whole number, as an 80-bit
// extended float).
bytes aiff_file(int channels, uint32_t rate, int bits, const bytes& samples) {
  // Finds the highest set bit of the rate, which must not be 0 or the search would run past bit 0.
  // For 8000 that is bit 12, so the exponent field is 16383 + 12 = 16395 and the mantissa is 8000
  // shifted left by 51. The 80-bit format stores its leading one, so that bit has to land in bit
  // 63.
  int exponent = 31;
  while ((rate >> exponent) == 0) --exponent;
  bytes b{'F', 'O', 'R', 'M'};
  // The parts are the form type (4), the COMM chunk with its header (8 + 18) and the SSND header
  // with its offset and block size fields (8 + 8).
  put_be(b, 4 + 26 + 16 + samples.size(), 4);
  b.insert(b.end(), {'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M'});
  put_be(b, 18, 4);
  put_be(b, static_cast<uint64_t>(channels), 2);
  // AIFF counts frames, not bytes: 1280 bytes of 16-bit mono are 640 frames.
  put_be(b, samples.size() / static_cast<std::size_t>(channels * bits / 8), 4);
  put_be(b, static_cast<uint64_t>(bits), 2);
  put_be(b, static_cast<uint64_t>(16383 + exponent), 2);
  put_be(b, static_cast<uint64_t>(rate) << (63 - exponent), 8);
  b.insert(b.end(), {'S', 'S', 'N', 'D'});
  put_be(b, 8 + samples.size(), 4);
  put_be(b, 0, 8);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

bytes reader_input(uint8_t mode, uint8_t chunk, const bytes& file) {
  bytes b{mode, chunk};
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

}  // namespace

// Each target has its own scope and a folder under the root. Script seeds are bare opcodes with no
// format mark, so a change to a target's layout has to be made in its writer here too, and the
// corpus written again.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];

  // ---- fuzz_tool: whole calls and compact ones
  {
    const fs::path d = root / "fuzz_tool";
    fsk_params p;
    p.dbm0 = -15;
    p.lead_ms = 60;
    p.trail_ms = 100;
    const auto burst = to_pcm(fsk_caller_id(mdmf(), {}, p));
    const auto keys = to_pcm(dtmf_sequence("19#", {.dbm0 = -12, .tone_ms = 60, .pause_ms = 60}));
    tool_script call;
    call.event(1).event(4).pcm(burst).event(7).event(5).silent_blocks(3).pcm(keys).event(6);
    write(d, "call_bell202_mdmf", call.get());

    // A shorter preamble than a real call's keeps the seed small: 120 seizure bits fill five
    // blocks. A compact block takes 8 bytes of script where raw PCM takes 323.
    const bytes bits = cid_bits(mdmf(), {.seizure_bits = 120, .mark_bits = 60});
    tool_script compact;
    compact.event(1).event(4).fsk(bits).event(5).silent_blocks(2).dtmf_blocks(5, 3).silent_blocks(2).event(6);
    write(d, "compact_fsk_and_key", compact.get());

    tool_script v23_throwing;
    // Mask 8 throws from the byte call, and 2 + 5 * 1 feeds a nested block from the carrier call.
    // The second sink() clears both, since re-entry 4 means no call, and the same burst then runs
    // again on a tool whose sink threw before.
    v23_throwing.sink(8, 2 + 5 * 1, 160).event(1).fsk(bits, 4, true).sink(0, 4, 0).fsk(bits, 4, true);
    write(d, "v23_byte_throws_carrier_nests_a_block", v23_throwing.get());

    tool_script reentry;
    // First each byte call re-enters with line event 4. Then the key call takes and releases a
    // reference and throws after that, as the sink re-enters before it throws.
    reentry.sink(0, 3 + 5 * 0, 4).event(1).fsk(bits).sink(2, 1 + 5 * 2, 0).event(5).silent_blocks(2).dtmf_blocks(9, 3);
    write(d, "byte_rings_key_throws_and_refs", reentry.get());

    tool_script sizes;
    sizes.event(1).refs(3);
    for (uint8_t sel : {0, 1, 2, 3, 6, 7}) sizes.fsk(bytes(48, 1), sel);
    sizes.fsk(bits, 3).event(8).event(0);
    write(d, "block_sizes_and_codes", sizes.get());
  }

  // ---- fuzz_block_paths: whole messages of both standards, keys, quiet lines
  {
    const fs::path d = root / "fuzz_block_paths";
    fsk_params p;
    p.dbm0 = -15;
    p.lead_ms = 60;
    p.trail_ms = 100;
    paths_script raw_call;
    raw_call.event(1).event(4).pcm(to_pcm(fsk_caller_id(mdmf(), {}, p))).event(7).event(5);
    raw_call.pcm(to_pcm(dtmf_sequence("19#", {.dbm0 = -12, .tone_ms = 60, .pause_ms = 60}))).event(6);
    write(d, "raw_bell202_mdmf_and_keys", raw_call.get());

    // At 1200 bit/s the 300 seizure bits last 250 ms and the 180 mark bits 150 ms; the SDMF
    // message below gets a much shorter lead-in.
    const bytes mdmf_bits = cid_bits(mdmf(), {.seizure_bits = 300, .mark_bits = 180});
    const bytes sdmf_bits = cid_bits(sdmf_message("12221830", "5551234567"), {.seizure_bits = 120, .mark_bits = 80});
    paths_script both;
    both.event(1).event(4).fsk(mdmf_bits, 0, 20).quiet(0, 4, 4).event(4).fsk(sdmf_bits, 1, 12).quiet(1, 4, 3).event(6);
    write(d, "bell202_mdmf_v23_sdmf", both.get());

    paths_script clipped;
    // Mode 2 is Bell 202 and mode 3 V.23, both with bit 1 set, so that clipped samples reach
    // -32768.
    clipped.sink(0, false, true).event(1).event(4).fsk(mdmf_bits, 2, 255).quiet(3, 0, 2).event(3);
    clipped.fsk(sdmf_bits, 3, 200).quiet(7, 3, 2).event(4);
    write(d, "clipped_bursts_and_full_scale_runs", clipped.get());

    paths_script keys;
    keys.event(1).event(5);
    // 0, 5, 10 and 15 run down the diagonal of the keypad and so use each row and each column
    // once; 3 and 12 add the two remaining corners.
    for (const uint8_t k : {0, 5, 10, 15, 3, 12}) keys.key(k, 40, 3).quiet(0, 2, 2);
    keys.size(6, 1).key(9, 80, 4).size(3, 100).key(6, 20, 4).event(6);
    write(d, "key_sequence_odd_sizes", keys.get());

    paths_script throwing;
    throwing.sink(5, false, false).event(1).event(4).fsk(sdmf_bits, 0, 20).sink(2, true, false);
    throwing.event(3).event(4).size(2, 77).fsk(mdmf_bits, 1, 16).size(7, 40).key(2, 60, 5).event(2).event(1);
    write(d, "throwing_sink_odd_blocks", throwing.get());
  }

  // ---- fuzz_cid_message: messages as they are sent
  {
    const fs::path d = root / "fuzz_cid_message";
    write(d, "mdmf_date_number_name", mdmf());
    write(d, "mdmf_private", mdmf_message().date_time("01010000").number_absence('P').name_absence('P').bytes());
    write(d, "mdmf_out_of_area", mdmf_message().date_time("07041200").number_absence('O').name("CALLER").bytes());
    write(d, "sdmf_number", sdmf_message("12221830", "5551234567"));
    write(d, "sdmf_private", sdmf_message("12221830", "P"));
    bytes trailing = mdmf();
    trailing.insert(trailing.end(), {0xFF, 0x00});
    write(d, "mdmf_trailing_bytes", trailing);
    bytes cut = mdmf();
    // Half the message goes, and with it the checksum, which comes last, while the length byte at
    // the front still states the full size.
    cut.resize(cut.size() / 2);
    write(d, "mdmf_truncated", cut);
    // Grouping: carrier notice (0xA5), a message, more characters, a second carrier.
    bytes reports{0x11, 0xA5};
    const bytes m = sdmf_message("12221830", "0123");
    reports.insert(reports.end(), m.begin(), m.end());
    reports.insert(reports.end(), {0x7F, 0x7F, 0xA5});
    const bytes m2 = mdmf();
    reports.insert(reports.end(), m2.begin(), m2.end());
    write(d, "reports_two_messages", reports);
  }

  // ---- fuzz_line: a settings byte, then calls fed in pieces with their events
  {
    const fs::path d = root / "fuzz_line";
    // Writes opcode 0, the number of samples (not bytes) in 16 bits, then the samples; piece must
    // be between 1 and 65535. The last piece is shorter rather than padded. The sample width is
    // not recorded in the piece: the one seed fed as floats opens with settings byte 8.
    const auto feed = [](bytes& b, const std::vector<int16_t>& pcm, std::size_t piece, bool as_float) {
      for (std::size_t i = 0; i < pcm.size(); i += piece) {
        const std::size_t n = std::min(piece, pcm.size() - i);
        b.insert(b.end(), {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
        for (std::size_t k = i; k < i + n; ++k) {
          if (as_float) {
            // Scales to the range from -1 up to just below 1: -32768 becomes -1.0 and 16384
            // becomes 0.5. The bytes are copied in the host's order, unlike the 16-bit samples
            // below.
            const float f = static_cast<float>(pcm[k]) / 32768.0f;
            uint8_t raw[4];
            std::memcpy(raw, &f, 4);
            b.insert(b.end(), raw, raw + 4);
          } else {
            const auto v = static_cast<uint16_t>(pcm[k]);
            b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
          }
        }
      }
    };
    signal call = silence(4000);
    append(call, fsk_caller_id(mdmf()));
    append(call, silence(4000));
    const auto fsk_call = to_pcm(call);
    signal keys = silence(2000);
    append(keys, dtmf_sequence("A5551234C"));
    append(keys, silence(4000));
    const auto dtmf_call = to_pcm(keys);
    const auto talk = to_pcm(dtmf_sequence("123#"));
    bytes ring{0, 1, 4};  // 8000 Hz, both caller-ID forms; a ring
    feed(ring, fsk_call, 1000, false);
    ring.insert(ring.end(), {1, 5});  // hook-off
    feed(ring, talk, 160, false);
    ring.insert(ring.end(), {1, 6, 2});
    write(d, "fsk_call_then_keys", ring);
    bytes on_hook{0};
    // 333 is two 160-sample blocks and 13 samples more, so the ends of the pieces drift through
    // the 20 ms blocks instead of falling on their edges.
    feed(on_hook, dtmf_call, 333, false);
    write(d, "dtmf_caller_id", on_hook);
    bytes masked{16};
    feed(masked, talk, 4000, false);
    write(d, "masked_keys", masked);
    bytes floats{8};
    feed(floats, fsk_call, 2048, true);
    write(d, "fsk_call_as_floats", floats);
  }

  // ---- fuzz_line_events: events files as the host reads and writes them
  {
    const fs::path d = root / "fuzz_line_events";
    write(d, "incoming_call", "# incoming call\n0 plug-in\n0.5 ring\n2.5 ring-cancel\n3 ring\n4.02 hook-off\n9.5 hook-on\n");
    write(d, "crlf_comments", "0.000 plug-in   # device\r\n1.25\tring\r\n\r\n1.5 hook-off\r\n");
    write(d, "every_event", "0 plug-in\n1 line-reset\n2 ring\n3 ring-cancel\n4 hook-off\n5 hook-on\n6 plug-out\n");
    write(d, "option_form", "12.5:hook-off");
    write(d, "bad_line", "0 plug-in\n1.5 ring\nx hook-off\n");
  }

  // ---- fuzz_profile_text: profile files (layout: section \1 key \1 value \1 text)
  {
    const fs::path d = root / "fuzz_profile_text";
    // With no \x01 in the text the target uses its fixed names and value, so this edit sets 2500
    // where 2500 already stands.
    write(d, "written_default", "[device]\ndtmf_thr_rowrel=2500\n");
    write(d, "windows_lines", "; written by the recorder\r\n[general]\r\nlines=4\r\n\r\n[device]\r\ndtmf_thr_rowrel = 3000\r\n");
    // Has no [device] section and no newline at its end, so the edit meets both cases at once.
    write(d, "no_section_yet", "[general]\nlines=4\nname=front desk");
    // The literal is split because a hex escape takes in all the hex digits after it: joined up,
    // \x01 and agc would begin with the single escape \x01a. The section is named in lower case
    // but stands in the text in capitals.
    write(d, "other_key", "device" "\x01" "agc" "\x01" "1" "\x01" "[DEVICE]\ndtmf_thr_rowrel=2500\n; end\n");
    write(d, "quoted_and_duplicate", "[device]\ndtmf_thr_rowrel=\"1200\"\n[device]\ndtmf_thr_rowrel=900\n");
  }
  // ---- fuzz_audio_reader: WAV of each encoding, headerless audio
  {
    const fs::path d = root / "fuzz_audio_reader";
    const auto keys = to_pcm(dtmf_sequence("5", {.dbm0 = -6, .tone_ms = 60, .pause_ms = 20}));  // 640 samples
    bytes pcm;
    for (const int16_t x : keys) put_le(pcm, static_cast<uint16_t>(x), 2);
    // The first 640 bytes of the 16-bit audio serve as 8-bit samples: the headers are well formed
    // and the sample values arbitrary.
    bytes eight(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(pcm.size() / 2));
    write(d, "wav_pcm16", reader_input(0, 2, wav_file(1, 1, 8000, 16, pcm)));
    write(d, "wav_stereo_unknown_sizes", reader_input(0, 0, wav_file(1, 2, 8000, 16, pcm, true)));
    write(d, "wav_alaw", reader_input(0, 5, wav_file(6, 1, 8000, 8, eight)));
    write(d, "wav_ulaw_16k", reader_input(0, 1, wav_file(7, 1, 16000, 8, eight)));
    // 300 bytes are 100 whole frames of three channels; likewise the 600 bytes of the 24-bit seed
    // are 200 whole samples.
    write(d, "wav_u8_three_channels", reader_input(0, 9, wav_file(1, 3, 8000, 8, bytes(eight.begin(), eight.begin() + 300))));
    write(d, "wav_pcm24", reader_input(0, 4, wav_file(1, 1, 8000, 24, bytes(pcm.begin(), pcm.begin() + 600))));
    write(d, "wav_float_stereo", reader_input(0, 3, wav_file(3, 2, 8000, 32, pcm)));
    write(d, "wavex_pcm16", reader_input(0, 7, wav_file(0xFFFE, 1, 8000, 16, pcm)));
    bytes cut = wav_file(1, 1, 8000, 16, pcm);
    // Leaves 1179 of the 1280 sample bytes the header states, an odd number, so the file also ends
    // in the middle of a sample.
    cut.resize(cut.size() - 101);
    write(d, "wav_cut_short", reader_input(0, 2, cut));
    write(d, "aiff_pcm16", reader_input(0, 2, aiff_file(1, 8000, 16, pcm)));
    // Headers never finished: they state no samples, which follow them.
    bytes unfinished = wav_file(1, 1, 8000, 16, pcm);
    // Offset 4 is the RIFF size and 40 the data size, 12 + 8 + 16 + 4. The second holds only for
    // the plain 16-byte format chunk; in an extensible file it would be 64.
    for (const std::size_t at : {std::size_t{4}, std::size_t{40}}) std::fill_n(unfinished.begin() + static_cast<std::ptrdiff_t>(at), 4, 0);
    write(d, "wav_header_unfinished", reader_input(0, 2, unfinished));
    bytes unfinished_aiff = aiff_file(1, 8000, 16, pcm);
    // Adds up the form header, the COMM header, its body and the SSND tag, giving 42. The size is
    // big-endian, so its low byte is the fourth; 8 covers just the offset and block size fields.
    const std::size_t ssnd_size = 12 + 8 + 18 + 4;
    std::fill_n(unfinished_aiff.begin() + static_cast<std::ptrdiff_t>(ssnd_size), 4, 0);
    unfinished_aiff[ssnd_size + 3] = 8;
    write(d, "aiff_header_unfinished", reader_input(0, 2, unfinished_aiff));
    write(d, "aiff_s8_stereo_16k", reader_input(0, 6, aiff_file(2, 16000, 8, eight)));
    write(d, "raw_s16le", reader_input(0x80, 3, pcm));
    write(d, "raw_ulaw_stereo_16k", reader_input(0x80 | 0x10 | 0x08 | 4, 1, eight));
    write(d, "raw_f32le", reader_input(0x80 | 6, 2, pcm));
    // Bit 7 says the input is headerless, yet the bytes open with a RIFF header, so the two
    // contradict each other.
    write(d, "raw_told_but_wav", reader_input(0x80 | 5, 2, wav_file(1, 1, 8000, 16, pcm)));
  }
  std::printf("corpus written to %s\n", root.c_str());
  return 0;
}
