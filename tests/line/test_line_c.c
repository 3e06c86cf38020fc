/* The line analysis's C interface from a program written in C: a line
 * created, fed DTMF keys synthesised here and finished, its events taken by
 * polling and by a callback, and bad arguments answered with codes. Exit
 * status 0 when every check holds; each failed check is printed. */
#include "tessic_line.h"

#include "c_check.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE 8000
#define TONE 640  /* 80 ms */
#define PAUSE 640

/* The keys' row and column frequencies. */
static int key_tones(char key, double *row, double *column) {
  /* Position in this string gives both tones: index / 4 picks the row and index % 4 the column.
     '6' is at index 6, so it gets row 1 (770 Hz) and column 2 (1477 Hz). */
  static const char *const keys = "123A456B789C*0#D";
  static const double rows[4] = {697.0, 770.0, 852.0, 941.0};
  static const double columns[4] = {1209.0, 1336.0, 1477.0, 1633.0};
  const char *at = strchr(keys, key);
  /* strchr also finds the terminating zero, so a key of '\0' needs its own test; without it, index
     16 would read past the end of rows. */
  if (!at || !key) return 0;
  *row = rows[(at - keys) / 4];
  *column = columns[(at - keys) % 4];
  return 1;
}

/* Half a second of quiet, then each key's tone (-10 dBm0 a tone) and pause. */
static size_t synthesise(const char *keys, int16_t *out, size_t capacity) {
  const double pi = 3.14159265358979323846;
  /* A full-scale sine is +3.14 dBm0, so -10 dBm0 lies 13.14 dB below it, an amplitude of about
     7219. The two tones together peak below 14438, which fits int16_t without clipping. */
  const double amplitude = 32768.0 * pow(10.0, (-10.0 - 3.14) / 20.0);
  size_t n = 0, i;
  for (i = 0; i < RATE / 2 && n < capacity; ++i) out[n++] = 0;
  for (; *keys; ++keys) {
    double row, column;
    if (!key_tones(*keys, &row, &column)) continue;
    for (i = 0; i < TONE && n < capacity; ++i)
      out[n++] = (int16_t)(amplitude * (sin(2 * pi * row * i / RATE) + sin(2 * pi * column * i / RATE)));
    for (i = 0; i < PAUSE && n < capacity; ++i) out[n++] = 0;
  }
  /* With nine keys the total is 4000 + 9 * 1280 + 4000 = 19520 samples, well inside main's buffer. */
  for (i = 0; i < RATE / 2 && n < capacity; ++i) out[n++] = 0;
  return n;
}

/* What one run collected. Texts are copied in here, so main can compare them after the line is
   destroyed. */
struct seen {
  char keys[64];
  size_t key_count;
  size_t events;
  size_t caller_ids;
  char caller_id_status[32];
  char number[32];
  uint64_t last_sample;
  int in_order;
};

/* Both delivery paths end here, so polled and called events pass the same checks and are counted
   alike. */
static void note(struct seen *s, const tessic_line_event *ev) {
  ++s->events;
  CHECK(ev->json != NULL && strlen(ev->json) == ev->json_length);
  CHECK(ev->json[0] == '{');
  /* A caller ID neither has to keep the order nor moves last_sample, so its sample may lie before
     that of an event already given. */
  if (ev->sample < s->last_sample && ev->kind != TESSIC_LINE_KIND_CALLER_ID) s->in_order = 0;
  if (ev->kind != TESSIC_LINE_KIND_CALLER_ID) s->last_sample = ev->sample;
  /* The + 1 keeps room for the terminator: at most 63 keys are stored, and keys is a valid string
     after each one. */
  if (ev->kind == TESSIC_LINE_KIND_KEY && s->key_count + 1 < sizeof s->keys) {
    s->keys[s->key_count++] = ev->key;
    s->keys[s->key_count] = '\0';
    CHECK(strstr(ev->json, "\"event\":\"dtmf\"") != NULL);
  }
  if (ev->kind == TESSIC_LINE_KIND_CALLER_ID) {
    size_t i;
    ++s->caller_ids;
    CHECK(ev->standard == TESSIC_LINE_STANDARD_DTMF);
    snprintf(s->caller_id_status, sizeof s->caller_id_status, "%s", ev->status);
    for (i = 0; i < ev->field_count; ++i)
      if (strcmp(ev->fields[i].key, "number") == 0)
        snprintf(s->number, sizeof s->number, "%.*s", (int)ev->fields[i].value_length, ev->fields[i].value);
  }
}

static void on_event(void *user, const tessic_line_event *ev) { note((struct seen *)user, ev); }

/* Runs the whole audio through a fresh line. The poll loops stay in callback mode too, so an event
   delivered both ways would be counted twice and show in main's comparison of the totals. */
