// Welch PSD estimate over FFTW, and the frame-length rules.
#include "verify/welch.h"

#include <cmath>
#include <exception>
#include <fftw3.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "verify/strf.h"
#include "verify/errors.h"

namespace {

// Builds the message from the record length, the frame and the line spacing fs/frame; for example
// a 1024-sample frame at 48000 samples/s reports 46.88 Hz.
[[noreturn]] void too_short(size_t n, long frame, double fs) {
  throw input_error(strf("the record of %zu samples is too short for one analysis frame of %ld "
                            "samples (%.4g Hz line spacing at %.6g samples/s)",
                            n, frame, fs / double(frame), fs));
}

// Lets unique_ptr release the buffers from fftw_alloc_real and fftw_alloc_complex with fftw_free,
// which is the matching release call.
struct fftw_deleter {
  void operator()(void* p) const { fftw_free(p); }
};

// The periodic Hann window of the frame, and the sum of its squares.
std::vector<double> hann(long frame, double& power) {
  const double two_pi = 2 * std::acos(-1.0);
  std::vector<double> w(static_cast<size_t>(frame));
  power = 0;
  for (long i = 0; i < frame; ++i) {
    // The denominator is frame, not frame - 1, so the window is periodic. For frame 4 it gives 0,
    // 0.5, 1, 0.5, and power = 1.5.
    w[size_t(i)] = 0.5 * (1 - std::cos(two_pi * double(i) / double(frame)));
    power += w[size_t(i)] * w[size_t(i)];
  }
  return w;
}

}  // namespace

// A function-local static, initialised once even under concurrent first calls, so every caller
// locks the same mutex.
std::mutex& fftw_planner_lock() {
  static std::mutex m;
  return m;
}

double welch_dof(long averages) {
  const double K = double(averages);
  // rho = 1/6, so 2 rho^2 = 2/36. K = 1 gives 2, K = 10 gives 20/1.05 = 19.05, and K <= 0 gives 0.
  return K > 0 ? 2 * K / (1 + 2 / 36.0 * (1 - 1 / K)) : 0;
}

long frame_for_spacing(double fs, double hz, size_t n) {
  long frame = 1;
  while (fs / double(frame) > hz && double(frame) <= double(n)) frame *= 2;
  // This check comes before the length check, so a frame that is both under min_frame and longer
  // than the record reports the spacing message. For fs 1000 and hz 100 the frame is 16, and the
  // message suggests 15.63 Hz.
  if (frame < min_frame)
    throw input_error(strf("a line spacing of %.6g Hz needs frames shorter than %ld samples at "
                              "%.6g samples/s; ask for %.4g Hz or finer",
                              hz, min_frame, fs, fs / double(min_frame)));
  if (double(frame) > double(n)) too_short(n, frame, fs);
  return frame;
}

