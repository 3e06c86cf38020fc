/* A host of the line analysis as it was written against the header of
 * libtessic_line.so.1's first release (abi/1.0/tessic_line.h, kept as it
 * was): it calls every function that header declares, with its structs of
 * that release's size, and prints the events of the headerless 16-bit
 * 8000 Hz audio on standard input, one JSON object a line, taken by polling
 * or by callback:
 *   old_caller poll|callback < call.raw > events.json
 * Exit status 0 when every check holds; each failed check is printed. */
#include "tessic_line.h"

#include "../c_check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define GUARD 64
#define GUARD_BYTE 0xa5

/* The library writes into these structs: it must stay within the size this
 * caller knows, so each is followed by bytes that must keep their value. */
struct guarded_settings {
  tessic_line_settings settings;
  unsigned char guard[GUARD];
};
struct guarded_event {
  tessic_line_event event;
  unsigned char guard[GUARD];
};

static int intact(const unsigned char *guard) {
  size_t i;
  for (i = 0; i < GUARD; ++i)
    if (guard[i] != GUARD_BYTE) return 0;
  return 1;
}

static void print_event(const tessic_line_event *event) {
  CHECK(event->json != NULL && strlen(event->json) == event->json_length);
  if (printf("%s\n", event->json) < 0) ++failures;
}

static void on_event(void *user, const tessic_line_event *event) {
  ++*(size_t *)user;
  print_event(event);
}

static void print_queued(tessic_line *line, struct guarded_event *ev) {
  while (tessic_line_poll(line, &ev->event) == 1) print_event(&ev->event);
  CHECK(intact(ev->guard));
}

int main(int argc, char **argv) {
  static int16_t samples[8000 * 120];
  struct guarded_settings s;
  struct guarded_event ev;
  tessic_line *line;
  size_t count, at, called = 0;
  int err = 1, by_callback;

  if (argc != 2 || (strcmp(argv[1], "poll") != 0 && strcmp(argv[1], "callback") != 0)) {
    fprintf(stderr, "usage: old_caller poll|callback < audio.raw\n");
    return 2;
  }
  by_callback = strcmp(argv[1], "callback") == 0;
  count = fread(samples, sizeof samples[0], sizeof samples / sizeof samples[0], stdin);
  CHECK(count > 0 && !ferror(stdin));

  /* A library of the same major version, whatever its minor. */
  CHECK(tessic_line_version_number() / 10000 == TESSIC_LINE_VERSION_MAJOR);
  CHECK(strncmp(tessic_line_version(), "1.", 2) == 0);
  CHECK(strcmp(tessic_line_strerror(TESSIC_LINE_ERROR_SETTINGS), tessic_line_strerror(-100)) != 0);

  memset(&s, GUARD_BYTE, sizeof s);
  memset(&ev, GUARD_BYTE, sizeof ev);
  tessic_line_settings_init(&s.settings);
  CHECK(intact(s.guard));
  CHECK(s.settings.size == sizeof s.settings);
  if (by_callback) {
    s.settings.callback = on_event;
    s.settings.user_data = &called;
  }
  line = tessic_line_create(&s.settings, &err);
  CHECK(line != NULL && err == TESSIC_LINE_OK);
  if (!line) {
    fprintf(stderr, "tessic_line_create: %s\n", tessic_line_strerror(err));
    return 1;
  }
  /* Pieces of an odd length, as audio comes from a device. */
  for (at = 0; at < count; at += 333) {
    const size_t n = count - at < 333 ? count - at : 333;
    CHECK(tessic_line_feed(line, samples + at, n * sizeof samples[0]) == TESSIC_LINE_OK);
    print_queued(line, &ev);
  }
  CHECK(tessic_line_finish(line) == TESSIC_LINE_OK);
  print_queued(line, &ev);
  CHECK(tessic_line_post_event(line, TESSIC_LINE_EVENT_HOOK_ON) == TESSIC_LINE_ERROR_FINISHED);
  CHECK(tessic_line_dropped_events(line) == 0);
  /* Whole record blocks of 160 samples, the last one filled up. */
  CHECK(tessic_line_samples(line) >= count && tessic_line_samples(line) < count + 160);
  CHECK(by_callback ? called > 0 : called == 0);
  tessic_line_destroy(line);
  if (fflush(stdout) != 0) ++failures;
  return failures == 0 ? 0 : 1;
}
