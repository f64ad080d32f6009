// The history kestrune-gen makes: a stationary Gaussian random part with the
// specification's PSD plus the tones, as a displacement whose velocity and
// acceleration are its exact derivatives, produced block by block in
// bounded memory.
//
// The random displacement is an overlap-add of windowed frames, each an
// inverse FFT of Gaussian lines with the specification's power divided by
// (2 pi f)^4. The window w is C^2 with w, w' and w'' zero at the frame's
// ends, and power-complementary at 50 % overlap: w(t)^2 + w(t + N/2)^2 = 1.
// Each frame's velocity and acceleration are its displacement's derivatives
// by the product rule, d = w d_k, v = w v_k + w' d_k, a = w a_k + 2 w' v_k +
// w'' d_k, with d_k, v_k, a_k the frame's line sums: so in continuous time
// the velocity is exactly the integral of the acceleration, and the
// displacement that of the velocity; sampled, the trapezoid rule's own
// error (a gain of (x/2) cot(x/2), x = 2 pi f / rate) is all that separates
// them. The window's terms add about 2.1 (df / f)^2 to the acceleration's
// power at f (df = rate / N: 0.2 % at the lowest breakpoint with the
// default frames), which each line's power is reduced by, so that the
// acceleration's PSD is the specification's.
#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <fftw3.h>

#include "common/spec_loader.h"
#include "gen/rng.h"

// Frame lengths are powers of two between these (samples).
constexpr size_t min_frame = 64;
constexpr size_t max_default_frame = size_t(1) << 20;  // chosen from the specification
constexpr size_t max_frame = size_t(1) << 24;          // asked for by --resolution
// The shortest frame chosen from the specification. Sampled, each frame's
// acceleration does not sum to exactly zero over the frame as its continuous
// form integrates to zero: the window's third derivative steps at its ends
// and middle, and the sampling aliases that step's spectrum (about
// hop^-3.3 of the line's amplitude per frame). The residuals of successive
// frames are independent, so a trapezoid integral of the acceleration takes
// a random walk from frame to frame, and its integral (the displacement)
// wanders without bound: two to five times the displacement's rms over 300 s with
// 1024-sample frames (a band of 1000 to 4000 Hz at 20 kHz), none measurable
// from 4096 on. 2^15 samples (the example's own frame at 20 kHz) leaves
// the residual at rounding level.
constexpr size_t min_default_frame = size_t(1) << 15;

// The line spacing (Hz) the specification needs: an eighth of its narrowest
// breakpoint interval, so that each power-law piece spans at least eight
// lines, and a 32nd of its lowest breakpoint, so that the window's own
// terms (df / (2 pi f) of each component) stay under 0.5 %.
double needed_resolution(const specification& spec);
// What lines every rate/frame Hz cost against the specification: the
// largest ratio, in dB either way, between a line's power over its width
// and the PSD at its frequency, over the lines inside the band; and the
// share of the PSD's power that falls in no line (the empty DC and Nyquist
// bins); and how far the acceleration's variance swings over each frame
// at the lowest breakpoint, as a share of its mean (the window's own terms,
// about 2.1 (df / f)^2 of the power on average, vary with the window).
struct resolution_cost {
  double worst_db = 0;
  double lost_share = 0;
  double variance_swing = 0;
};
resolution_cost cost_of_frame(const specification& spec, double rate, size_t frame);
// The shortest power-of-two frame (at least min_frame) whose line spacing
// rate / N is at most df; 0 when that needs more than limit samples.
size_t frame_for(double rate, double df, size_t limit);
// The frame the specification asks for: frame_for(rate, needed_resolution,
// max_default_frame), at least min_default_frame; 0 past the limit.
size_t default_frame(double rate, const specification& spec);

struct history_bounds {
  double accel = 0, vel = 0, disp = 0;
};

