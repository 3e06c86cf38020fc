// The caller-ID coefficient sets: the committed tables are what the design
// program produces, and through the real decoder they give mark above and
// space below the slicing level with margin at every level, and no filter
// accumulator wraps for any input up to full scale.
#include "src/dsp/cid_coefficients.h"

#include "signals/fsk_modulator.h"
#include "signals/signal.h"
#include "src/dsp/cid_decoder.h"
#include "tools/cid_design/design.h"
#include "tools/cid_design/headroom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessic {
namespace {

namespace cd = cid_design;
namespace synth = tessic::synth;

// -------------------------------------------------------------- the tables

TEST(CidCoefficients, CommittedTablesAreTheDesign) {
  const cd::tables t = cd::design(cd::committed_parameters());
  EXPECT_TRUE(std::equal(t.input.begin(), t.input.end(), kCidInputCoefs));
  EXPECT_TRUE(std::equal(t.disc.begin(), t.disc.end(), kCidDiscCoefs));
  EXPECT_TRUE(std::equal(t.lowpass.begin(), t.lowpass.end(), kCidLowpassCoefs));
}

TEST(CidCoefficients, CommittedSourceIsWhatTheProgramPrints) {
  std::ifstream in(std::string(TESSIC_SOURCE_DIR) + "/src/dsp/cid_coefficients.cpp", std::ios::binary);
  ASSERT_TRUE(in) << "cannot read src/dsp/cid_coefficients.cpp";
  std::ostringstream text;
  text << in.rdbuf();
  const cd::parameters p = cd::committed_parameters();
  EXPECT_EQ(text.str(), cd::emit_source(p, cd::design(p)))
      << "regenerate with: cid_design > src/dsp/cid_coefficients.cpp";
}

TEST(CidCoefficients, DesignMeetsItsOwnTargets) {
  const cd::parameters p = cd::committed_parameters();
  const cd::tables t = cd::design(p);
  // Peak gains of the band-pass and the section, the low-pass DC gain, and
  // the section's phase of -90 degrees at 1700 Hz, within Q15 rounding.
  double bp_peak = 0.0;
  double sec_peak = 0.0;
  for (int f = 0; f <= 4000; f += 5) {
    bp_peak = std::max(bp_peak, std::abs(cd::fir_response(t.input.data(), cd::kInputTaps, f)));
    sec_peak = std::max(sec_peak, std::abs(cd::section_response(t.disc, f)));
  }
  EXPECT_NEAR(bp_peak, p.input_peak, 2e-3);
  EXPECT_NEAR(sec_peak, p.disc_peak, 2e-3);
  EXPECT_NEAR(std::real(cd::fir_response(t.lowpass.data(), cd::kLowpassTaps, 0.0)), p.lowpass_dc_gain, 1e-3);
  if (p.disc_balance) {
    const auto h = cd::section_response(t.disc, 1700.0);
    EXPECT_NEAR(std::real(h) / std::abs(h), 0.0, 2e-3);
  }
}

TEST(CidCoefficients, DesignRefusesImpossibleParameters) {
  struct Case {
    const char* what;
    void (*edit)(cd::parameters&);
  };
  const Case cases[] = {
      {"band edges reversed", [](cd::parameters& p) { std::swap(p.input_low_hz, p.input_high_hz); }},
      {"band edge at Nyquist", [](cd::parameters& p) { p.input_high_hz = 4000.0; }},
      {"unstable section", [](cd::parameters& p) { p.disc_radius = 1.0; }},
      {"low-pass tap beyond Q15", [](cd::parameters& p) { p.lowpass_dc_gain = 12.0; }},
      {"section gain beyond Q15", [](cd::parameters& p) { p.disc_peak = 40.0; }},
      {"least-squares band-pass ramp reaching the marks",
       [](cd::parameters& p) {
         p.input_method = cd::fir_method::least_squares;
         p.input_ls_transition_hz = 1200.0;
       }},
      {"least-squares low-pass stop edge below its knots",
       [](cd::parameters& p) {
         p.lowpass_method = cd::fir_method::least_squares;
         p.lowpass_ls_stop_hz = 1100.0;
       }},
  };
  for (const auto& c : cases) {
    cd::parameters p = cd::committed_parameters();
    c.edit(p);
    EXPECT_THROW(cd::design(p), std::invalid_argument) << c.what;
  }
}

// The least-squares family follows its target shape: gains at the marks,
// 1700 Hz and the spaces in the ratios asked for, the low-pass at its knots
// relative to DC, both filters linear-phase (symmetric taps), and the same
// scaling as the windowed family (band-pass peak, low-pass DC gain).
TEST(CidCoefficients, LeastSquaresFamilyFollowsItsTarget) {
  cd::parameters p = cd::committed_parameters();
  p.input_method = cd::fir_method::least_squares;
  p.input_ls_centre = 0.9;
  p.input_ls_space = 1.05;
  p.lowpass_method = cd::fir_method::least_squares;
  p.lowpass_ls_gain = {1.0, 0.95, 0.8, 0.35};
  const cd::tables t = cd::design(p);
  EXPECT_TRUE(std::equal(t.input.begin(), t.input.end(), t.input.rbegin()));
  EXPECT_TRUE(std::equal(t.lowpass.begin(), t.lowpass.end(), t.lowpass.rbegin()));
  auto bp = [&](double f) { return std::abs(cd::fir_response(t.input.data(), cd::kInputTaps, f)); };
  auto lp = [&](double f) { return std::abs(cd::fir_response(t.lowpass.data(), cd::kLowpassTaps, f)); };
  const double mark = (bp(1200) + bp(1300)) / 2;
  EXPECT_NEAR(bp(1700) / mark, 0.9, 0.03);
  EXPECT_NEAR((bp(2100) + bp(2200)) / 2 / mark, 1.05, 0.03);
  EXPECT_LT(bp(300) / mark, 0.05);
  EXPECT_LT(bp(3700) / mark, 0.05);
  double bp_peak = 0.0;
  for (int f = 0; f <= 4000; f += 5) bp_peak = std::max(bp_peak, bp(f));
  EXPECT_NEAR(bp_peak, p.input_peak, 2e-3);
  EXPECT_NEAR(lp(0), p.lowpass_dc_gain, 1e-3);
  for (std::size_t k = 0; k < cd::kLowpassKnotsHz.size(); ++k)
    EXPECT_NEAR(lp(cd::kLowpassKnotsHz[k]) / lp(0), p.lowpass_ls_gain[k], 0.03) << cd::kLowpassKnotsHz[k] << " Hz";
  EXPECT_LT(lp(2400) / lp(0), 0.03);
}

// ----------------------------------------------------- through the decoder

class demod_recorder : public cid_decoder {
 public:
  demod_recorder() { reset(); }
  void OnDemodSample(int16_t y) override { ys.push_back(y); }
  std::vector<int16_t> ys;
};

// The demodulated samples of a steady tone, after the filters have settled.
std::vector<int16_t> steady_demod(double hz, double dbm0) {
  demod_recorder d;
  for (const int16_t x : synth::to_pcm(synth::tone(hz, dbm0, 600, 0.7))) {
    if (d.decode_sample(x)) d.reset();
  }
  return {d.ys.begin() + 200, d.ys.end()};
}

// Mark tones (1200, 1300 Hz) must give y above the initial slicing level 8,
// space tones (2100, 2200 Hz) y at or below it, with every sample at least 40
// away (twice the mean magnitude of 20 that the low-level test asks for),
// from -45 to +3 dBm0 and with the tones 2 % off.
TEST(CidCoefficients, MarkAboveSpaceBelowAtEveryLevel) {
  struct Tone {
    double hz;
    bool mark;
  };
  const Tone tones[] = {{1200, true}, {1300, true}, {2100, false}, {2200, false}};
  for (const auto& tone : tones) {
    for (double off : {0.98, 1.0, 1.02}) {
      for (int level = -45; level <= 3; ++level) {
        const auto ys = steady_demod(tone.hz * off, level);
        const auto [lo, hi] = std::minmax_element(ys.begin(), ys.end());
        if (tone.mark)
          EXPECT_GE(*lo - 8, 40) << tone.hz * off << " Hz at " << level << " dBm0";
        else
          EXPECT_LE(*hi - 8, -40) << tone.hz * off << " Hz at " << level << " dBm0";
      }
    }
  }
}

// The probe must see exactly what decode_sample computes.
TEST(CidHeadroom, ProbeFollowsDecodeSample) {
  const std::vector<uint8_t> msg = synth::mdmf_message().number("5551234567").bytes();
  synth::fsk_params fp;
  fp.dbm0 = 0.0;
  fp.snr_db = 25.0;
  const auto pcm = synth::to_pcm(synth::fsk_caller_id(msg, {}, fp));
  demod_recorder ref;
  cid_decoder probed;
  probed.reset();
  cd::headroom_probe probe(probed);
  std::vector<int16_t> ys;
  for (const int16_t x : pcm) {
    ys.push_back(probe.step(x));
    ref.decode_sample(x);
  }
  EXPECT_EQ(ys, ref.ys);
}

TEST(CidHeadroom, NoAccumulatorWrapsUpToFullScale) {
  cd::accumulator_peaks all;
  // Full-scale sines, 100 to 3975 Hz.
  for (int hz = 100; hz <= 3975; hz += 25) {
    cid_decoder d;
    d.reset();
    cd::headroom_probe probe(d);
    probe.run(synth::to_pcm(synth::tone(hz, 3.14, 800, 0.3)));
    EXPECT_FALSE(probe.peaks().wrapped) << hz << " Hz";
    all.merge(probe.peaks());
  }
  // Full-scale FSK of both standards, alternating and message bits.
  const std::vector<uint8_t> msg =
      synth::mdmf_message().date_time("12312359").number("9876543210").name("ABCDEFGHIJKLMNO").bytes();
  for (auto st : {synth::fsk_standard::bell202, synth::fsk_standard::v23}) {
    for (double twist : {-6.0, 0.0, 6.0}) {
      cid_decoder d;
      d.reset();
      cd::headroom_probe probe(d);
      synth::fsk_params fp;
      fp.standard = st;
      fp.dbm0 = 3.14 - std::abs(twist) / 2;  // the louder tone at full scale
      fp.twist_db = twist;
      probe.run(synth::to_pcm(synth::fsk_caller_id(msg, {}, fp)));
      EXPECT_FALSE(probe.peaks().wrapped) << "twist " << twist;
      all.merge(probe.peaks());
    }
  }
  EXPECT_LE(all.input, 32767);
  EXPECT_LE(all.disc, 32767);
  EXPECT_LE(all.lowpass, 32767);
}

}  // namespace
}  // namespace tessic
