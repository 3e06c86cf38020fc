// On-hook caller-ID FSK receiver, one 8 kHz sample at a time.
//
// Front half (Q15, every intermediate cut to 16 bits and wrapping):
//   normalise_level -> filter_input (31 taps) -> discriminate (biquad times its
//   own input) -> filter_lowpass (15 taps) = demodulated y.
// Back half: y less the slicing level dc_offset is sliced (mark > 0), a bit
// clock follows its sign changes, then three receivers in turn look for the
// alternating preamble (>= 100 alternations, at whose end dc_offset is
// estimated from the history of y), a run of >= 20 mark bits, and 10-bit
// characters (start 0, eight data bits LSB first, stop). A message ends on a
// low signal once framing has begun, or at its 300th character.
//
// The owner calls reset() before the first sample and whenever decode_sample
// returns true. The callbacks run on the thread that calls decode_sample (or
// reset, for OnCidReset); exceptions thrown by them propagate unchanged.
#pragma once

#include "src/dsp/kernels/kernel_table.h"
#include "tessic_vtool.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tessic {

class cid_decoder {
 public:
  // The demodulated samples y collected until the DC estimate: a fixed ring
  // that keeps the latest kCapacity values and never allocates.
  class history_ring {
   public:
    static constexpr std::size_t kCapacity = 512;

    std::size_t size() const noexcept { return count_; }
    // i-th entry counted from the oldest.
    int16_t operator[](std::size_t i) const noexcept { return data_[(head_ + i) % kCapacity]; }
    // Appends y, dropping the oldest entry when the ring is full.
    void push_back(int16_t y) noexcept;
    // push_back of y[0..n) in order.
    void append(const int16_t* y, std::size_t n) noexcept;
    void clear() noexcept { head_ = 0, count_ = 0; }

   private:
    int16_t data_[kCapacity] = {};
    std::size_t head_ = 0;   // index of the oldest entry
    std::size_t count_ = 0;  // 0..kCapacity
  };

  static constexpr int32_t kMaxCharacters = 300;
  // Seven magnitudes summed below this (a mean below 20) mean no signal.
  static constexpr int32_t kLowLevelSum = 140;
  // So many demodulated samples of exactly 0 in a row (digital silence, or
  // no input at all) are low whatever the slicing level: after a loud burst
  // |0 - dc_offset| alone can keep the window above kLowLevelSum. zero_run
  // counts up to this and stays there.
  static constexpr int32_t kSilentRun = 7;
  static constexpr int32_t kMinAlternations = 100;
  static constexpr int32_t kMinMarkRun = 20;

  // The bit clock's counters grow together, about 1200 and 8000 a second,
  // for as long as no sign change restarts them; only 20 * bit_number - 3 *
  // since_edge decides anything. Once bit_number passes kClockRebase both
  // move back by the same 3 : 20 step, which leaves that difference and every
  // decision as they were, and keeps 20 * bit_number far from the 32-bit
  // limit that some 25 hours of an unbroken tone would otherwise overflow.
  static constexpr int32_t kClockRebase = 1 << 24;
  static constexpr int32_t kClockRebaseStep = 1 << 20;
  // DC removal: y - offset, held to -32767..32767 where it leaves the 16-bit
  // range. The low end is -32767, not -32768: -32768 squared wraps negative
  // and reads as a sign change, so a run of it would restart the bit clock
  // on every sample. A difference of exactly -32768 is kept as it is.
  __attribute__((always_inline)) static int16_t remove_dc(int16_t y, int16_t offset) noexcept {
    const int32_t d = static_cast<int32_t>(y) - offset;
    return static_cast<int16_t>(d > 32767 ? 32767 : d < -32768 ? -32767 : d);
  }

  __attribute__((always_inline)) static void rebase_clock(int32_t& bit_number, int32_t& since_edge) noexcept {
    if (bit_number > kClockRebase) {
      bit_number -= 3 * kClockRebaseStep;
      since_edge -= 20 * kClockRebaseStep;
    }
  }

