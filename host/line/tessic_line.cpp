// The C interface of include/tessic_line.h over line_analysis: settings
// checked, events turned into the header's fixed layout, and no exception
// let out.
#include "tessic_line.h"

#include "host/audio/audio_file.h"
#include "host/line/event_json.h"
#include "host/line/line_analysis.h"
#include "signals/dtmf_generator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

using tessic::line::line_analysis;
using tessic::line::line_output;
using tessic::line::timeline_entry;
using json = nlohmann::ordered_json;

// Two steps are needed because # quotes its argument unexpanded: the outer macro expands the
// version macro to its number first, then the inner one quotes that number. Quoting directly would
// give the macro's name. The quoted parts and the "." literals then join into one string.
#define TESSIC_LINE_STR2(x) #x
#define TESSIC_LINE_STR(x) TESSIC_LINE_STR2(x)
constexpr const char* kVersion = TESSIC_LINE_STR(TESSIC_LINE_VERSION_MAJOR) "." TESSIC_LINE_STR(
    TESSIC_LINE_VERSION_MINOR) "." TESSIC_LINE_STR(TESSIC_LINE_VERSION_PATCH);

constexpr std::size_t kBlock = TESSIC_BLOCK_SAMPLES;
constexpr std::size_t kFeedChunk = 4096;  // samples copied out of the caller's buffer at a time

// An event with the storage its pointers point into.
struct stored_event {
  // Value-initialised, so whatever a kind of event does not set reads as zero: a carrier, for
  // instance, has no key, code or burst.
  tessic_line_event ev{};
  std::string json_text;
  std::string type_name;
  std::string status;
  std::vector<uint8_t> bytes;
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<tessic_line_field> fields;

  // After a copy or move: the pointers at this event's own storage.
  void point() {
    // A short string may be stored inside the string object itself, so moving the event can change
    // the address even though the text is the same. That is why pointers taken before a move
    // cannot be kept.
    ev.json = json_text.c_str();
    ev.json_length = json_text.size();
    ev.type_name = type_name.c_str();
    ev.status = status.c_str();
    // No bytes gives a null pointer with a count of 0, and the fields below follow the same rule.
    ev.bytes = bytes.empty() ? nullptr : bytes.data();
    ev.byte_count = bytes.size();
    // Keys and values are parallel lists: index i in both makes field i, so they must be filled
    // together. The resize comes before the address is taken because it may reallocate.
    fields.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      fields[i] = {keys[i].c_str(), values[i].c_str(), values[i].size()};
    ev.fields = fields.empty() ? nullptr : fields.data();
    ev.field_count = fields.size();
  }
};

// Compact, one-line JSON. With the replace handler, bytes that are not valid UTF-8 become the
// replacement character; the default handler would throw, and one garbled name would lose the
// event.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

double seconds_of(std::size_t sample) { return static_cast<double>(sample) / 8000.0; }

// A value that was not measured is NaN, since 0 is a possible level or twist. The initialiser is
// positional and so depends on the field order of tessic_line_burst. With no diagnostics, measured
// stays 0; with them it is 1, though single values may still be NaN.
void set_burst(const tessic::diagnostics::fsk_burst_diagnostics* d, tessic_line_burst& b) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  b = {0, nan, nan, nan, nan, nan, nan, 0, 0};
  if (!d) return;
  b.measured = 1;
  if (d->mark) b.mark_hz = d->mark->hz;
  if (d->space) b.space_hz = d->space->hz;
  b.level_dbm0 = d->level_dbm0.value_or(nan);
  b.twist_db = d->twist_db.value_or(nan);
  b.noise_dbm0 = d->noise_dbm0.value_or(nan);
  b.snr_db = d->snr_db.value_or(nan);
  b.start_sample = d->start_sample;
  b.end_sample = d->end_sample;
}

