#include "src/tool/block_schedule.h"

#include <cstring>

namespace tessic {

block_schedule::block_schedule(cid_decoder* cid, dtmf_decoder* dtmf, const voice_agc* agc, const int16_t* block,
                               bool off_hook, const kernel_table& kernels,
                               const cid_run::front_result* cid_front) noexcept
    : kernels_(kernels), cid_(cid), cid_front_(cid_front), off_hook_(off_hook) {
  std::memcpy(input_, block, sizeof input_);
  if (dtmf != nullptr) {
    dtmf_.emplace(*dtmf, block, off_hook, kernels);
    std::memcpy(dtmf_state_, dtmf->goertzel_state, sizeof dtmf_state_);
    std::memcpy(dtmf_coefs_, dtmf->tone_coefs, sizeof dtmf_coefs_);
  }
  if (agc != nullptr) {
    agc_ = agc_before_ = *agc;
    agc_on_ = agc_.block_path_applies(args_.fresh);
  }
}

namespace {

// Bit for bit, so that a NaN or a signed zero counts as what it is.
bool same_agc(const voice_agc& a, const voice_agc& b) noexcept {
  // memcmp sees raw bytes, so padding or a field of another size would make the comparison
  // unreliable.
  static_assert(sizeof(voice_agc) == 8 * sizeof(float), "every field of the AGC is compared");
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

std::size_t block_schedule::run(bool& ended) {
  ended = false;
  if (ran_) return 0;
  ran_ = true;
  if (cid_ != nullptr) {
    cid_run_.emplace(*cid_, input_, kLength, kernels_);
    if (cid_front_ != nullptr) cid_run_->adopt(*cid_front_);
    args_.cid = &*cid_run_;
  }
  args_.dtmf = dtmf_ ? &*dtmf_ : nullptr;
  if (agc_on_) {
    std::memcpy(levelled_, input_, sizeof levelled_);
    args_.agc = &agc_;
    args_.levelled = levelled_;
  }
  kernels_.stage_block(args_);
  dtmf_done_ = true;
  if (cid_ == nullptr) return 0;
  if (args_.cid_stop < kLength) {
    ended = cid_run_->finish(args_.cid_stop, args_.clock);
    return args_.cid_stop + 1;
  }
  cid_run_->commit(kLength, args_.clock);
  return kLength;
}

bool block_schedule::dtmf_ready(const dtmf_decoder& dtmf, const int16_t* block, bool off_hook) const noexcept {
  return dtmf_done_ && dtmf_.has_value() && off_hook == off_hook_ && std::memcmp(block, input_, sizeof input_) == 0 &&
         std::memcmp(dtmf.goertzel_state, dtmf_state_, sizeof dtmf_state_) == 0 &&
         std::memcmp(dtmf.tone_coefs, dtmf_coefs_, sizeof dtmf_coefs_) == 0;
}

bool block_schedule::agc_ready(const voice_agc& agc, const int16_t* block) const noexcept {
  return args_.agc_done && same_agc(agc, agc_before_) && std::memcmp(block, input_, sizeof input_) == 0;
}

void block_schedule::commit_agc(voice_agc& agc, int16_t* block) const noexcept {
  // Needs agc_ready() to have just returned true; levelled_ is not filled unless the AGC ran.
  agc = agc_;
  std::memcpy(block, levelled_, sizeof levelled_);
}

}  // namespace tessic
