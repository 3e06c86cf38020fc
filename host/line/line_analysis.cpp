#include "host/line/line_analysis.h"

#include "host/audio/audio_file.h"
#include "host/callerid/cid_message_parser.h"
#include "host/line/burst_measurement.h"
#include "signals/dtmf_generator.h"

#include <algorithm>
#include <array>

namespace tessic::line {
namespace {

constexpr std::size_t kBlock = TESSIC_BLOCK_SAMPLES;
// A key's tone is measured once this much audio has come after its end (the
// measurement looks two 20 ms frames past the tone's last frame).
constexpr std::size_t kAfterTone = 4 * kBlock;
// A key no longer joins a burst once this much has come after the time it
// could have started: its report comes a few blocks into its tone.
constexpr std::size_t kReportDelay = 4 * kBlock;

char key_char(uint32_t code) { return synth::dtmf_key_char(static_cast<int>(code)); }

}  // namespace

line_analysis::line_analysis(const line_settings& settings)
    : settings_(settings), sink_(settings.agc_off), assembler_(settings.empty_carriers) {
  if (settings.input_rate != static_cast<unsigned>(audio::kLineRate))
    resampler_ = std::make_unique<audio::resampler>(settings.input_rate, audio::kLineRate, 1);
  if (settings.mask_dtmf) masker_ = std::make_unique<diagnostics::live_dtmf_masker>();
  tool_ = create_tessic_vtool(&sink_, 0);
  pending_.reserve(8192);
  raw_.reserve(kRawKept + kRawSlack);
}

line_analysis::~line_analysis() {
  if (tool_) tool_->release();
}

void line_analysis::feed(const int16_t* samples, std::size_t count, std::size_t stride, std::size_t block_limit,
                         std::vector<line_output>& out, std::vector<int16_t>* audio) {
  take(samples, count, stride);
  run_blocks(block_limit, out, audio);
}

void line_analysis::feed(const float* samples, std::size_t count, std::size_t stride, std::size_t block_limit,
                         std::vector<line_output>& out, std::vector<int16_t>* audio) {
  take(samples, count, stride);
  run_blocks(block_limit, out, audio);
}

void line_analysis::run_blocks(std::size_t block_limit, std::vector<line_output>& out, std::vector<int16_t>* audio) {
  while (block_ready(block_limit)) {
    int16_t* const block = begin_block(out);
    tool_->handle_record_wave(block, static_cast<uint32_t>(kBlock * sizeof(int16_t)));
    end_block(out, audio);
  }
  settle(block_limit);
}

void line_analysis::take(const int16_t* samples, std::size_t count, std::size_t stride) {
  if (!resampler_) {
    if (stride == 1) {
      pending_.insert(pending_.end(), samples, samples + count);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) pending_.push_back(samples[i * stride]);
    return;
  }
  resample_in_.resize(count);
  for (std::size_t i = 0; i < count; ++i) resample_in_[i] = static_cast<float>(samples[i * stride]) / 32768.0f;
  resample_out_.clear();
  resampler_->process(resample_in_, resample_out_);
  for (const float x : resample_out_) pending_.push_back(audio::float_to_pcm(x));
}

void line_analysis::take(const float* samples, std::size_t count, std::size_t stride) {
  resample_in_.resize(count);
  for (std::size_t i = 0; i < count; ++i) resample_in_[i] = samples[i * stride];
  if (resampler_) {
    resample_out_.clear();
    resampler_->process(resample_in_, resample_out_);
  } else {
    resample_out_.swap(resample_in_);
  }
  for (const float x : resample_out_) pending_.push_back(audio::float_to_pcm(x));
}

bool line_analysis::block_ready(std::size_t block_limit) const {
  return pending_.size() - pending_from_ >= kBlock && counts_.blocks < block_limit;
}

void line_analysis::settle(std::size_t block_limit) {
  // Keep the buffer small: move the rest of a block to the front.
  if (pending_from_ > 0 && (pending_from_ >= 4096 || pending_from_ == pending_.size())) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_from_));
    pending_from_ = 0;
  }
  if (counts_.blocks >= block_limit) {
    pending_.clear();
    pending_from_ = 0;
  }
}

void line_analysis::apply_line_events(std::vector<line_output>& out) {
  const std::size_t block = counts_.blocks;
  for (const uint32_t code : waiting_) {
    // The keys before the event are grouped before it.
    settle_keys(true, out);
    emit_burst(tracker_.line_event(code), out);
    if (code == TESSIC_EVENT_RINGING && !first_ring_) first_ring_ = block * kBlock;
    emit({.what = timeline_entry::kind::line_event, .block = block, .code = code}, out);
    tool_->handle_line_event(code);
    take_notices(out);
  }
  waiting_.clear();
}

