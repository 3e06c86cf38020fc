/* tessic_line: the analysis of one telephone line, for C and C++ hosts.
 *
 * One tessic_line object per line takes the line's audio as it comes and
 * gives its events as they happen: line events, DTMF keys, the FSK carrier,
 * caller-ID messages (sent as FSK: parsed, with burst diagnostics; or as DTMF
 * keys), measured burst spans and the spans masked in the stored audio. It
 * runs the tessic_vtool tool of the line underneath (libtessic_vtool, reached
 * through create_tessic_vtool like any host) and needs nothing else of it.
 *
 *   tessic_line_settings s;
 *   tessic_line_settings_init(&s);           // defaults; size filled in
 *   s.input_rate = 16000;                     // resampled to 8000 Hz
 *   int err;
 *   tessic_line *line = tessic_line_create(&s, &err);
 *   tessic_line_feed(line, samples, bytes);   // as often as audio comes
 *   tessic_line_event ev;
 *   while (tessic_line_poll(line, &ev) == 1) puts(ev.json);
 *   tessic_line_finish(line);                 // the end of the audio
 *   ...poll again...
 *   tessic_line_destroy(line);
 *
 * Events
 *   Every event has the sample time of its record block (samples at 8000 Hz
 *   since the first sample fed), so a host can map it to its own clock, and
 *   its JSON line: the same object the tessic-vtool program prints (without
 *   the program's "file" or "line" members). Pointers in an event (strings,
 *   bytes, fields) stay valid until the next call on the same line.
 *   Without a callback, events wait in a queue of queue_capacity events;
 *   when it is full, further events are dropped and counted
 *   (tessic_line_dropped_events); none is ever overwritten. With a callback,
 *   each event is handed to it during the call that produced it, and the
 *   queue stays empty.
 *
 * Threads
 *   One line is used by one thread at a time (calls on one line must not
 *   overlap); different lines may be used on different threads at once and
 *   share no state, except what the underlying tool keeps per process: its
 *   profile file ("tessic_vaxo.ini", read when a line is created and at
 *   each plug-in: see dtmf_threshold) and its
 *   exception log ("vaxo-log" beside the executable, written only when the
 *   tool catches an exception). A callback runs on the thread that called
 *   feed, post_event or finish, before that call returns; it may read the
 *   event and call tessic_line_strerror or tessic_line_version, and any
 *   function on another line; a call on its own line from inside it returns
 *   TESSIC_LINE_ERROR_BUSY.
 *
 * Failures
 *   Functions return error codes (TESSIC_LINE_ERROR_*, all negative) and
 *   never let an exception or a crash out for bad arguments: a null pointer,
 *   a length that is not whole samples or a settings struct of an unknown
 *   size get a code.
 *
 * Versions
 *   libtessic_line.so.1 keeps every function and struct layout of its
 *   first release (1.0): fields are added only at the end of
 *   tessic_line_settings, whose size tells the library which header a
 *   caller was built with (fields that header lacks take their defaults).
 *   A size no release had, such as that of a newer header than the
 *   library's, is refused with TESSIC_LINE_ERROR_SETTINGS. The soname
 *   changes only when a layout or a function cannot be kept.
 *
 * Memory
 *   A line holds a bounded amount of memory however long it runs (about
 *   1 MB: ten to twenty seconds of raw audio for the diagnostics, one carrier's bytes,
 *   the masker's hold and the queue). Feeding may allocate while buffers
 *   grow to their bounds.
 */
#ifndef TESSIC_LINE_H
#define TESSIC_LINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TESSIC_LINE_API
#else
#define TESSIC_LINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this header; tessic_line_version() gives the library's. */
#define TESSIC_LINE_VERSION_MAJOR 1
#define TESSIC_LINE_VERSION_MINOR 0
#define TESSIC_LINE_VERSION_PATCH 0
#define TESSIC_LINE_VERSION_NUMBER \
  (TESSIC_LINE_VERSION_MAJOR * 10000 + TESSIC_LINE_VERSION_MINOR * 100 + TESSIC_LINE_VERSION_PATCH)

