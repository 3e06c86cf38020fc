// Prints src/dsp/cid_coefficients.cpp for the committed design parameters.
//   cid_design            the source text
//   cid_design --report   the responses of the Q15 tables at the four tones
#include "tools/cid_design/design.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace {

void report(const tessic::cid_design::tables& t) {
  using namespace tessic::cid_design;
  std::printf("%8s %10s %10s %10s %10s %10s %12s\n", "f (Hz)", "|BP|", "BP deg", "|H|", "H deg", "|LP(2f)|",
              "BP^2|H|cos");
  for (double f : {1200.0, 1300.0, 2100.0, 2200.0}) {
    const auto bp = fir_response(t.input.data(), kInputTaps, f);
    const auto h = section_response(t.disc, f);
    const auto lp = fir_response(t.lowpass.data(), kLowpassTaps, std::fmod(2.0 * f, kSampleRate));
    const double deg = 180.0 / std::numbers::pi;
    std::printf("%8.0f %10.4f %10.2f %10.4f %10.2f %10.4f %12.4f\n", f, std::abs(bp), std::arg(bp) * deg,
                std::abs(h), std::arg(h) * deg, std::abs(lp),
                std::norm(bp) * std::abs(h) * std::cos(std::arg(h)));
  }
  std::printf("low-pass DC gain %.4f\n", std::abs(fir_response(t.lowpass.data(), kLowpassTaps, 0.0)));
}

}  // namespace

int main(int argc, char** argv) {
  const auto p = tessic::cid_design::committed_parameters();
  const auto t = tessic::cid_design::design(p);
  if (argc > 1 && std::strcmp(argv[1], "--report") == 0) {
    report(t);
    return 0;
  }
  std::fputs(tessic::cid_design::emit_source(p, t).c_str(), stdout);
  return 0;
}
