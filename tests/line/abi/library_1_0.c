/* The exports of libtessic_line.so.1 as its first release was linked: the
 * functions of abi/1.0/tessic_line.h, without symbol versions. The old
 * caller is linked against this stand-in, as a program built where that
 * release was installed, and then run against the library of today. */
#include "tessic_line.h"

const char *tessic_line_version(void) { return ""; }
uint32_t tessic_line_version_number(void) { return 0; }
const char *tessic_line_strerror(int error) { return error ? "" : ""; }
void tessic_line_settings_init(tessic_line_settings *settings) { (void)settings; }
tessic_line *tessic_line_create(const tessic_line_settings *settings, int *error) {
  (void)settings;
  (void)error;
  return NULL;
}
void tessic_line_destroy(tessic_line *line) { (void)line; }
int tessic_line_feed(tessic_line *line, const void *samples, size_t byte_count) {
  (void)line;
  (void)samples;
  return (int)byte_count;
}
int tessic_line_post_event(tessic_line *line, uint32_t code) {
  (void)line;
  return (int)code;
}
int tessic_line_finish(tessic_line *line) { return line != NULL; }
int tessic_line_poll(tessic_line *line, tessic_line_event *event) { return line != NULL && event != NULL; }
uint64_t tessic_line_dropped_events(const tessic_line *line) { return line != NULL; }
uint64_t tessic_line_samples(const tessic_line *line) { return line != NULL; }