// Fills the storage and the plain values only. The pointers are left to point(), which to_event
// calls once the strings and vectors have stopped growing.
void set_entry(const timeline_entry& e, stored_event& s) {
  const json j = tessic::line::entry_json(e);
  s.json_text = dump(j);
  // Widened before multiplying, so the product is 64-bit even where size_t is not. Block 3 starts
  // at sample 3 * kBlock and, by default, ends at 4 * kBlock; a caller ID replaces that end below.
  s.ev.sample = static_cast<uint64_t>(e.block) * kBlock;
  s.ev.end_sample = s.ev.sample + kBlock;
  switch (e.what) {
    case timeline_entry::kind::line_event:
      s.ev.kind = TESSIC_LINE_KIND_LINE_EVENT;
      s.ev.code = e.code;
      return;
    case timeline_entry::kind::dtmf:
      s.ev.kind = TESSIC_LINE_KIND_KEY;
      s.ev.code = e.code;
      s.ev.key = tessic::synth::dtmf_key_char(static_cast<int>(e.code));
      return;
    case timeline_entry::kind::caller_id: break;
  }
  s.ev.kind = TESSIC_LINE_KIND_CALLER_ID;
  for (const auto& [key, value] : j.at("fields").items()) {
    s.keys.push_back(key);
    // A string is handed over as its bare text, without JSON quotes; any other value is given as
    // its JSON text, so a number 5 becomes "5".
    s.values.push_back(value.is_string() ? value.get<std::string>() : dump(value));
  }
  if (e.dtmf_cid) {
    const auto& m = e.dtmf_cid->message;
    s.ev.standard = TESSIC_LINE_STANDARD_DTMF;
    s.type_name = "dtmf";
    s.status = std::string(tessic::callerid::dtmf_cid_status_name(m.status));
    // For a caller ID sent as keys, the bytes are the key characters. The FSK values (message
    // type, checksum, skipped and extra bytes) stay zero.
    s.bytes.assign(m.keys.begin(), m.keys.end());
    // end_block is the last block of the message, while end_sample is one past its last sample,
    // hence the + 1: an end block of 9 gives 10 * kBlock.
    s.ev.end_sample = (static_cast<uint64_t>(e.dtmf_cid->end_block) + 1) * kBlock;
    set_burst(nullptr, s.ev.burst);
    return;
  }
  s.ev.standard = TESSIC_LINE_STANDARD_FSK;
  s.ev.message_type = e.message.type;
  s.type_name = std::string(tessic::callerid::message_type_name(e.message.type));
  s.status = std::string(tessic::callerid::status_name(e.message.status));
  s.ev.checksum_ok = e.message.checksum_ok ? 1 : 0;
  s.bytes = e.group.bytes;
  s.ev.skipped_bytes = e.group.skipped;
  s.ev.extra_bytes = e.group.discarded;
  s.ev.end_sample = (static_cast<uint64_t>(e.group.end_block) + 1) * kBlock;
  set_burst(e.burst ? &*e.burst : nullptr, s.ev.burst);
}

// The strings and vectors live in the returned object, so its pointers must be set again wherever
// it finally rests: deliver does so for current, and poll after taking an event off the queue.
stored_event to_event(const line_output& o) {
  stored_event s;
  switch (o.what) {
    case line_output::kind::entry: set_entry(o.entry, s); break;
    case line_output::kind::carrier:
      s.ev.kind = TESSIC_LINE_KIND_CARRIER;
      s.ev.sample = static_cast<uint64_t>(o.block) * kBlock;
      s.ev.end_sample = s.ev.sample + kBlock;
      s.json_text = dump(json{{"time", tessic::line::block_seconds(o.block)}, {"event", "carrier"}});
      break;
    case line_output::kind::burst:
    case line_output::kind::masked: {
      const bool burst = o.what == line_output::kind::burst;
      s.ev.kind = burst ? TESSIC_LINE_KIND_BURST : TESSIC_LINE_KIND_MASKED;
      // Spans are already in samples, unlike the block numbers above, so they are not multiplied
      // by kBlock.
      s.ev.sample = o.span.start;
      s.ev.end_sample = o.span.end;
      s.json_text = dump(json{{"time", seconds_of(o.span.start)},
                              {"event", burst ? "burst" : "masked"},
                              {"start", seconds_of(o.span.start)},
                              {"end", seconds_of(o.span.end)}});
      break;
    }
  }
  s.point();
  return s;
}