  // Loads the designed coefficient sets; the decoding state is set by reset().
  cid_decoder();
  virtual ~cid_decoder();

  cid_decoder(const cid_decoder&) = delete;
  cid_decoder& operator=(const cid_decoder&) = delete;

  // One input sample. True: the message ended or reached 300 characters; the
  // owner must call reset() before the next sample.
  virtual bool decode_sample(int16_t x);
  virtual void reset();

  // Block path: decode_sample over x[0..n) with the front half computed for
  // the run at once (block kernels, ring buffers), the same bits and the same
  // callbacks in the same order. Returns how many samples it consumed; it
  // stops after the sample that ends a message (ended = true; the owner must
  // call reset() before the next sample) and after any sample that reached
  // OnLowPassMark, OnFoundCarrier or OnCidData, so that the owner can act
  // between samples as it would around decode_sample. The public state is
  // brought up to date before each of those callbacks, so an exception from
  // one leaves it exactly as decode_sample would. At most one record block
  // (TESSIC_BLOCK_SAMPLES) per call. With demod_hook set it is decode_sample for one sample. The
  // front half runs on the given kernel set.
  std::size_t decode_run(const int16_t* x, std::size_t n, bool& ended, const kernel_table& kernels = active_kernels());
  // False promises that OnDemodSample is the base one, which does nothing,
  // and that decode_sample is the base one: decode_run then decodes the run
  // itself, skips OnDemodSample and appends a run's y values to the history
  // under one lock (before any other callback, before the DC estimate and at
  // the end of the run) instead of one lock per sample.
  bool demod_hook = true;

  // Line events, called by the tool's handlers of the same names.
  virtual void on_plug_in();
  virtual void on_line_ringing();
  virtual void on_line_reset();
  virtual void on_ring_cancel();
  virtual void on_line_hook_off();

  // Callbacks; the base implementations do nothing.
  virtual void OnCidData(uint8_t ch);
  virtual void OnDemodSample(int16_t y);
  virtual void OnLowPassMark(int16_t dc);
  virtual void OnFoundCarrier(int32_t mark_bits);
  virtual void OnCidReset();

  // Everything after the low-pass filter, taking the demodulated y directly:
  // the hand-off (OnDemodSample, history) and the back half. decode_sample is
  // the four filter stages followed by this.
  bool decode_demodulated(int16_t y);

  // Front-end stages.
  int16_t normalise_level(int16_t x);
  int16_t filter_input(int16_t x);
  int16_t discriminate(int16_t x);
  int16_t filter_lowpass(int16_t x);

  // Back-half stages.
  bool level_is_low(int16_t d);
  void detect_seizure(int32_t bit);
  void count_mark_run(int32_t bit);
  bool assemble_bit(int32_t bit);

  history_ring lowpass_history;
  std::mutex history_lock;
  int16_t dc_offset = 8;
  bool dc_fixed = false;
  int16_t input_coefs[31];
  int16_t disc_coefs[5];  // b0, b1, b2, a1, a2
  int16_t lowpass_coefs[15];
  uint8_t message_bytes[kMaxCharacters] = {};
  int32_t level_window[7] = {};  // magnitudes 0..32768, newest first
  int32_t zero_run = 0;          // latest y values of exactly 0 in a row, 0..kSilentRun
  int16_t input_delay[31] = {};
  int16_t disc_delay[5] = {};  // x0, x1, x2, y1, y2
  int16_t lowpass_delay[15] = {};
  bool seizure_found = false;
  bool mark_found = false;
  bool receiving = false;
  int32_t alt_last_bit = 0;
  int32_t alt_count = 0;
  int32_t mark_run = 0;
  int32_t byte_count = 0;
  int32_t since_edge = 0;
  int32_t decision_wait = 4;
  int32_t bit_number = 1;
  int32_t frame_pos = 1;
  int16_t prev_demod = 0;
  uint16_t shift_reg = 0;
  int32_t norm_pos = 0;  // 0..31
  int16_t norm_ring[32] = {};
};

}  // namespace tessic