struct gen_setup {
  specification spec;
  double rate = 0;         // samples/s
  uint64_t samples = 0;    // length of the history
  uint64_t seed = 1;
  size_t frame = 0;        // FFT frame N, a power of two; the hop is N/2
  double accel_scale = 1;  // output acceleration per G: 1 (G) or 9.80665 (m/s^2)
  double integ_scale = 386;  // the acceleration per G that is integrated: 386 inch/s^2 or 9.80665 m/s^2
  uint64_t ramp = 0;       // samples of the fade at each end (see history_synth)
  // The random part's amplitude law (see history_synth::shape_frame): clip
  // > 0 limits the random acceleration to +-clip times the specification's
  // rms; kurtosis > 0 gives it that kurtosis. Both keep each frame's line
  // magnitudes, so the PSD and the drive-consistency rule stand. Not both.
  double clip = 0, kurtosis = 0;
};

// What shaping the frames reached: frames shaped, frames whose clipping
// iteration ended without holding the limit (they keep their spectrum and
// exceed the limit a little), and the largest peak in those, in sigma.
struct shaping_stats {
  uint64_t frames = 0, missed = 0;
  double worst = 0;
};

// Largest |value| the history can reach, per quantity, from the bounds of
// the Gaussian draws, the window's and the fade's derivatives: finite and
// below 1e300 means no overflow anywhere.
history_bounds bound_history(const gen_setup& s);

// frac(n r) for r > 0, computed exactly from r's binary value and rounded
// once: the phase in cycles of a tone of r cycles per sample at sample n.
double cycle_fraction(uint64_t n, double r);

// The window at frame position t (samples, 0 .. N) of a frame of N
// samples, and its first and second derivatives per sample:
// w = sin(pi/2 s), s(t) = P(2t/N) on the first half and 1 - P(2t/N - 1) on
// the second, P(x) = 6x^5 - 15x^4 + 10x^3 (P(x) + P(1 - x) = 1).
struct window_value {
  double w, dw, d2w;
};
window_value frame_window(double t, size_t frame);
// P(x) = 6x^5 - 15x^4 + 10x^3 and its derivatives in x, for x in [0, 1]:
// 0, 0, 0 at 0 and 1, 0, 0 at 1.
window_value smootherstep(double x);
// The ramp's fade Q(x) = 35x^4 - 84x^5 + 70x^6 - 20x^7 and its first two
// derivatives in x, for x in [0, 1]: Q, Q', Q'' and Q''' are 0 at 0, and
// Q = 1 with Q', Q'', Q''' = 0 at 1.
window_value fade(double x);

// Adds the tones of frequencies f (Hz) and peaks amp_a, amp_v, amp_d (each
// quantity's output units) to n samples from sample index first:
// a += amp_a sin(phase), v -= amp_v cos(phase), d -= amp_d sin(phase), with
// phase = 2 pi frac(first f / rate) reduced exactly from the 64-bit index.
void add_tones(const std::vector<double>& f, const std::vector<double>& amp_a, const std::vector<double>& amp_v,
               const std::vector<double>& amp_d, double rate, uint64_t first, size_t n, double* a, double* v,
               double* d);

// A swept tone along its path (common/sweep.h), added to n samples from
// sample index first. The displacement is the primary quantity,
// d = -D(t) sin phi(t) with phi the path's exact phase and
// D = A s / (2 pi F)^2, F the path's frequency with its corners rounded
// (smoothed_freq); the velocity and acceleration are its exact derivatives:
//   v = -D' sin phi - D w cos phi,
//   a = (D w^2 - D'') sin phi - (2 D' w + D w') cos phi   (times a_per_integ),
// w = 2 pi f(t) and w' its rate: the chirp terms (a part in 1e4 of the
// amplitude at 1 octave/min and 16 Hz) are included, so that the velocity
// and displacement are the acceleration's integrals exactly in continuous
// time, as for the random part; the acceleration's peak is A to that part
// (and to the corner's rounding, within half a period of a corner).
// Tracks the envelope of the acceleration's amplitude and the frequencies
// reached in env.
struct sweep_reached {
  double env_min = INFINITY, env_max = 0;  // the acceleration's amplitude, output units
  double f_min = INFINITY, f_max = 0;      // Hz
};
void add_swept_tone(const swept_tone& tone, double accel_scale, double integ_scale, double rate, uint64_t first,
                    size_t n, double* a, double* v, double* d, sweep_reached& env);

