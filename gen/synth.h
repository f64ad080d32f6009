// The history kestrune-gen makes: a stationary Gaussian random part with the
// specification's PSD, built by overlap-adding windowed inverse FFTs, plus
// the tones, with velocity and displacement integrated in the frequency
// domain; produced block by block in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <fftw3.h>

#include "common/spec_loader.h"
#include "gen/rng.h"

// Frame lengths are powers of two between these (samples).
constexpr size_t min_frame = 64;
constexpr size_t max_default_frame = size_t(1) << 20;  // chosen from the specification
constexpr size_t max_frame = size_t(1) << 24;          // asked for by --resolution

// The line spacing (Hz) the specification needs: an eighth of its narrowest
// breakpoint interval, so that each power-law piece spans at least eight
// lines, and a 32nd of its lowest breakpoint. The window's slope makes each
// frame's velocity differ from the integral of its acceleration by about
// df / (2 f) of the component at f (and the displacement likewise): at most
// 1.6 % at the lowest breakpoint, less above.
double needed_resolution(const specification& spec);
// The shortest power-of-two frame (at least min_frame) whose line spacing
// rate / N is at most df; 0 when that needs more than limit samples.
size_t frame_for(double rate, double df, size_t limit);

struct gen_setup {
  specification spec;
  double rate = 0;         // samples/s
  uint64_t samples = 0;    // length of the history
  uint64_t seed = 1;
  size_t frame = 0;        // FFT frame N, a power of two; the hop is N/2
  double accel_scale = 1;  // output acceleration per G: 1 (G) or 9.80665 (m/s^2)
  double integ_scale = 386;  // the acceleration per G that is integrated: 386 inch/s^2 or 9.80665 m/s^2
  uint64_t ramp = 0;       // samples of the raised-cosine fade at each end
};

// Largest |value| the history can reach, per quantity, from the bounds of
// the Gaussian draws: finite and below 1e300 means no overflow anywhere.
struct history_bounds {
  double accel = 0, vel = 0, disp = 0;
};
history_bounds bound_history(const gen_setup& s);

// frac(n r) for r > 0, computed exactly from r's binary value and rounded
// once: the phase in cycles of a tone of r cycles per sample at sample n.
double cycle_fraction(uint64_t n, double r);

enum quantity { q_accel = 0, q_vel = 1, q_disp = 2 };
constexpr int n_quantities = 3;

class history_synth {
 public:
  explicit history_synth(const gen_setup& s);
  ~history_synth();
  history_synth(const history_synth&) = delete;
  history_synth& operator=(const history_synth&) = delete;

  // Makes the next block of at most hop() samples; returns its length, 0 at
  // the end of the history.
  size_t next();
  // The block's samples of a quantity, tones and ramp included, in the
  // output units; random() is the acceleration's random part alone.
  const double* block(quantity q) const { return out_[q].data(); }
  const double* random() const { return random_.data(); }
  // Index of the block's first sample in the history.
  uint64_t block_start() const { return start_; }
  size_t hop() const { return hop_; }
  double resolution() const { return rate_ / double(frame_); }

 private:
  void make_frame();
  void add_tones(size_t n);
  void apply_ramp(size_t n);

  double rate_;
  uint64_t samples_, ramp_;
  size_t frame_, hop_;
  xoshiro256ss rng_;
  std::vector<double> sigma_;           // per bin, per quadrature component; 0 outside the band
  std::vector<double> vel_factor_;      // per bin: 1/(2 pi f) times the integrated scale
  std::vector<double> disp_factor_;     // per bin: 1/(2 pi f)^2 times the integrated scale
  std::vector<double> window_;          // sin(pi (n + 1/2) / N): squares of halves sum to 1
  std::vector<double> tone_f_, tone_a_, tone_v_, tone_d_;  // Hz and peaks of each quantity
  double accel_scale_;
  fftw_complex* spectrum_ = nullptr;  // the frame's acceleration spectrum, G, bins 0 .. N/2
  fftw_complex* scratch_ = nullptr;   // one quantity's spectrum, destroyed by the transform
  double* frame_out_ = nullptr;       // one quantity's frame in time, N samples
  fftw_plan plan_ = nullptr;
  std::vector<double> tail_[n_quantities];  // second half of the last frame
  std::vector<double> out_[n_quantities];
  std::vector<double> random_;
  uint64_t start_ = 0, next_start_ = 0;
};