static void run(const int16_t *audio, size_t count, int by_callback, struct seen *s) {
  tessic_line_settings settings;
  tessic_line *line;
  tessic_line_event ev;
  int err = 1;
  size_t at;
  /* Zeroing makes keys, status and number empty strings; in_order starts at 1 and note() can only
     clear it. */
  memset(s, 0, sizeof *s);
  s->in_order = 1;
  tessic_line_settings_init(&settings);
  if (by_callback) {
    settings.callback = on_event;
    settings.user_data = s;
  }
  line = tessic_line_create(&settings, &err);
  CHECK(line != NULL);
  CHECK(err == TESSIC_LINE_OK);
  /* s is already zeroed here, so main's comparisons fail on empty strings instead of reading
     garbage. */
  if (!line) return;
  /* Pieces of an odd length, as audio comes from a device. */
  for (at = 0; at < count; at += 333) {
    /* The last piece is shorter: 19520 samples make 58 pieces of 333 and one of 206. */
    size_t n = count - at < 333 ? count - at : 333;
    /* The length is in bytes, hence the sizeof, while tessic_line_samples() below counts samples. */
    CHECK(tessic_line_feed(line, audio + at, n * sizeof(int16_t)) == TESSIC_LINE_OK);
    while (tessic_line_poll(line, &ev) == 1) note(s, &ev);
  }
  CHECK(tessic_line_finish(line) == TESSIC_LINE_OK);
  while (tessic_line_poll(line, &ev) == 1) note(s, &ev);
  CHECK(tessic_line_dropped_events(line) == 0);
  CHECK(tessic_line_samples(line) == count);
  tessic_line_destroy(line);
}

int main(void) {
  /* Static because 160000 samples take 320000 bytes, a lot for a stack. */
  static int16_t audio[RATE * 20];
  const size_t count = synthesise("A5551234C", audio, sizeof audio / sizeof audio[0]);
  struct seen polled, called;
  tessic_line_settings settings;
  tessic_line *line;
  tessic_line_event ev;
  int err = 0;
  const int16_t sample = 0;

  /* Keys, and the caller ID they make, by polling and by callback alike. */
  run(audio, count, 0, &polled);
  CHECK(strcmp(polled.keys, "A5551234C") == 0);
  CHECK(polled.caller_ids == 1);
  CHECK(strcmp(polled.caller_id_status, "ok") == 0);
  /* The number is the digits between the A and the C, though all nine keys are also reported as
     keys. */
  CHECK(strcmp(polled.number, "5551234") == 0);
  CHECK(polled.in_order);
  run(audio, count, 1, &called);
  CHECK(strcmp(called.keys, polled.keys) == 0);
  CHECK(called.events == polled.events);
  CHECK(called.caller_ids == 1);

  /* Bad arguments get codes. */
  CHECK(tessic_line_create(NULL, &err) == NULL && err == TESSIC_LINE_ERROR_ARGUMENT);
  tessic_line_settings_init(&settings);
  settings.size = 4;
  CHECK(tessic_line_create(&settings, &err) == NULL && err == TESSIC_LINE_ERROR_SETTINGS);
  /* Initialised again to undo the bad size, so that the input rate is the only thing wrong. */
  tessic_line_settings_init(&settings);
  settings.input_rate = 12;
  CHECK(tessic_line_create(&settings, NULL) == NULL);
  tessic_line_settings_init(&settings);
  line = tessic_line_create(&settings, NULL);
  CHECK(line != NULL);
  /* One byte is half a sample. */
  CHECK(tessic_line_feed(line, &sample, 1) == TESSIC_LINE_ERROR_ARGUMENT);
  CHECK(tessic_line_feed(NULL, &sample, 2) == TESSIC_LINE_ERROR_ARGUMENT);
  CHECK(tessic_line_post_event(line, 99) == TESSIC_LINE_ERROR_ARGUMENT);
  CHECK(tessic_line_poll(line, NULL) == TESSIC_LINE_ERROR_ARGUMENT);
  CHECK(tessic_line_poll(line, &ev) == 0);
  CHECK(tessic_line_finish(line) == TESSIC_LINE_OK);
  /* Two bytes are one whole sample, so the refusal comes from the finish and not from the length. */
  CHECK(tessic_line_feed(line, &sample, 2) == TESSIC_LINE_ERROR_FINISHED);
  CHECK(strlen(tessic_line_strerror(TESSIC_LINE_ERROR_SETTINGS)) > 0);
  CHECK(tessic_line_version_number() == TESSIC_LINE_VERSION_NUMBER);
  tessic_line_destroy(line);
  tessic_line_destroy(NULL);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  else printf("tessic_line %s: every check holds\n", tessic_line_version());
  return failures ? EXIT_FAILURE : EXIT_SUCCESS;
}