// A narrow band of Gaussian random moved along its path: the acceleration
// is about Re[U(t) e^(i phi(t))], phi the centre's exact phase and U a
// complex baseband process of the band's width, an overlap-add of frames
// like the broadband part's (the same window, hop half a frame): each
// frame 2M + 1 lines at offsets delta_k = k w / (2M + 1), |k| <= M, from the
// centre, each line sqrt(psd df) (z1 + i z2) with z Gaussian from the
// band's own generator (seeded from the history's seed and the band's
// number, so the broadband part's draws do not change). As for a swept
// tone the displacement is primary,
//   d = -Re[G U E],  G = s / (2 pi F)^2,  E = e^(i phi),
// F the centre's smoothed frequency, and v and a its exact derivatives
// through U', U'' (the lines' and the window's) and G', G'', E', E'':
// a = -c Re[(Y'' + 2 i w Y' + (i w' - w^2) Y) E] with Y = G U. A line
// delta off the centre then has the acceleration (f + delta)^2 / f^2 times
// its share; each line is scaled by (f_c / (f_c + delta))^2 at the
// centre's frequency f_c at its frame's middle, so that the band's PSD is
// flat at its level (to (delta / f)(the centre's move over a frame / f)).
// Averaged over a dwell the band holds psd x width.
class narrow_synth {
 public:
  narrow_synth(const narrow_band& band, uint64_t seed, size_t index, double rate, double accel_scale,
               double integ_scale);
  // Adds the band to n samples from sample index first (called in order).
  void add(uint64_t first, size_t n, double* a, double* v, double* d);
  // The mean square of its acceleration so far (output units), and samples.
  double mean_square() const { return count_ ? sum_sq_ / double(count_) : 0; }
  // Largest |a|, |v|, |d| it can reach (bounds of the draws and factors).
  static history_bounds bound(const narrow_band& band, double rate, double accel_scale, double integ_scale);
  static constexpr int half_lines = 16;  // M: 33 lines over the width

 private:
  void draw_frame();  // the next frame's lines into the "new" slot
  narrow_band band_;
  double rate_, accel_scale_, integ_scale_, blend_;
  size_t frame_ = 0, hop_ = 0;     // samples
  double df_ = 0;                  // Hz between lines
  xoshiro256ss rng_;
  uint64_t next_frame_ = 0;        // index of the next frame to draw
  // Two frames: [0] started a hop before [1]; their lines' coefficients.
  std::vector<double> re_[2], im_[2];
  int64_t start_[2] = {0, 0};      // first sample of each frame
  // Each line's e^(i 2 pi delta tau) at frame position held_[s] (samples),
  // advanced by rotation and re-anchored exactly every tone_anchor samples
  // of the frame: the same bytes however the history is cut into blocks.
  std::vector<double> rot_re_[2], rot_im_[2], step_re_, step_im_;
  int64_t held_[2] = {-2, -2};
  double sum_sq_ = 0;
  uint64_t count_ = 0;
};

enum quantity { q_accel = 0, q_vel = 1, q_disp = 2 };
constexpr int n_quantities = 3;

class frame_ahead;

class history_synth {
 public:
  explicit history_synth(const gen_setup& s);
  ~history_synth();
  // Lets helper threads make the frames ahead of the blocks that need them,
  // when the frames depend on nothing but their own draws (a Gaussian random
  // part: no clip, no kurtosis, which shape each frame from the one before)
  // and a frame is at most max_ahead_frame samples (memory: about 100 bytes
  // per sample of the frame, and 60 more for each helper). The generator's state at each
  // frame's start is fixed in order before a helper takes it, and each frame
  // is added in order with the same operations in the same order as on one
  // thread: the same bytes whatever the count. Call before the first next().
  void use_helpers(int helpers);
  static constexpr size_t max_ahead_frame = size_t(1) << 18;
  history_synth(const history_synth&) = delete;
  history_synth& operator=(const history_synth&) = delete;

