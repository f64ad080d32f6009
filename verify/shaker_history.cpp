// The velocity and displacement a history asks of a shaker, by integrating
// its acceleration in the frequency domain.
#include "verify/shaker_history.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <memory>
#include <new>

#include "verify/welch.h"

namespace {

struct fftw_buffer_free {
  void operator()(double* p) const { fftw_free(p); }
};
struct fftw_plan_free {
  void operator()(fftw_plan p) const {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    fftw_destroy_plan(p);
  }
};
using plan_ptr = std::unique_ptr<std::remove_pointer_t<fftw_plan>, fftw_plan_free>;

// Removes the least-squares straight line a + b (i - c) from x[0 .. n).
void remove_line(double* x, size_t n) {
  const double c = (double(n) - 1) / 2;
  double sy = 0, sxy = 0, sxx = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(i) - c;
    sy += x[i];
    sxy += d * x[i];
    sxx += d * d;
  }
  const double a = sy / double(n), b = sxx > 0 ? sxy / sxx : 0;
  for (size_t i = 0; i < n; ++i) x[i] -= a + b * (double(i) - c);
}

}  // namespace

// x[i] += a_k cos(w_k i) + b_k sin(w_k i) for each tone: the angle advanced
// by a rotation, restarted from the library's cos and sin every 1024
// samples so that rounding cannot build up.
void put_back(double* x, size_t n, double fs, const added_tones& t) {
  const double two_pi = 2 * std::acos(-1.0);
  for (size_t k = 0; k < t.freq.size(); ++k) {
    const double w = two_pi * t.freq[k] / fs, cw = std::cos(w), sw = std::sin(w);
    for (size_t i0 = 0; i0 < n; i0 += 1024) {
      double c = std::cos(w * double(i0)), s = std::sin(w * double(i0));
      for (size_t i = i0; i < std::min(n, i0 + 1024); ++i) {
        x[i] += t.a[k] * c + t.b[k] * s;
        const double c_next = c * cw - s * sw;
        s = s * cw + c * sw;
        c = c_next;
      }
    }
  }
}

// The smallest 2^a 3^b 5^c 7^d at or above n: a size FFTW transforms fast
// (a prime size takes several times as long).
size_t fast_size(size_t n) {
  size_t best = size_t(1) << 62;
  for (size_t p7 = 1; p7 < best; p7 *= 7)
    for (size_t p5 = p7; p5 < best; p5 *= 5)
      for (size_t p3 = p5; p3 < best; p3 *= 3) {
        size_t m = p3;
        while (m < n) m *= 2;
        best = std::min(best, m);
      }
  return best;
}

history_motion motion_from_accel(const std::vector<float>& accel, double fs, double g,
                                 const added_tones& added) {
  history_motion m;
  const size_t n = accel.size();
  m.lowest_hz = fs / double(n);
  if (n < 2) return m;
  const size_t size = fast_size(n);
  m.fft_size = size;
  // In place: size reals in, size / 2 + 1 complex lines out in the same
  // buffer.
  const size_t lines = size / 2 + 1;
  std::unique_ptr<double, fftw_buffer_free> buf(fftw_alloc_real(2 * lines));
  double* x = buf.get();
  if (!x) throw std::bad_alloc();
  fftw_complex* X = reinterpret_cast<fftw_complex*>(x);
  // The 64-bit interface: a record may hold more than 2^31 samples.
  fftw_iodim64 dim{ptrdiff_t(size), 1, 1};
  plan_ptr forward, inverse;
  {
    std::lock_guard<std::mutex> g(fftw_planner_lock());
    forward.reset(fftw_plan_guru64_dft_r2c(1, &dim, 0, nullptr, x, X, FFTW_ESTIMATE));
    inverse.reset(fftw_plan_guru64_dft_c2r(1, &dim, 0, nullptr, X, x, FFTW_ESTIMATE));
  }
  if (!forward || !inverse) throw std::bad_alloc();
  const double two_pi = 2 * std::acos(-1.0);
  // x[0 .. n), of zero mean, padded with zeros to size, becomes its
  // periodic integral times scale: with zero mean over the whole buffer,
  // that is exactly the running integral, plus a constant.
  auto integrate = [&](double scale) {
    std::fill(x + n, x + 2 * lines, 0.0);
    fftw_execute(forward.get());
    X[0][0] = X[0][1] = 0;
    if (size % 2 == 0) X[lines - 1][0] = X[lines - 1][1] = 0;
    for (size_t k = 1; k < lines; ++k) {
      // (re + j im) / (j w) = (im - j re) / w
      const double w = two_pi * double(k) * fs / double(size), re = X[k][0], im = X[k][1];
      const double s = scale / (w * double(size));
      X[k][0] = im * s;
      X[k][1] = -re * s;
    }
    fftw_execute(inverse.get());
  };
  // Step 1: velocity. The mean acceleration a_m cannot go through the
  // division (line 0); its integral, the ramp g a_m (t - t_c) about the
  // record's middle t_c, is added back, so that v is the running integral
  // of the whole acceleration; its constant (the initial velocity) gives
  // it zero mean.
  for (size_t i = 0; i < n; ++i) x[i] = double(accel[i]) + added.mean;
  put_back(x, n, fs, added);
  double mean = 0;
  for (size_t i = 0; i < n; ++i) mean += x[i];
  mean /= double(n);
  for (size_t i = 0; i < n; ++i) x[i] -= mean;
  integrate(g);
  const double tc = (double(n) - 1) / 2, ramp = g * mean / fs;
  double vmean = 0;
  for (size_t i = 0; i < n; ++i) {
    x[i] += ramp * (double(i) - tc);
    vmean += x[i];
  }
  vmean /= double(n);
  double peak = 0;
  for (size_t i = 0; i < n; ++i) {
    x[i] -= vmean;
    peak = std::max(peak, std::fabs(x[i]));
  }
  m.velocity_peak = peak;
  // Step 2: displacement, the velocity (zero mean) integrated the same
  // way, less its least-squares straight line: the initial displacement
  // and velocity that keep the table centred.
  integrate(1);
  remove_line(x, n);
  auto [lo, hi] = std::minmax_element(x, x + n);
  m.stroke = *hi - *lo;
  return m;
}