// The sizes of the settings struct as each version of the header had it:
// a caller built against any of them is served, with the defaults for the
// fields its header did not have yet. Fields are only ever added at the
// end, so a size names a version; 1.0's ends with user_data.
constexpr std::size_t kSettingsSizes[] = {
    offsetof(tessic_line_settings, user_data) + sizeof(void*),  // 1.0
};
// With the sizes listed in ascending order, this also keeps any accepted size within the struct,
// which the memcpy in tessic_line_create relies on.
static_assert(kSettingsSizes[std::size(kSettingsSizes) - 1] == sizeof(tessic_line_settings),
              "a new settings field needs its version's size listed here");

bool known_settings_size(std::uint32_t size) {
  return std::find(std::begin(kSettingsSizes), std::end(kSettingsSizes), size) != std::end(kSettingsSizes);
}

int check_settings(const tessic_line_settings& s) {
  if (s.input_rate < 1000 || s.input_rate > 768000) return TESSIC_LINE_ERROR_SETTINGS;
  if (s.input_format != TESSIC_LINE_FORMAT_S16 && s.input_format != TESSIC_LINE_FORMAT_F32)
    return TESSIC_LINE_ERROR_SETTINGS;
  // Refuses unknown bits only. Zero passes and turns both kinds of caller ID off.
  if ((s.caller_id & ~(TESSIC_LINE_CID_FSK | TESSIC_LINE_CID_DTMF)) != 0) return TESSIC_LINE_ERROR_SETTINGS;
  if (s.queue_capacity < 1 || s.queue_capacity > 65536) return TESSIC_LINE_ERROR_SETTINGS;
  if (s.dtmf_threshold != 0) return TESSIC_LINE_ERROR_SETTINGS;
  return TESSIC_LINE_OK;
}

}  // namespace

// The state behind one handle. The analysis appends to outputs and audio, and deliver empties both
// after each chunk, so they are only a hand-over area; what waits for the caller sits in queue.
struct tessic_line {
  tessic_line_settings settings{};
  std::unique_ptr<line_analysis> analysis;
  std::vector<line_output> outputs;
  std::vector<int16_t> audio;
  std::vector<int16_t> s16;
  std::vector<float> f32;
  std::deque<stored_event> queue;
  // Owns the text and bytes that the caller's event points into, so those pointers hold only until
  // the next event is handed out or the line is destroyed.
  stored_event current;  // the event last handed out
  uint64_t dropped = 0;
  // Set while the caller's code runs. Feeding or finishing from there would change outputs while
  // deliver is still looping over it, so the entry points that change the line refuse while this
  // is set.
  bool in_callback = false;
  bool finished = false;

  std::vector<int16_t>* audio_out() { return settings.audio_callback ? &audio : nullptr; }

  // Hands on what the analysis produced: by callback or into the queue.
  void deliver() {
    // Audio goes out before the events of the same chunk, so the listener already has a chunk's
    // samples when its events arrive.
    if (settings.audio_callback && !audio.empty()) {
      in_callback = true;
      settings.audio_callback(settings.user_data, audio.data(), audio.size());
      in_callback = false;
    }
    audio.clear();
    for (const auto& o : outputs) {
      // With a callback set, the queue is never filled, and tessic_line_poll returns 0.
      if (settings.callback) {
        current = to_event(o);
        current.point();
        in_callback = true;
        settings.callback(settings.user_data, &current.ev);
        in_callback = false;
      } else if (queue.size() < settings.queue_capacity) {
        queue.push_back(to_event(o));
      } else {
        // A full queue keeps its older events and loses the new one. With a capacity of 256 and
        // 300 events never polled, the first 256 stay and 44 are counted here.
        ++dropped;
      }
    }
    outputs.clear();
  }
};

namespace {

// Runs f, turning what it throws into a code.
template <class F>
int guarded(tessic_line* line, F&& f) {
  // An exception must not cross into a C caller. The particular types come before the catch-all,
  // which would otherwise take them too.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    // An exception out of a callback skips the line that clears the flag. Left set, it would make
    // every later call answer busy and destroy do nothing.
    if (line) line->in_callback = false;
    return TESSIC_LINE_ERROR_MEMORY;
  } catch (const tessic::audio::audio_error&) {
    if (line) line->in_callback = false;
    return TESSIC_LINE_ERROR_AUDIO;
  } catch (...) {
    if (line) line->in_callback = false;
    return TESSIC_LINE_ERROR_INTERNAL;
  }
}

}  // namespace

