// The primitives are inline; this unit pins their documented values at
// compile time so that a change in them cannot build.
#include "src/dsp/q15.h"

namespace tessic {

static_assert(q15_mul(16384, 16384) == 8192);
static_assert(cut16(q15_mul(-32768, -32768)) == -32768);
static_assert(q15_abs(-32768) == 32768);
static_assert(q15_div(1, 3) == 10922);
static_assert(q15_div(20, 18432) == 35);  // exact quotient with a wide divisor

}  // namespace tessic