/* Error codes. */
#define TESSIC_LINE_OK 0
#define TESSIC_LINE_ERROR_ARGUMENT (-1) /* a null pointer, a bad value or length */
#define TESSIC_LINE_ERROR_SETTINGS (-2) /* settings of an unknown size, or a field out of range */
#define TESSIC_LINE_ERROR_MEMORY (-3)   /* out of memory */
#define TESSIC_LINE_ERROR_AUDIO (-4)    /* the resampler refused the rate */
#define TESSIC_LINE_ERROR_FINISHED (-5) /* audio or an event after tessic_line_finish */
#define TESSIC_LINE_ERROR_BUSY (-6)     /* a call on the line from inside its own callback */
#define TESSIC_LINE_ERROR_INTERNAL (-7) /* anything else; the line should be destroyed */

/* Sample formats of the audio fed. */
#define TESSIC_LINE_FORMAT_S16 0 /* signed 16-bit, native byte order */
#define TESSIC_LINE_FORMAT_F32 1 /* 32-bit float, full scale 1.0 */

/* Caller-ID forms looked for (a bit set). */
#define TESSIC_LINE_CID_FSK 1u
#define TESSIC_LINE_CID_DTMF 2u

/* Line event codes for tessic_line_post_event (those of tessic_vtool.h). */
#define TESSIC_LINE_EVENT_PLUG_IN 1u
#define TESSIC_LINE_EVENT_PLUG_OUT 2u
#define TESSIC_LINE_EVENT_LINE_RESET 3u
#define TESSIC_LINE_EVENT_RINGING 4u
#define TESSIC_LINE_EVENT_HOOK_OFF 5u
#define TESSIC_LINE_EVENT_HOOK_ON 6u
#define TESSIC_LINE_EVENT_RING_CANCEL 7u

/* Kinds of event. */
#define TESSIC_LINE_KIND_LINE_EVENT 1u /* code: the line event */
#define TESSIC_LINE_KIND_KEY 2u        /* code: the key code 0-15, key: its character */
#define TESSIC_LINE_KIND_CARRIER 3u    /* the FSK mark before a caller-ID message was heard */
#define TESSIC_LINE_KIND_CALLER_ID 4u  /* a caller-ID message */
#define TESSIC_LINE_KIND_BURST 5u      /* the span of a measured FSK burst */
#define TESSIC_LINE_KIND_MASKED 6u     /* a span silenced in the stored audio */

/* Caller-ID standards. */
#define TESSIC_LINE_STANDARD_FSK 1u
#define TESSIC_LINE_STANDARD_DTMF 2u

typedef struct tessic_line tessic_line; /* opaque */

struct tessic_line_event;
typedef void (*tessic_line_callback)(void *user_data, const struct tessic_line_event *event);
/* The stored audio (levelled, and masked with mask_dtmf), as it becomes final. */
typedef void (*tessic_line_audio_callback)(void *user_data, const int16_t *samples, size_t count);

typedef struct tessic_line_settings {
  uint32_t size;         /* sizeof(tessic_line_settings), set by tessic_line_settings_init;
                          * the library refuses a size it does not know */
  uint32_t input_rate;   /* samples per second of the audio fed, 1000-768000; default 8000 */
  uint32_t input_format; /* TESSIC_LINE_FORMAT_*; default S16 */
  int32_t agc;           /* non-zero: the tool levels the audio (default 1) */
  int32_t mask_dtmf;     /* non-zero: every key silenced in the stored audio (default 0) */
  int32_t diagnostics;   /* non-zero: FSK bursts measured on the raw audio (default 1) */
  uint32_t caller_id;    /* TESSIC_LINE_CID_* bits; default both */
  uint32_t queue_capacity; /* events kept for tessic_line_poll, 1-65536; default 256 */
  /* Must be 0 (the default); any other value is refused with
   * TESSIC_LINE_ERROR_SETTINGS. The DTMF row threshold is the tool's own
   * setting, from its profile file: key dtmf_thr_rowrel in section [device]
   * of tessic_vaxo.ini, in ten-thousandths, default 2500 (the file is
   * $TESSIC_VAXO_INI when that is set, else tessic_vaxo.ini in
   * ${XDG_CONFIG_HOME:-$HOME/.config}). The file is process-wide: every line
   * reads it when it is created and at each plug-in (with plug_in set, the
   * first comes before its first block). A host that wants another threshold
   * writes the file before it creates its lines; that value is then every
   * line's, as one line's setting must not change the others'. */
  uint32_t dtmf_threshold;
  /* Non-zero (the default): the line is plugged in before its first block,
   * as when the device is attached; 0: it waits for TESSIC_LINE_EVENT_PLUG_IN. */
  int32_t plug_in;
  tessic_line_callback callback; /* null: events go to the queue */
  tessic_line_audio_callback audio_callback; /* null: the stored audio is not handed on */
  void *user_data;               /* passed to both callbacks */
} tessic_line_settings;