namespace {

template <class T>
welch_psd welch_of(const T* x, size_t n, double fs, long frame,
                   const std::function<void(long, std::vector<char>&)>* gate = nullptr) {
  welch_psd r;
  r.frame = frame;
  r.df = fs / double(frame);
  const long hop = frame / 2;
  // Counts whole half-overlapping frames; samples after the last frame are left out. For n 1000
  // and frame 256, hop is 128 and 744/128 + 1 = 6 frames, so samples 896..999 are unused.
  r.averages = (long(n) - frame) / hop + 1;

  // Step 1: the window, its power and the overlap correlation.
  double power = 0;
  std::vector<double> w = hann(frame, power);
  double overlap = 0;  // sum of w[i] w[i + hop] over sum w^2
  // For the periodic Hann window at half overlap this ratio comes to 1/6, so dof agrees with
  // welch_dof(K).
  for (long i = 0; i + hop < frame; ++i) overlap += w[size_t(i)] * w[size_t(i + hop)];
  overlap /= power;
  double K = double(r.averages);
  // K = 1 gives exactly 2, because 1 - 1/K is 0. dof and averages count every frame even when a
  // gate drops lines.
  r.dof = 2 * K / (1 + 2 * overlap * overlap * (1 - 1 / K));

  // Step 2: the frames. FFTW's r2c transform: X[k] = sum x[i] e^(-2 pi i k j/N),
  // unscaled, k = 0 .. N/2.
  std::unique_ptr<double, fftw_deleter> in(fftw_alloc_real(size_t(frame)));
  // The r2c transform of frame real samples yields frame/2 + 1 complex lines, from 0 to the
  // Nyquist frequency.
  std::unique_ptr<fftw_complex, fftw_deleter> out(fftw_alloc_complex(size_t(frame / 2 + 1)));
  fftw_plan plan;
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    plan = fftw_plan_dft_r2c_1d(int(frame), in.get(), out.get(), FFTW_ESTIMATE);
  }
  r.psd.assign(size_t(frame / 2 + 1), 0.0);
  std::vector<char> skip;
  // used stays empty unless a gate is given.
  if (gate) r.used.assign(size_t(frame / 2 + 1), 0);
  for (long j = 0; j < r.averages; ++j) {
    const T* seg = x + j * hop;
    double mean = 0;
    for (long i = 0; i < frame; ++i) mean += double(seg[i]);
    mean /= double(frame);
    for (long i = 0; i < frame; ++i) in.get()[i] = (double(seg[i]) - mean) * w[size_t(i)];
    fftw_execute(plan);
    if (gate) {
      // skip is cleared before each call, so the gate always starts from all false and cannot
      // carry marks over from the previous frame.
      skip.assign(size_t(frame / 2 + 1), 0);
      (*gate)(j, skip);
    }
    for (long k = 0; k <= frame / 2; ++k) {
      if (gate) {
        // A skipped line neither adds power nor counts toward used.
        if (skip[size_t(k)]) continue;
        ++r.used[size_t(k)];
      }
      const fftw_complex& X = out.get()[k];
      r.psd[size_t(k)] += X[0] * X[0] + X[1] * X[1];
    }
  }
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    fftw_destroy_plan(plan);
  }

  // Step 3: the scaling.
  double scale = 2 / (fs * power * K);
  for (long k = 0; k <= frame / 2; ++k) {
    double s = scale;
    if (gate) s = r.used[size_t(k)] > 0 ? 2 / (fs * power * double(r.used[size_t(k)])) : 0;
    r.psd[size_t(k)] *= (k == 0 || k == frame / 2) ? s / 2 : s;
  }
  return r;
}

}  // namespace

// Both overloads share one template; only the sample type differs.
welch_psd welch(const std::vector<double>& x, double fs, long frame) {
  return welch_of(x.data(), x.size(), fs, frame);
}
welch_psd welch(const std::vector<float>& x, double fs, long frame) {
  return welch_of(x.data(), x.size(), fs, frame);
}

welch_psd welch_gated(const std::vector<float>& x, double fs, long frame,
                      const std::function<void(long, std::vector<char>&)>& gate) {
  // The gate is passed by address and is only called during this call.
  return welch_of(x.data(), x.size(), fs, frame, &gate);
}

welch_cross cross_spectrum(const std::vector<float>& x, const std::vector<float>& y, double fs, long frame) {
  welch_cross r;
  r.frame = frame;
  r.df = fs / double(frame);
  const long hop = frame / 2;
  // The frame count comes from x's length alone; y is indexed with the same offsets.
  const long averages = (long(x.size()) - frame) / hop + 1;
  double power = 0;
  std::vector<double> w = hann(frame, power);
  // One input buffer feeds both plans. x is transformed into ox before the buffer is refilled with
  // y for oy, so the two transforms must run in that order.
  std::unique_ptr<double, fftw_deleter> in(fftw_alloc_real(size_t(frame)));
  std::unique_ptr<fftw_complex, fftw_deleter> ox(fftw_alloc_complex(size_t(frame / 2 + 1)));
  std::unique_ptr<fftw_complex, fftw_deleter> oy(fftw_alloc_complex(size_t(frame / 2 + 1)));
  fftw_plan px, py;
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    px = fftw_plan_dft_r2c_1d(int(frame), in.get(), ox.get(), FFTW_ESTIMATE);
    py = fftw_plan_dft_r2c_1d(int(frame), in.get(), oy.get(), FFTW_ESTIMATE);
  }
  const size_t lines = size_t(frame / 2 + 1);
  r.pxx.assign(lines, 0.0);
  r.csd_re.assign(lines, 0.0);
  r.csd_im.assign(lines, 0.0);
  for (long j = 0; j < averages; ++j) {
    for (int which = 0; which < 2; ++which) {
      const float* seg = (which == 0 ? x.data() : y.data()) + j * hop;
      double mean = 0;
      for (long i = 0; i < frame; ++i) mean += double(seg[i]);
      mean /= double(frame);
      for (long i = 0; i < frame; ++i) in.get()[i] = (double(seg[i]) - mean) * w[size_t(i)];
      fftw_execute(which == 0 ? px : py);
    }
    for (size_t k = 0; k < lines; ++k) {
      const fftw_complex& X = ox.get()[k];
      const fftw_complex& Y = oy.get()[k];
      r.pxx[k] += X[0] * X[0] + X[1] * X[1];
      // conj(X) Y = (Xr - i Xi)(Yr + i Yi), whose real part is Xr Yr + Xi Yi and imaginary part is
      // Xr Yi - Xi Yr.
      r.csd_re[k] += X[0] * Y[0] + X[1] * Y[1];  // conj(X) Y
      r.csd_im[k] += X[0] * Y[1] - X[1] * Y[0];
    }
  }
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    fftw_destroy_plan(px);
    fftw_destroy_plan(py);
  }
  // A single scale is applied to every line, including 0 and frame/2.
  const double scale = 2 / (fs * power * double(averages));
  for (size_t k = 0; k < lines; ++k) {
    r.pxx[k] *= scale;
    r.csd_re[k] *= scale;
    r.csd_im[k] *= scale;
  }
  return r;
}