int16_t* line_analysis::begin_block(std::vector<line_output>& out, std::size_t n) {
  const std::size_t block = counts_.blocks;
  if (block == 0 && settings_.plug_in_at_start &&
      std::find(waiting_.begin(), waiting_.end(), TESSIC_EVENT_PLUG_IN) == waiting_.end())
    waiting_.insert(waiting_.begin(), TESSIC_EVENT_PLUG_IN);
  apply_line_events(out);
  block_n_ = n;
  block_.fill(0);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_from_), n, block_.begin());
  pending_from_ += n;
  if (raw_.size() >= kRawKept + kRawSlack) {
    // Whole blocks, so that frame grids on the kept audio stay those of the stream.
    const std::size_t drop = raw_.size() - kRawKept;
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(drop));
    raw_base_ += drop;
  }
  raw_.insert(raw_.end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(n));
  raw_block_ = block_;  // the tool levels block_ in place
  if (recorded_) recorded_->insert(recorded_->end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(n));
  return block_.data();
}

void line_analysis::end_block(std::vector<line_output>& out, std::vector<int16_t>* audio) {
  const std::size_t block = counts_.blocks;
  const std::size_t n = block_n_;
  take_notices(out);
  const auto levelled = std::span<const int16_t>(block_).first(n);
  if (masker_) {
    masker_->push(std::span<const int16_t>(raw_block_).first(n), levelled, block_keys_, released_);
    if (audio) audio->insert(audio->end(), released_.begin(), released_.end());
    released_.clear();
    emit_masked(false, out);
  } else if (audio) {
    audio->insert(audio->end(), levelled.begin(), levelled.end());
  }
  block_keys_.clear();
  assembler_.tick(block, closed_);
  ++counts_.blocks;
  close_messages(false, out);
  settle_keys(false, out);
}

std::size_t line_analysis::settled_block() const {
  std::size_t from = counts_.blocks;
  if (const auto open = assembler_.open_block()) from = std::min(from, *open);
  for (const auto& g : closed_) from = std::min(from, g.carrier_block);
  for (const auto& e : measuring_) from = std::min(from, e.block);
  if (settings_.dtmf_caller_id) {
    if (!keys_.empty()) from = std::min(from, keys_.front().block);
    if (const auto first = tracker_.first_block()) from = std::min(from, *first);
  }
  return from;
}

void line_analysis::take_notices(std::vector<line_output>& out) {
  const std::size_t block = counts_.blocks;
  for (const auto& n : sink_.notices()) {
    switch (n.what) {
      case tool_notice::kind::dtmf:
        emit({.what = timeline_entry::kind::dtmf, .block = block, .code = n.value}, out);
        block_keys_.push_back(key_char(n.value));
        if (settings_.dtmf_caller_id) keys_.push_back({block, n.value, std::nullopt});
        break;
      case tool_notice::kind::cid_carrier:
        out.push_back({.what = line_output::kind::carrier, .block = block});
        if (!settings_.fsk_caller_id) break;
        // An FSK caller ID ends a burst of keys.
        settle_keys(true, out);
        emit_burst(tracker_.fsk_caller_id(), out);
        assembler_.carrier(block, closed_);
        break;
      case tool_notice::kind::cid_byte:
        if (settings_.fsk_caller_id) assembler_.byte(static_cast<uint8_t>(n.value), block, closed_);
        break;
    }
  }
  sink_.notices().clear();
  close_messages(false, out);
}

// Closed messages wait for the block after their last byte's, which the
// burst's measurement looks into; without diagnostics they go at once.
void line_analysis::close_messages(bool all, std::vector<line_output>& out) {
  for (auto& g : closed_) {
    timeline_entry e{.what = timeline_entry::kind::caller_id, .block = g.carrier_block};
    e.message = callerid::parse_cid_message(g.bytes);
    e.group = std::move(g);
    measuring_.push_back(std::move(e));
  }
  closed_.clear();
  std::size_t done = 0;
  for (; done < measuring_.size(); ++done) {
    timeline_entry& e = measuring_[done];
    if (settings_.diagnostics) {
      if (!all && stream_end() < (e.group.end_block + 2) * kBlock) break;
      e.burst = measure_burst(e);
    }
    const auto span = e.burst ? std::optional<diagnostics::sample_span>({e.burst->start_sample, e.burst->end_sample})
                              : std::nullopt;
    // A carrier no byte followed stays only where a burst was found (an FSK
    // mark that ended in nothing is what a failing line looks like).
    if (e.group.bytes.empty() && !e.burst) continue;
    emit(std::move(e), out);
    if (span) out.push_back({.what = line_output::kind::burst, .span = *span});
  }
  measuring_.erase(measuring_.begin(), measuring_.begin() + static_cast<std::ptrdiff_t>(done));
}

std::optional<diagnostics::fsk_burst_diagnostics> line_analysis::measure_burst(const timeline_entry& e) const {
  // Measured on the kept audio with the hints made relative to it; the
  // ring's position is applied here, as the measurement works on a window.
  diagnostics::burst_hints hints = burst_hints_of(e, std::nullopt);
  if (hints.carrier_sample < raw_base_) return std::nullopt;
  hints.carrier_sample -= raw_base_;
  if (hints.last_byte_sample) *hints.last_byte_sample -= raw_base_;
  auto d = diagnostics::measure_fsk_burst(raw_, hints);
  if (!d) return d;
  d->start_sample += raw_base_;
  d->mark_sample += raw_base_;
  d->message_sample += raw_base_;
  d->end_sample += raw_base_;
  if (first_ring_) d->after_ring_ms = (static_cast<double>(d->start_sample) - static_cast<double>(*first_ring_)) / 8.0;
  return d;
}

