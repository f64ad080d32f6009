// PSD estimate of a sampled record by Welch's method.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// FFTW's planner is not thread-safe (its plans' execution is): every plan
// made or destroyed while other threads may plan holds this lock.
std::mutex& fftw_planner_lock();

// Shortest frame kestrune-verify analyses with, samples.
constexpr long min_frame = 64;

// Frame length for a requested spacing: the shortest power of two whose
// spacing fs/N is at most hz. Throws input_error when that frame is below
// min_frame or longer than the record of n samples.
long frame_for_spacing(double fs, double hz, size_t n);

// Degrees of freedom of a line averaged over K Hann frames at 50 % overlap
// (Welch 1967: the overlapping frames correlate by rho = 1/6).
double welch_dof(long averages);

struct welch_psd {
  long frame = 0;     // samples per frame, a power of two
  double df = 0;      // Hz, line spacing fs / frame
  long averages = 0;  // frames averaged
  double dof = 0;     // equivalent degrees of freedom of each line
  // One-sided PSD, (unit of x)^2/Hz: line k at k df, for k = 0 .. frame/2.
  std::vector<double> psd;
  // welch_gated only: the frames each line averages (0: none, its psd 0).
  std::vector<long> used;
};

// Welch's method: frames of the given length overlapping by half, each with
// its mean removed and a periodic Hann window w[i] = (1 - cos(2 pi i/N))/2
// applied, forward real FFT, |X[k]|^2 averaged. Scaled so that the lines
// sum to the mean square: psd[k] = 2 |X[k]|^2 / (fs sum w^2), with no
// doubling at k = 0 and k = frame/2. The degrees of freedom are 2K for K
// frames, reduced by the correlation of overlapping frames (Welch 1967).
// Requires frame <= x.size().
welch_psd welch(const std::vector<double>& x, double fs, long frame);
welch_psd welch(const std::vector<float>& x, double fs, long frame);

// The same with frames left out line by line: gate(j, skip) is called for
// frame j (samples j frame/2 .. j frame/2 + frame - 1) with skip all false
// and sets skip[k] for the lines that frame must not add to. Each line is
// the mean of the frames it keeps (used[k]), scaled as welch() scales.
welch_psd welch_gated(const std::vector<float>& x, double fs, long frame,
                      const std::function<void(long, std::vector<char>&)>& gate);

// The cross-spectrum of x and y (same length) by the same frames, window
// and scaling as welch(): csd[k] averages conj(X[k]) Y[k], so that for y
// the output of a linear filter H fed with x, csd[k] = H(f) pxx[k] and
// whatever in y does not come from x averages away.
struct welch_cross {
  long frame = 0;
  double df = 0;
  std::vector<double> pxx;                  // x's PSD
  std::vector<double> csd_re, csd_im;       // the cross-spectrum's real and imaginary parts
};
welch_cross cross_spectrum(const std::vector<float>& x, const std::vector<float>& y, double fs, long frame);

// Welch's estimates of several records of one length from the same frames,
// each frame of each record transformed once: x[0]'s PSD as welch() makes
// it, and for each further record its PSD as welch() makes it and its
// cross-spectrum with x[0] as cross_spectrum() makes it (the same up to
// the rounding of the sums). Record i's samples are taken as
// float(x - offset[i]) (0: as they are). The frames are summed in four
// fixed stretches, spread over `threads` threads, whose sums are then
// added in order, so the result does not depend on the thread count.
// Requires frame <= each record's length, all equal.
struct welch_set {
  welch_psd psd;                  // x[0]
  std::vector<welch_psd> others;  // x[1], x[2], ...
  std::vector<welch_cross> cross; // x[0] with x[1], x[2], ...
};
welch_set welch_together(const std::vector<const std::vector<float>*>& x, const std::vector<double>& offset,
                         double fs, long frame, int threads);

// Runs f(0) .. f(count - 1), each index once, on up to `threads` threads
// (the calling one among them): thread t takes the indices t, t + threads,
// ... Whatever f(i) writes must be its own, so the result does not depend
// on the thread count.
void run_parallel(int threads, size_t count, const std::function<void(size_t)>& f);

// The autocovariance at lags 0 .. frame-1 (circular) of the process whose
// one-sided PSD the Welch estimate gives.
std::vector<double> autocovariance(const welch_psd& p);