welch_set welch_together(const std::vector<const std::vector<float>*>& x, const std::vector<double>& offset,
                         double fs, long frame, int threads) {
  const size_t records = x.size(), n = x[0]->size(), lines = size_t(frame / 2 + 1);
  const long hop = frame / 2;
  // Only x[0]'s length is checked; the other records are read at the same frame offsets.
  if (long(n) < frame) too_short(n, frame, fs);
  const long averages = (long(n) - frame) / hop + 1;
  double power = 0;
  const std::vector<double> w = hann(frame, power);

  // Step 1: a plan, made for buffers of the alignment every thread's have.
  std::unique_ptr<double, fftw_deleter> in0(fftw_alloc_real(size_t(frame)));
  std::unique_ptr<fftw_complex, fftw_deleter> out0(fftw_alloc_complex(lines));
  fftw_plan plan;
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    plan = fftw_plan_dft_r2c_1d(int(frame), in0.get(), out0.get(), FFTW_ESTIMATE);
  }
  // Step 2: the frames in four fixed stretches, each summed line by line
  // in frame order, then the stretches' sums added in order: the same
  // whatever the thread count. Each frame as welch_of() prepares it.
  constexpr size_t stretches = 4;
  // own holds each record's power sums. cre and cim hold record 0 against record r, and index 0 is
  // left empty.
  struct sums {
    std::vector<std::vector<double>> own, cre, cim;
  };
  std::vector<sums> part(stretches);
  run_parallel(threads, stretches, [&](size_t p) {
    sums& u = part[p];
    u.own.assign(records, std::vector<double>(lines, 0.0));
    u.cre.resize(records);  // of record 0 with each further one
    u.cim.resize(records);
    for (size_t r = 1; r < records; ++r) {
      u.cre[r].assign(lines, 0.0);
      u.cim[r].assign(lines, 0.0);
    }
    std::unique_ptr<double, fftw_deleter> buf(fftw_alloc_real(size_t(frame)));
    std::vector<std::unique_ptr<fftw_complex, fftw_deleter>> spec;
    for (size_t r = 0; r < records; ++r) spec.emplace_back(fftw_alloc_complex(lines));
    // Splits the frames into four contiguous ranges. With 10 frames these are 0..2, 2..5, 5..7 and
    // 7..10. With fewer than 4 frames some ranges are empty and their sums stay zero.
    const long j0 = long(size_t(averages) * p / stretches), j1 = long(size_t(averages) * (p + 1) / stretches);
    for (long j = j0; j < j1; ++j) {
      for (size_t r = 0; r < records; ++r) {
        const float* seg = x[r]->data() + j * hop;
        // Records past the end of offset use 0.
        const double off = r < offset.size() ? offset[r] : 0;
        double* in = buf.get();
        // Subtracts in double, rounds to float, then widens back, so each sample is exactly
        // float(x - offset).
        if (off != 0)
          for (long i = 0; i < frame; ++i) in[i] = double(float(double(seg[i]) - off));
        else
          for (long i = 0; i < frame; ++i) in[i] = double(seg[i]);
        double mean = 0;
        for (long i = 0; i < frame; ++i) mean += in[i];
        mean /= double(frame);
        for (long i = 0; i < frame; ++i) in[i] = (in[i] - mean) * w[size_t(i)];
        fftw_execute_dft_r2c(plan, in, spec[r].get());
      }
      const fftw_complex* X = spec[0].get();
      for (size_t m = 0; m < lines; ++m) u.own[0][m] += X[m][0] * X[m][0] + X[m][1] * X[m][1];
      for (size_t r = 1; r < records; ++r) {
        const fftw_complex* Y = spec[r].get();
        for (size_t m = 0; m < lines; ++m) {
          u.own[r][m] += Y[m][0] * Y[m][0] + Y[m][1] * Y[m][1];
          u.cre[r][m] += X[m][0] * Y[m][0] + X[m][1] * Y[m][1];  // conj(X) Y
          u.cim[r][m] += X[m][0] * Y[m][1] - X[m][1] * Y[m][0];
        }
      }
    }
  });
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    fftw_destroy_plan(plan);
  }
  // The stretches' sums in order, into the first's (0 + a == a exactly).
  std::vector<std::vector<double>>& own = part[0].own;
  std::vector<std::vector<double>>& cre = part[0].cre;
  std::vector<std::vector<double>>& cim = part[0].cim;
  for (size_t p = 1; p < stretches; ++p) {
    for (size_t r = 0; r < records; ++r)
      for (size_t m = 0; m < lines; ++m) {
        own[r][m] += part[p].own[r][m];
        if (r > 0) {
          cre[r][m] += part[p].cre[r][m];
          cim[r][m] += part[p].cim[r][m];
        }
      }
    // Each stretch is released once it has been added, freeing its memory.
    part[p] = sums();
  }

  // Step 3: the scaling, as welch_of() and cross_spectrum() scale.
  double overlap = 0;
  for (long i = 0; i + hop < frame; ++i) overlap += w[size_t(i)] * w[size_t(i + hop)];
  overlap /= power;
  const double K = double(averages);
  // Moves sum into the result, leaving that vector empty. own[0] is therefore read for every cross
  // before psd_of takes it at the end.
  auto psd_of = [&](std::vector<double>& sum) {
    welch_psd p;
    p.frame = frame;
    p.df = fs / double(frame);
    p.averages = averages;
    p.dof = 2 * K / (1 + 2 * overlap * overlap * (1 - 1 / K));
    const double s = 2 / (fs * power * K);
    for (long k = 0; k <= frame / 2; ++k) sum[size_t(k)] *= (k == 0 || k == frame / 2) ? s / 2 : s;
    p.psd = std::move(sum);
    return p;
  };
  welch_set out;
  // Cross scaling uses one factor for all lines, as cross_spectrum does.
  const double scale = 2 / (fs * power * double(averages));
  for (size_t r = 1; r < records; ++r) {
    welch_cross c;
    c.frame = frame;
    c.df = fs / double(frame);
    c.pxx.resize(lines);
    // Moves record r's cross sums out, so each is scaled in place and is not copied.
    c.csd_re = std::move(cre[r]);
    c.csd_im = std::move(cim[r]);
    for (size_t k = 0; k < lines; ++k) {
      c.pxx[k] = own[0][k] * scale;
      c.csd_re[k] *= scale;
      c.csd_im[k] *= scale;
    }
    out.cross.push_back(std::move(c));
    out.others.push_back(psd_of(own[r]));
  }
  out.psd = psd_of(own[0]);
  return out;
}