/* A caller-ID field: its key as the JSON has it ("number", "name", ...) and
 * its value as UTF-8 text (binary values in hex). */
typedef struct tessic_line_field {
  const char *key;
  const char *value;
  size_t value_length;
} tessic_line_field;

/* Burst diagnostics of an FSK caller ID; NaN where not measured. */
typedef struct tessic_line_burst {
  int32_t measured;     /* 0: no burst found, the rest is NaN / 0 */
  double mark_hz;
  double space_hz;
  double level_dbm0;
  double twist_db;
  double noise_dbm0;
  double snr_db;
  uint64_t start_sample; /* first sample of the burst */
  uint64_t end_sample;   /* one past its last */
} tessic_line_burst;

typedef struct tessic_line_event {
  uint32_t kind;         /* TESSIC_LINE_KIND_* */
  uint32_t code;         /* line event or key code */
  uint64_t sample;       /* start of the event's record block, at 8000 Hz */
  uint64_t end_sample;   /* caller ID: end of its last block; spans: one past the end */
  char key;              /* key: '0'-'9', 'A'-'D', '*', '#' */
  uint32_t standard;     /* caller ID: TESSIC_LINE_STANDARD_* */
  uint32_t message_type; /* caller ID (FSK): the message type byte */
  const char *type_name; /* caller ID: "mdmf", "sdmf", ... ("" when unknown) */
  const char *status;    /* caller ID: "ok" or why not, as in the JSON */
  int32_t checksum_ok;   /* caller ID (FSK) */
  const uint8_t *bytes;  /* caller ID (FSK): the message's bytes; (DTMF): its keys */
  size_t byte_count;
  size_t skipped_bytes;  /* caller ID (FSK): stray bytes before the message */
  size_t extra_bytes;    /* caller ID (FSK): bytes after its checksum */
  const tessic_line_field *fields;
  size_t field_count;
  tessic_line_burst burst; /* caller ID (FSK) with diagnostics */
  const char *json;      /* the event as one JSON object, without a newline */
  size_t json_length;
} tessic_line_event;

/* The library's version, "1.0.0", and as a number like TESSIC_LINE_VERSION_NUMBER. */
TESSIC_LINE_API const char *tessic_line_version(void);
TESSIC_LINE_API uint32_t tessic_line_version_number(void);
/* Words for an error code; never null. */
TESSIC_LINE_API const char *tessic_line_strerror(int error);

/* Fills settings with the defaults, size included. */
TESSIC_LINE_API void tessic_line_settings_init(tessic_line_settings *settings);

/* A new line, or null with *error set (error may be null). The settings
 * are copied. With plug_in set, the line starts plugged in (a
 * TESSIC_LINE_EVENT_PLUG_IN event before its first block). */
TESSIC_LINE_API tessic_line *tessic_line_create(const tessic_line_settings *settings, int *error);
/* Frees the line; null is ignored. Not from inside its own callback. */
TESSIC_LINE_API void tessic_line_destroy(tessic_line *line);

/* Audio in the input format and rate; byte_count must be whole samples. */
TESSIC_LINE_API int tessic_line_feed(tessic_line *line, const void *samples, size_t byte_count);
/* A line event (TESSIC_LINE_EVENT_*), applied before the next record block. */
TESSIC_LINE_API int tessic_line_post_event(tessic_line *line, uint32_t code);
/* The end of the audio: closes what is open and hands on the rest. */
TESSIC_LINE_API int tessic_line_finish(tessic_line *line);

/* The oldest queued event into *event: 1, or 0 when none waits, or an error. */
TESSIC_LINE_API int tessic_line_poll(tessic_line *line, tessic_line_event *event);
/* Events dropped because the queue was full. */
TESSIC_LINE_API uint64_t tessic_line_dropped_events(const tessic_line *line);
/* Samples at 8000 Hz analysed so far (whole record blocks). */
TESSIC_LINE_API uint64_t tessic_line_samples(const tessic_line *line);

#ifdef __cplusplus
}
#endif

#endif /* TESSIC_LINE_H */
