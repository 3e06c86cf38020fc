// spandsp as the benchmark peer: its Bell 202 FSK receiver set up the way its
// caller-ID receiver uses it (synchronous bit mode, a put-bit callback that
// frames the characters itself) and its DTMF receiver, each fed whole
// 160-sample blocks. Bench programs only; the core never links spandsp.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <spandsp.h>
}

namespace tessic::bench {

class spandsp_peer {
 public:
  spandsp_peer() {
    fsk_ = fsk_rx_init(nullptr, &preset_fsk_specs[FSK_BELL202], FSK_FRAME_MODE_SYNC, &spandsp_peer::put_bit, this);
    dtmf_ = dtmf_rx_init(nullptr, &spandsp_peer::digits, this);
  }
  ~spandsp_peer() {
    fsk_rx_free(fsk_);
    dtmf_rx_free(dtmf_);
  }
  spandsp_peer(const spandsp_peer&) = delete;
  spandsp_peer& operator=(const spandsp_peer&) = delete;

  void caller_id_block(const int16_t* block, std::size_t n) { fsk_rx(fsk_, block, static_cast<int>(n)); }
  void dtmf_block(const int16_t* block, std::size_t n) { dtmf_rx(dtmf_, block, static_cast<int>(n)); }

  uint64_t bytes = 0, keys = 0;

 private:
  // Start bit, eight data bits, stop bit, as a caller-ID receiver frames them.
  static void put_bit(void* user, int bit) {
    auto* self = static_cast<spandsp_peer*>(user);
    if (bit < 0) return;  // carrier and training status reports
    if (self->frame_pos_ == 0) {
      if (bit == 0) self->frame_pos_ = 1;
      return;
    }
    if (self->frame_pos_ <= 8) {
      self->shift_ = static_cast<uint8_t>((self->shift_ >> 1) | (bit ? 0x80 : 0));
      ++self->frame_pos_;
      return;
    }
    if (bit == 1) ++self->bytes;
    self->frame_pos_ = 0;
  }
  static void digits(void* user, const char* /*digits*/, int len) {
    if (len > 0) static_cast<spandsp_peer*>(user)->keys += static_cast<uint64_t>(len);
  }

  fsk_rx_state_t* fsk_ = nullptr;
  dtmf_rx_state_t* dtmf_ = nullptr;
  int frame_pos_ = 0;
  uint8_t shift_ = 0;
};

}  // namespace tessic::bench