// The autocovariance at lags 0 .. N-1 (circular) of the process whose
// one-sided PSD the Welch estimate gives: the inverse FFT of the line
// powers, split evenly between +f and -f. FFTW's c2r: out[k] = sum over
// the N lines of X[j] e^(+2 pi i j k/N), unscaled.
std::vector<double> autocovariance(const welch_psd& p) {
  const long N = p.frame;
  fftw_complex* in = fftw_alloc_complex(size_t(N / 2 + 1));
  double* out = fftw_alloc_real(size_t(N));
  fftw_plan plan;
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    plan = fftw_plan_dft_c2r_1d(int(N), in, out, FFTW_ESTIMATE);
  }
  for (long j = 0; j <= N / 2; ++j) {
    double power = p.psd[size_t(j)] * p.df;
    // psd times df is the line's power. Every line except 0 and N/2 is halved between +f and -f.
    // c2r then adds the implied conjugate half, so out[0] is the sum of all line powers, which is
    // the mean square.
    in[j][0] = (j == 0 || j == N / 2) ? power : power / 2;
    in[j][1] = 0;
  }
  fftw_execute(plan);
  // Copied into the vector before the FFTW buffers are freed below.
  std::vector<double> r(out, out + N);
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    fftw_destroy_plan(plan);
  }
  fftw_free(in);
  fftw_free(out);
  return r;
}