extern "C" {

const char* tessic_line_version(void) { return kVersion; }

uint32_t tessic_line_version_number(void) { return TESSIC_LINE_VERSION_NUMBER; }

const char* tessic_line_strerror(int error) {
  switch (error) {
    case TESSIC_LINE_OK: return "no error";
    case TESSIC_LINE_ERROR_ARGUMENT: return "invalid argument";
    case TESSIC_LINE_ERROR_SETTINGS: return "invalid settings";
    case TESSIC_LINE_ERROR_MEMORY: return "out of memory";
    case TESSIC_LINE_ERROR_AUDIO: return "the input sample rate cannot be converted";
    case TESSIC_LINE_ERROR_FINISHED: return "the line's audio has already ended";
    case TESSIC_LINE_ERROR_BUSY: return "called from inside the line's own callback";
    case TESSIC_LINE_ERROR_INTERNAL: return "internal error";
    default: return "unknown error";
  }
}

void tessic_line_settings_init(tessic_line_settings* settings) {
  if (!settings) return;
  *settings = tessic_line_settings{};
  // The size tells tessic_line_create which version of the struct the caller was built with, so a
  // struct that skips this function must set it itself.
  settings->size = sizeof(tessic_line_settings);
  settings->input_rate = 8000;
  settings->input_format = TESSIC_LINE_FORMAT_S16;
  settings->agc = 1;
  settings->mask_dtmf = 0;
  settings->diagnostics = 1;
  settings->caller_id = TESSIC_LINE_CID_FSK | TESSIC_LINE_CID_DTMF;
  settings->queue_capacity = 256;
  settings->dtmf_threshold = 0;
  settings->plug_in = 1;
}

// Returns null on failure, with the reason in error if that is not null. The settings are merged
// with the defaults, checked, and only then turned into an analysis.
tessic_line* tessic_line_create(const tessic_line_settings* settings, int* error) {
  int code = TESSIC_LINE_OK;
  tessic_line* line = nullptr;
  if (!settings) {
    code = TESSIC_LINE_ERROR_ARGUMENT;
  } else if (!known_settings_size(settings->size)) {
    // Smaller than 1.0's, or from a newer header than this library's: the
    // fields it would ignore could change what the caller gets.
    code = TESSIC_LINE_ERROR_SETTINGS;
  } else {
    // An older caller's struct over the defaults of the fields it lacks.
    tessic_line_settings s;
    // Defaults first, then the caller's bytes on top: fields beyond the caller's size keep their
    // defaults.
    tessic_line_settings_init(&s);
    std::memcpy(&s, settings, settings->size);
    // The copy brought the caller's size along; from here on the struct is a full one.
    s.size = sizeof s;
    code = check_settings(s);
    if (code == TESSIC_LINE_OK) {
      code = guarded(nullptr, [&] {
        auto made = std::make_unique<tessic_line>();
        made->settings = s;
        tessic::line::line_settings ls;
        ls.input_rate = s.input_rate;
        ls.agc_off = s.agc == 0;
        ls.mask_dtmf = s.mask_dtmf != 0;
        ls.diagnostics = s.diagnostics != 0;
        ls.fsk_caller_id = (s.caller_id & TESSIC_LINE_CID_FSK) != 0;
        ls.dtmf_caller_id = (s.caller_id & TESSIC_LINE_CID_DTMF) != 0;
        ls.partial_last_block = true;
        ls.plug_in_at_start = s.plug_in != 0;
        made->analysis = std::make_unique<line_analysis>(ls);
        // Released last: if building the analysis throws, the unique_ptr frees the half-made line
        // and the caller gets null.
        line = made.release();
        return TESSIC_LINE_OK;
      });
    }
  }
  if (error) *error = code;
  return line;
}

void tessic_line_destroy(tessic_line* line) {
  // Inside a callback, deliver is still running on this object, so the call does nothing and the
  // line has to be destroyed after the callback has returned.
  if (!line || line->in_callback) return;
  delete line;
}

int tessic_line_feed(tessic_line* line, const void* samples, size_t byte_count) {
  if (!line) return TESSIC_LINE_ERROR_ARGUMENT;
  if (line->in_callback) return TESSIC_LINE_ERROR_BUSY;
  const bool f32 = line->settings.input_format == TESSIC_LINE_FORMAT_F32;
  const std::size_t width = f32 ? sizeof(float) : sizeof(int16_t);
  // Only whole samples are taken: 5 bytes of 16-bit audio are refused, and none of them is used. A
  // null pointer with 0 bytes is accepted and feeds nothing.
  if (byte_count % width != 0 || (!samples && byte_count != 0)) return TESSIC_LINE_ERROR_ARGUMENT;
  if (line->finished) return TESSIC_LINE_ERROR_FINISHED;
  return guarded(line, [&] {
    const auto* bytes = static_cast<const unsigned char*>(samples);
    const std::size_t count = byte_count / width;
    // Copied out in chunks: the caller's buffer need not be aligned.
    for (std::size_t at = 0; at < count; at += kFeedChunk) {
      // The last chunk is what remains: 10000 samples go in as 4096, 4096 and 1808.
      const std::size_t n = std::min(kFeedChunk, count - at);
      if (f32) {
        line->f32.resize(n);
        std::memcpy(line->f32.data(), bytes + at * width, n * width);
        line->analysis->feed(line->f32.data(), n, 1, SIZE_MAX, line->outputs, line->audio_out());
      } else {
        line->s16.resize(n);
        std::memcpy(line->s16.data(), bytes + at * width, n * width);
        line->analysis->feed(line->s16.data(), n, 1, SIZE_MAX, line->outputs, line->audio_out());
      }
      // Delivered per chunk, so a large buffer does not pile up outputs and audio, and callbacks
      // run before this call returns.
      line->deliver();
    }
    return TESSIC_LINE_OK;
  });
}

// Nothing is delivered here. Whatever the event leads to comes out with a later feed or finish.
int tessic_line_post_event(tessic_line* line, uint32_t code) {
  if (!line) return TESSIC_LINE_ERROR_ARGUMENT;
  if (line->in_callback) return TESSIC_LINE_ERROR_BUSY;
  if (code < TESSIC_LINE_EVENT_PLUG_IN || code > TESSIC_LINE_EVENT_RING_CANCEL) return TESSIC_LINE_ERROR_ARGUMENT;
  if (line->finished) return TESSIC_LINE_ERROR_FINISHED;
  return guarded(line, [&] {
    line->analysis->line_event(code);
    return TESSIC_LINE_OK;
  });
}

int tessic_line_finish(tessic_line* line) {
  if (!line) return TESSIC_LINE_ERROR_ARGUMENT;
  if (line->in_callback) return TESSIC_LINE_ERROR_BUSY;
  if (line->finished) return TESSIC_LINE_ERROR_FINISHED;
  return guarded(line, [&] {
    // Set before the work, so a finish that fails partway still ends the line and cannot be run a
    // second time on the same analysis.
    line->finished = true;
    line->analysis->finish(line->outputs, line->audio_out());
    line->deliver();
    return TESSIC_LINE_OK;
  });
}

// Returns 1 with an event, 0 when none waits, otherwise an error code. It does not test finished,
// so events left in the queue can still be fetched after the end.
int tessic_line_poll(tessic_line* line, tessic_line_event* event) {
  if (!line || !event) return TESSIC_LINE_ERROR_ARGUMENT;
  if (line->in_callback) return TESSIC_LINE_ERROR_BUSY;
  if (line->queue.empty()) return 0;
  return guarded(line, [&] {
    line->current = std::move(line->queue.front());
    line->queue.pop_front();
    // Must come between the move and the copy below: the caller's copy shares these pointers,
    // which lead into current and hold until the next successful poll.
    line->current.point();
    *event = line->current.ev;
    return 1;
  });
}

// A running total that polling does not reset.
uint64_t tessic_line_dropped_events(const tessic_line* line) { return line ? line->dropped : 0; }

// Counted in whole blocks of the 8000 Hz stream, so it differs from the number of samples fed when
// the input rate is another or a block is not yet full.
uint64_t tessic_line_samples(const tessic_line* line) {
  return line ? static_cast<uint64_t>(line->analysis->counts().blocks) * kBlock : 0;
}

}  // extern "C"
