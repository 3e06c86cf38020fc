#include "host/cli/live_line.h"

#include "host/audio/audio_file.h"
#include "signals/dtmf_generator.h"

#include <algorithm>
#include <array>

namespace tessic::cli {

live_line::live_line(std::size_t index, unsigned capture_rate, bool agc_off, const std::string& output_path,
                     bool mask_dtmf)
    : index_(index), sink_(agc_off) {
  if (capture_rate != static_cast<unsigned>(audio::kLineRate))
    resampler_ = std::make_unique<audio::resampler>(capture_rate, audio::kLineRate, 1);
  if (!output_path.empty()) {
    writer_ = std::make_unique<audio::live_wav_writer>(output_path);
    output_path_ = output_path;
    if (mask_dtmf) masker_ = std::make_unique<diagnostics::live_dtmf_masker>();
  }
  // Comes after the steps that can throw audio_error: a constructor that throws does not run the
  // destructor, so a tool created earlier would not be released.
  tool_ = create_tessic_vtool(&sink_, 0);
  pending_.reserve(8192);
}

live_line::~live_line() {
  if (tool_) tool_->release();
}

void live_line::feed(const int16_t* samples, std::size_t count, std::size_t stride, std::size_t block_limit,
                     std::vector<uint32_t>& line_events, std::vector<live_event>& events) {
  take(samples, count, stride);
  while (block_ready(block_limit)) {
    int16_t* const block = begin_block(line_events, events);
    tool_->handle_record_wave(block, static_cast<uint32_t>(TESSIC_BLOCK_SAMPLES * sizeof(int16_t)));
    end_block(events);
  }
  settle(block_limit);
}

void live_line::take(const int16_t* samples, std::size_t count, std::size_t stride) {
  if (resampler_) {
    resample_in_.resize(count);
    for (std::size_t i = 0; i < count; ++i) resample_in_[i] = static_cast<float>(samples[i * stride]) / 32768.0f;
    resample_out_.clear();
    resampler_->process(resample_in_, resample_out_);
    for (const float x : resample_out_) pending_.push_back(audio::float_to_pcm(x));
  } else {
    for (std::size_t i = 0; i < count; ++i) pending_.push_back(samples[i * stride]);
  }
}

bool live_line::block_ready(std::size_t block_limit) const {
  return pending_.size() - pending_from_ >= TESSIC_BLOCK_SAMPLES && counts_.blocks < block_limit;
}

void live_line::settle(std::size_t block_limit) {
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

int16_t* live_line::begin_block(std::vector<uint32_t>& line_events, std::vector<live_event>& events) {
  const std::size_t block = counts_.blocks;
  // Every line is plugged in before its first block, so that on-hook caller
  // ID is decoded without any further event.
  if (block == 0) line_events.insert(line_events.begin(), TESSIC_EVENT_PLUG_IN);
  for (const uint32_t code : line_events) {
    events.push_back({live_event::kind::line_event, block, code, {}, {}});
    tool_->handle_line_event(code);
    take_reports(events);
  }
  line_events.clear();
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_from_), TESSIC_BLOCK_SAMPLES, block_.begin());
  pending_from_ += TESSIC_BLOCK_SAMPLES;
  raw_ = block_;  // the tool levels block_ in place
  return block_.data();
}

void live_line::end_block(std::vector<live_event>& events) {
  const std::size_t block = counts_.blocks;
  take_reports(events);
  if (masker_) {
    masker_->push(raw_, block_, block_keys_, released_);
    write_levelled(released_.data(), released_.size());
    released_.clear();
  } else {
    write_levelled(block_.data(), TESSIC_BLOCK_SAMPLES);
  }
  block_keys_.clear();
  assembler_.tick(block, closed_);
  messages_to_events(events);
  ++counts_.blocks;
}

void live_line::take_reports(std::vector<live_event>& events) {
  const std::size_t block = counts_.blocks;
  for (const auto& r : sink_.reports()) {
    switch (r.what) {
      case live_report::kind::dtmf:
        events.push_back({live_event::kind::dtmf, block, r.value, {}, {}});
        ++counts_.keys;
        if (counts_.last_keys.size() >= kKeptKeys) counts_.last_keys.erase(0, 1);
        counts_.last_keys.push_back(synth::dtmf_key_char(static_cast<int>(r.value)));
        block_keys_.push_back(synth::dtmf_key_char(static_cast<int>(r.value)));
        break;
      case live_report::kind::cid_carrier: assembler_.carrier(block, closed_); break;
      case live_report::kind::cid_byte: assembler_.byte(static_cast<uint8_t>(r.value), block, closed_); break;
    }
  }
  sink_.reports().clear();
  // Runs after the whole loop, so a message closed by one of these reports is listed behind the
  // keys of the same call.
  messages_to_events(events);
}

void live_line::messages_to_events(std::vector<live_event>& events) {
  for (auto& g : closed_) {
    // The event carries the group's carrier_block, not the current block, so block numbers in
    // events may step back. The bytes are parsed before g is moved from.
    live_event e{live_event::kind::caller_id, g.carrier_block, 0, {}, {}};
    e.message = callerid::parse_cid_message(g.bytes);
    e.group = std::move(g);
    ++counts_.caller_ids;
    if (e.message.status == callerid::parse_status::ok) ++counts_.caller_ids_ok;
    events.push_back(std::move(e));
  }
  closed_.clear();
}

void live_line::write_levelled(const int16_t* samples, std::size_t n) {
  if (!writer_) return;
  try {
    writer_->write(std::span<const int16_t>(samples, n));
  } catch (const audio::audio_error& e) {
    // The copy keeps what was written; the line goes on without it.
    output_error_ = e.what();
    // Without a writer, later calls return at once; the masker keeps running and its output is
    // dropped.
    writer_.reset();
  }
}

void live_line::finish(std::vector<live_event>& events) {
  assembler_.finish(closed_);
  messages_to_events(events);
  if (masker_) {
    // The masker's held samples must reach the writer before it is closed. Samples short of a
    // whole block stay in pending_.
    masker_->finish(released_);
    write_levelled(released_.data(), released_.size());
    released_.clear();
  }
  if (writer_) {
    try {
      writer_->close();
    } catch (const audio::audio_error& e) {
      output_error_ = e.what();
    }
    writer_.reset();
  }
}

}  // namespace tessic::cli