// Keys go to the caller-ID grouping once their tone has ended (or at once
// with all: before a line event, a carrier or the end), each with its tone
// measured on the kept audio; a burst closes once no further key can join it.
void line_analysis::settle_keys(bool all, std::vector<line_output>& out) {
  std::size_t done = 0;
  for (; done < keys_.size(); ++done) {
    pending_key& k = keys_[done];
    const std::size_t report = k.block * kBlock;
    const bool held_long = stream_end() >= report + kRawKept / 2;  // taken as it is
    if (!all && !held_long) {
      // The full measurement once the tone has gone from the newest 20 ms
      // and the audio it looks at after the tone's end has come: once per
      // key, not per block while it sounds.
      if (!k.quiet_from) {
        if (raw_.size() >= kBlock && diagnostics::dtmf_tone_present(raw_, key_char(k.code), raw_.size() - kBlock)) break;
        k.quiet_from = stream_end();
      }
      if (stream_end() < *k.quiet_from + kAfterTone) break;
    }
    std::optional<diagnostics::dtmf_tone_diagnostics> tone;
    if (report >= raw_base_) {
      tone = diagnostics::measure_dtmf_tone(raw_, key_char(k.code), report - raw_base_);
      if (tone) {
        tone->start_sample += raw_base_;
        tone->end_sample += raw_base_;
      }
    }
    if (!all && !held_long && tone && tone->end_sample + kAfterTone > stream_end()) break;  // back again
    emit_burst(tracker_.key(k.block, k.code, tone), out);
  }
  keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(done));
  if (!keys_.empty()) return;
  if (const auto until = tracker_.open_until(); until && stream_end() >= *until + kReportDelay)
    emit_burst(tracker_.flush(), out);
}

void line_analysis::emit_burst(std::optional<dtmf_cid_burst> b, std::vector<line_output>& out) {
  if (b) emit(std::move(b->entry), out);
}

void line_analysis::emit(timeline_entry e, std::vector<line_output>& out) {
  switch (e.what) {
    case timeline_entry::kind::dtmf:
      ++counts_.keys;
      if (counts_.last_keys.size() >= kKeptKeys) counts_.last_keys.erase(0, 1);
      counts_.last_keys.push_back(key_char(e.code));
      break;
    case timeline_entry::kind::caller_id:
      ++counts_.caller_ids;
      if (e.dtmf_cid ? e.dtmf_cid->message.status == callerid::dtmf_cid_status::ok
                     : e.message.status == callerid::parse_status::ok)
        ++counts_.caller_ids_ok;
      break;
    case timeline_entry::kind::line_event: break;
  }
  out.push_back({.what = line_output::kind::entry, .entry = std::move(e)});
}

// A masked span is handed on once a later one exists (until then it may
// still grow), the rest at the end.
void line_analysis::emit_masked(bool all, std::vector<line_output>& out) {
  const auto& spans = masker_->spans();
  const std::size_t final_spans = all ? spans.size() : (spans.empty() ? 0 : spans.size() - 1);
  for (; masked_out_ < final_spans; ++masked_out_)
    out.push_back({.what = line_output::kind::masked, .span = spans[masked_out_]});
}

void line_analysis::end_input() {
  if (input_ended_) return;
  input_ended_ = true;
  if (!settings_.partial_last_block || !resampler_) return;
  // What the resampler's filter still holds.
  resample_out_.clear();
  resampler_->flush(resample_out_);
  for (const float x : resample_out_) pending_.push_back(audio::float_to_pcm(x));
}

void line_analysis::last_block(std::vector<line_output>& out, std::vector<int16_t>* audio) {
  if (!settings_.partial_last_block || pending_.size() - pending_from_ >= kBlock || pending_.size() == pending_from_)
    return;
  const std::size_t n = pending_.size() - pending_from_;
  int16_t* const block = begin_block(out, n);
  tool_->handle_record_wave(block, static_cast<uint32_t>(n * sizeof(int16_t)));
  end_block(out, audio);
}

void line_analysis::finish(std::vector<line_output>& out, std::vector<int16_t>* audio) {
  if (settings_.partial_last_block) {
    end_input();
    run_blocks(SIZE_MAX, out, audio);
    last_block(out, audio);
  }
  pending_.clear();
  pending_from_ = 0;
  apply_line_events(out);
  assembler_.finish(closed_);
  close_messages(true, out);
  settle_keys(true, out);
  emit_burst(tracker_.flush(), out);
  if (masker_) {
    masker_->finish(released_);
    if (audio) audio->insert(audio->end(), released_.begin(), released_.end());
    released_.clear();
    emit_masked(true, out);
  }
}

}  // namespace tessic::line
