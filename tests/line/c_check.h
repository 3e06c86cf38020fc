/* The checks of the C test programs of the line analysis: each failed
 * check is printed and counted in `failures`, and the program goes on. */
#ifndef TESSIC_LINE_C_CHECK_H
#define TESSIC_LINE_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

#endif