  // Makes the next block of at most hop() samples; returns its length, 0 at
  // the end of the history.
  size_t next();
  // The block's samples of a quantity, tones and ramp included, in the
  // output units; random() is the acceleration's random part alone (faded
  // as the whole is).
  //
  // The ramp fades the displacement by g = Q(t / T) over the first T
  // seconds (Q((t_end - t) / T) over the last), which reaches 0 with its
  // first three derivatives at the history's ends: the velocity g v + g' d
  // and the acceleration g a + 2 g' v + g'' d are the faded displacement's
  // derivatives, all three are exactly 0 at the first and last sample, and
  // so is the acceleration's slope, which leaves the trapezoid rule no
  // end correction (its error at an end is dt^2 / 12 of that slope): a
  // trapezoid integral from rest ends at rest.
  const double* block(quantity q) const { return out_[q].data(); }
  const double* random() const { return random_[q_accel].data(); }
  // Index of the block's first sample in the history.
  uint64_t block_start() const { return start_; }
  size_t hop() const { return hop_; }
  // What each swept tone reached so far.
  const std::vector<sweep_reached>& swept_reached() const { return reached_; }
  // The narrow bands, for what they reached.
  const std::vector<narrow_synth>& narrow() const { return narrow_; }
  double resolution() const { return rate_ / double(frame_); }
  const shaping_stats& shaping() const { return shaping_; }

 private:
  void make_frame();
  void shape_frame();
  void frame_parts();
  void transform(int pass);
  void restore_spectrum();
  void add_frame(int pass);
  void add_frame_ahead();
  void apply_ramp(std::vector<double>* q, size_t n);
  friend class frame_ahead;

  double rate_;
  uint64_t samples_, ramp_;
  size_t frame_, hop_;
  xoshiro256ss rng_;
  std::vector<double> sigma_;           // per bin, per quadrature component; 0 outside the band
  std::vector<double> vel_factor_;      // per bin: 1/(2 pi f) times the integrated scale
  std::vector<double> disp_factor_;     // per bin: 1/(2 pi f)^2 times the integrated scale
  // The window and its derivatives per second and per second^2 at frame
  // positions 0 .. N/2; the second half mirrors them (w' changes sign).
  std::vector<double> w_, dw_, d2w_;
  std::vector<double> tone_f_, tone_a_, tone_v_, tone_d_;  // Hz and peaks of each quantity
  std::vector<swept_tone> swept_;
  std::vector<sweep_reached> reached_;
  std::vector<narrow_synth> narrow_;
  double accel_scale_, integ_scale_;
  double accel_per_integ_;  // output acceleration per unit of the integrated one
  fftw_complex* spectrum_ = nullptr;  // the frame's acceleration spectrum, G, bins 0 .. N/2
  fftw_complex* scratch_ = nullptr;   // one quantity's spectrum, destroyed by the transform
  double* frame_out_ = nullptr;       // one quantity's frame in time, N samples
  fftw_plan plan_ = nullptr;
  std::vector<double> tail_[n_quantities];  // second half of the last frame
  std::vector<double> out_[n_quantities];
  std::vector<double> random_[n_quantities];  // the random part alone
  uint64_t start_ = 0, next_start_ = 0;

  // Shaping (clip or kurtosis); the buffers are allocated only then.
  double clip_level_ = 0;      // output units; 0: no clipping
  double kurtosis_ = 0;        // the target; 0: Gaussian
  double hermite_excess_ = 0;  // the kurtosis the Hermite quantiles are drawn with, less 3 (the controller's state)
  double rms_ = 0;             // the random acceleration's specified rms, output units
  size_t segments_ = 1;        // rank-remapping segments per half frame
  bool in_history_ = false;    // false for the frame before the history
  fftw_plan forward_ = nullptr;
  std::vector<double> magnitude_;         // the drawn magnitude of each line
  std::vector<double> wfull_;             // the window over the whole frame
  std::vector<double> xa_, xv_, xd_, dt_;  // the frame's line sums and the window's derivative terms
  std::vector<double> quantile_, target_, unit_draws_;
  std::vector<uint32_t> order_;
  shaping_stats shaping_;

  // The frames made ahead on helper threads (use_helpers), or none.
  std::unique_ptr<frame_ahead> ahead_;
  uint64_t frames_made_ = 0;  // frames of the history added so far (the one before it not counted)
};
