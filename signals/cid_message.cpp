/*
 * Assembles caller-ID messages as byte vectors and lays them out as bits, one vector element per
 * bit. Both message kinds end in finish, which puts type, length and checksum around a body.
 * cid_bits then places seizure and mark ahead of the characters framed by frame_characters. State
 * outlives a call only in the body an mdmf_message gathers and in the caller's noise_source.
 */
#include "signals/cid_message.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <stdexcept>

namespace tessic::synth {

namespace {

// The length field is a single byte, hence the limit of 255. The checksum goes last because it
// covers type, length and body.
std::vector<uint8_t> finish(uint8_t type, const std::vector<uint8_t>& body) {
  if (body.size() > 255) throw std::invalid_argument("caller-ID message body longer than 255 bytes");
  std::vector<uint8_t> m;
  m.reserve(body.size() + 3);
  m.push_back(type);
  m.push_back(static_cast<uint8_t>(body.size()));
  m.insert(m.end(), body.begin(), body.end());
  m.push_back(cid_checksum(m));
  return m;
}

}  // namespace

uint8_t cid_checksum(std::span<const uint8_t> bytes) { return cid_format::checksum(bytes); }

// An empty message sums to 0 and would pass, so it is refused first.
bool cid_checksum_ok(std::span<const uint8_t> message) {
  return !message.empty() && cid_format::checksum_ok(message);
}

std::vector<uint8_t> sdmf_message(std::string_view date_time, std::string_view number) {
  if (date_time.size() != 8) throw std::invalid_argument("SDMF date and time must be 8 digits");
  std::vector<uint8_t> body(date_time.begin(), date_time.end());
  body.insert(body.end(), number.begin(), number.end());
  return finish(cid_format::kTypeSdmf, body);
}

// An oversized value throws before body_ changes. The total is checked only in bytes(): a 255-byte
// value is accepted here, but with its two header bytes it makes a body of 257, which finish
// rejects.
mdmf_message& mdmf_message::param(uint8_t type, std::string_view value) {
  if (value.size() > 255) throw std::invalid_argument("MDMF parameter longer than 255 bytes");
  body_.push_back(type);
  body_.push_back(static_cast<uint8_t>(value.size()));
  body_.insert(body_.end(), value.begin(), value.end());
  return *this;
}

std::vector<uint8_t> mdmf_message::bytes() const { return finish(cid_format::kTypeMdmf, body_); }

std::vector<uint8_t> frame_characters(std::span<const uint8_t> bytes, int extra_mark_bits) {
  std::vector<uint8_t> bits;
  bits.reserve(bytes.size() * (10 + static_cast<std::size_t>(std::max(extra_mark_bits, 0))));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Idle mark precedes each character except the first, so none follows the last.
    if (i > 0) bits.insert(bits.end(), static_cast<std::size_t>(std::max(extra_mark_bits, 0)), 1);
    bits.push_back(0);
    // Least significant bit first: 0x04 is sent as 0, 00100000, 1.
    for (int k = 0; k < 8; ++k) bits.push_back(static_cast<uint8_t>((bytes[i] >> k) & 1));
    bits.push_back(1);
  }
  return bits;
}

std::vector<uint8_t> cid_bits(std::span<const uint8_t> message, const cid_framing& f) {
  std::vector<uint8_t> bits;
  for (int i = 0; i < f.seizure_bits; ++i) bits.push_back(static_cast<uint8_t>(i & 1));
  bits.insert(bits.end(), static_cast<std::size_t>(std::max(f.mark_bits, 0)), 1);
  const std::vector<uint8_t> chars = frame_characters(message, f.extra_mark_bits);
  bits.insert(bits.end(), chars.begin(), chars.end());
  bits.insert(bits.end(), static_cast<std::size_t>(std::max(f.trailing_mark_bits, 0)), 1);
  return bits;
}

std::vector<uint8_t> random_cid_message(noise_source& rng, bool sdmf) {
  auto digit = [&] { return static_cast<char>('0' + static_cast<int>(rng.uniform() * 10)); };
  char date[32];
  // uniform() stays below 1, so truncation gives months 1 to 12; days stop at 28 to exist in any
  // month.
  std::snprintf(date, sizeof date, "%02d%02d%02d%02d", 1 + static_cast<int>(rng.uniform() * 12),
                1 + static_cast<int>(rng.uniform() * 28), static_cast<int>(rng.uniform() * 24),
                static_cast<int>(rng.uniform() * 60));
  std::string number;
  for (int k = 0; k < 10; ++k) number.push_back(digit());
  if (sdmf) return sdmf_message(date, number);
  static constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ .,'-&";
  std::string name;
  // The - 1 keeps the string's terminating zero out of the draw.
  for (int k = 0; k < 15; ++k) name.push_back(kNameChars[static_cast<int>(rng.uniform() * (sizeof kNameChars - 1))]);
  return mdmf_message().date_time(date).number(number).name(name).bytes();
}

}  // namespace tessic::synth
