// The joint tone fit: closed-form normal matrix, one pass over the data,
// Gauss-Jordan inverse in long double.
#include "verify/tones.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "verify/welch.h"

namespace {

const double pi = std::acos(-1.0);

// Sum of exp(i a k) for k = 0 .. n-1, the Dirichlet kernel:
// exp(i a (n-1)/2) sin(n a/2) / sin(a/2), or n where a is a multiple of 2 pi.
std::complex<double> dirichlet(double a, size_t n) {
  a = std::remainder(a, 2 * pi);
  double half = std::sin(a / 2);
  if (std::fabs(half) < 1e-300) return double(n);
  double mag = std::sin(double(n) * a / 2) / half;
  return std::polar(mag, a * (double(n) - 1) / 2);
}

// Calls f(i, k, cos(w_k i), sin(w_k i)) for every sample i and tone k. The
// angles advance by rotations, restarted from the library's cos and sin
// every block so that rounding cannot build up over a long record.
// Samples from..n of a record (from a multiple of the block, so that the
// angles are the same as from 0).
constexpr size_t phase_block = 1024;
template <class F>
void for_each_phase(size_t n, const std::vector<double>& w, F&& f, size_t from = 0) {
  constexpr size_t block = phase_block;
  const size_t K = w.size();
  std::vector<double> cw(K), sw(K), c(K), s(K);
  for (size_t k = 0; k < K; ++k) {
    cw[k] = std::cos(w[k]);
    sw[k] = std::sin(w[k]);
  }
  for (size_t i0 = from; i0 < n; i0 += block) {
    for (size_t k = 0; k < K; ++k) {
      c[k] = std::cos(w[k] * double(i0));
      s[k] = std::sin(w[k] * double(i0));
    }
    size_t i1 = std::min(n, i0 + block);
    for (size_t i = i0; i < i1; ++i)
      for (size_t k = 0; k < K; ++k) {
        f(i, k, c[k], s[k]);
        double c_next = c[k] * cw[k] - s[k] * sw[k];
        s[k] = s[k] * cw[k] + c[k] * sw[k];
        c[k] = c_next;
      }
  }
}

// Inverts the symmetric positive matrix m (size p x p) in place by
// Gauss-Jordan elimination; false when a pivot vanishes against the
// matrix's scale (the tones cannot be separated).
bool invert(std::vector<long double>& m, size_t p) {
  long double scale = 0;
  for (size_t i = 0; i < p; ++i) scale = std::max(scale, std::fabs(m[i * p + i]));
  std::vector<long double> inv(p * p, 0);
  for (size_t i = 0; i < p; ++i) inv[i * p + i] = 1;
  for (size_t col = 0; col < p; ++col) {
    size_t piv = col;
    for (size_t r = col + 1; r < p; ++r)
      if (std::fabs(m[r * p + col]) > std::fabs(m[piv * p + col])) piv = r;
    if (!(std::fabs(m[piv * p + col]) > 1e-13L * scale)) return false;
    for (size_t k = 0; k < p; ++k) {
      std::swap(m[col * p + k], m[piv * p + k]);
      std::swap(inv[col * p + k], inv[piv * p + k]);
    }
    long double d = m[col * p + col];
    for (size_t k = 0; k < p; ++k) {
      m[col * p + k] /= d;
      inv[col * p + k] /= d;
    }
    for (size_t r = 0; r < p; ++r) {
      if (r == col) continue;
      long double f = m[r * p + col];
      if (f == 0) continue;
      for (size_t k = 0; k < p; ++k) {
        m[r * p + k] -= f * m[col * p + k];
        inv[r * p + k] -= f * inv[col * p + k];
      }
    }
  }
  m = inv;
  return true;
}

}  // namespace

namespace {

// The normal matrix of the fit over n samples (closed form) into m, and
// fit.gram, fit.inverse and fit.resolved from it.
void design(size_t n, const std::vector<double>& w, tone_fit& fit, std::vector<long double>& m) {
  const size_t K = w.size(), p = 2 * K + 1;
  m.assign(p * p, 0);
  auto at = [&](size_t r, size_t c) -> long double& { return m[r * p + c]; };
  at(0, 0) = double(n);
  for (size_t j = 0; j < K; ++j) {
    std::complex<double> d = dirichlet(w[j], n);
    at(0, 1 + 2 * j) = at(1 + 2 * j, 0) = d.real();
    at(0, 2 + 2 * j) = at(2 + 2 * j, 0) = d.imag();
    for (size_t k = 0; k < K; ++k) {
      std::complex<double> minus = dirichlet(w[j] - w[k], n), plus = dirichlet(w[j] + w[k], n),
                           kminus = dirichlet(w[k] - w[j], n);
      at(1 + 2 * j, 1 + 2 * k) = (minus.real() + plus.real()) / 2;
      at(2 + 2 * j, 2 + 2 * k) = (minus.real() - plus.real()) / 2;
      at(1 + 2 * j, 2 + 2 * k) = at(2 + 2 * k, 1 + 2 * j) = (plus.imag() + kminus.imag()) / 2;
    }
  }
  fit.gram.assign(m.begin(), m.end());
  fit.a.assign(K, 0);
  fit.b.assign(K, 0);
  fit.amp.assign(K, 0);
  fit.resolved = invert(m, p);
  if (fit.resolved) fit.inverse.assign(m.begin(), m.end());
}

std::vector<double> omegas(double dt, const std::vector<double>& freq) {
  std::vector<double> w(freq.size());
  for (size_t k = 0; k < freq.size(); ++k) w[k] = 2 * pi * freq[k] * dt;
  return w;
}

}  // namespace

tone_fit tone_design(size_t n, double dt, const std::vector<double>& freq) {
  tone_fit fit;
  std::vector<long double> m;
  design(n, omegas(dt, freq), fit, m);
  return fit;
}

tone_fit fit_tones(const float* x, size_t n, double dt, const std::vector<double>& freq,
                   std::vector<block_fit>* parts, int threads) {
  const size_t K = freq.size(), p = 2 * K + 1;
  const std::vector<double> w = omegas(dt, freq);
  tone_fit fit;
  std::vector<long double> m;
  design(n, w, fit, m);
  // The data in one pass: the sums of x against each basis function, over
  // the record and over each block of each partition (their ends tracked
  // as i advances).
  const size_t D = parts ? parts->size() : 0;
  std::vector<size_t> len(D);
  std::vector<std::vector<double>> brhs(D);
  for (size_t d = 0; d < D; ++d) {
    block_fit& bf = (*parts)[d];
    len[d] = bf.blocks > 0 ? n / bf.blocks : 0;
    brhs[d].assign(bf.blocks * p, 0.0);
  }
  // Each stretch's sums, then the stretches' added in order.
  constexpr size_t stretch = size_t(1) << 20;
  static_assert(stretch % phase_block == 0, "stretches start where the angles restart");
  const size_t stretches = (n + stretch - 1) / stretch;
  struct partial {
    double sum = 0;
    std::vector<double> rhs;
    std::vector<std::vector<double>> brhs;
  };
  std::vector<partial> part(stretches);
  run_parallel(threads, stretches, [&](size_t j) {
    partial& pt = part[j];
    const size_t from = j * stretch, to = std::min(n, from + stretch);
    pt.rhs.assign(p, 0.0);
    pt.brhs.resize(D);
    std::vector<size_t> bat(D), bnext(D);
    for (size_t d = 0; d < D; ++d) {
      pt.brhs[d].assign(brhs[d].size(), 0.0);
      // The block of sample `from`, as the blocks' ends advance with i.
      bat[d] = len[d] > 0 ? from / len[d] : (*parts)[d].blocks;
      bnext[d] = len[d] > 0 ? (bat[d] + 1) * len[d] : 0;
    }
    for (size_t i = from; i < to; ++i) pt.sum += x[i];
    size_t last = n;  // the sample whose block sums were last advanced to
    if (K > 0)
      for_each_phase(to, w, [&](size_t i, size_t k, double c, double s) {
        const double v = double(x[i]);
        pt.rhs[1 + 2 * k] += v * c;
        pt.rhs[2 + 2 * k] += v * s;
        if (D == 0) return;
        if (i != last) {
          last = i;
          for (size_t d = 0; d < D; ++d) {
            if (len[d] > 0 && i == bnext[d]) {
              ++bat[d];
              bnext[d] += len[d];
            }
            if (bat[d] < (*parts)[d].blocks) pt.brhs[d][bat[d] * p] += v;
          }
        }
        for (size_t d = 0; d < D; ++d)
          if (bat[d] < (*parts)[d].blocks) {
            double* r = &pt.brhs[d][bat[d] * p];
            r[1 + 2 * k] += v * c;
            r[2 + 2 * k] += v * s;
          }
      }, from);
  });
  std::vector<double> rhs(p, 0.0);
  double sum = 0;
  for (const partial& pt : part) {
    sum += pt.sum;
    for (size_t c = 0; c < p; ++c) rhs[c] += pt.rhs[c];
    for (size_t d = 0; d < D; ++d)
      for (size_t c = 0; c < brhs[d].size(); ++c) brhs[d][c] += pt.brhs[d][c];
  }
  rhs[0] = sum;
  // Each block's fit in its own time (the basis restarted at its first
  // sample): the sums rotated back by w i0, then the block's inverse.
  for (size_t d = 0; d < D; ++d) {
    block_fit& bf = (*parts)[d];
    bf.amp.assign(bf.blocks * K, 0.0);
    tone_fit local;
    std::vector<long double> ml;
    design(len[d], w, local, ml);
    if (!local.resolved) continue;
    for (size_t b = 0; b < bf.blocks; ++b) {
      std::vector<double> r(brhs[d].begin() + long(b * p), brhs[d].begin() + long((b + 1) * p));
      const double i0 = double(b * len[d]);
      for (size_t k = 0; k < K; ++k) {
        double cs = std::cos(w[k] * i0), sn = std::sin(w[k] * i0), rc = r[1 + 2 * k], rs = r[2 + 2 * k];
        r[1 + 2 * k] = cs * rc + sn * rs;
        r[2 + 2 * k] = cs * rs - sn * rc;
      }
      for (size_t k = 0; k < K; ++k) {
        long double ca = 0, cb = 0;
        for (size_t c = 0; c < p; ++c) {
          ca += ml[(1 + 2 * k) * p + c] * r[c];
          cb += ml[(2 + 2 * k) * p + c] * r[c];
        }
        bf.amp[b * K + k] = std::hypot(double(ca), double(cb));
      }
    }
  }
  if (!fit.resolved) {
    fit.mean = sum / double(n);
    return fit;
  }
  std::vector<double> coef(p, 0.0);
  for (size_t r = 0; r < p; ++r) {
    long double acc = 0;
    for (size_t c = 0; c < p; ++c) acc += m[r * p + c] * rhs[c];
    coef[r] = double(acc);
  }
  fit.mean = coef[0];
  for (size_t k = 0; k < K; ++k) {
    fit.a[k] = coef[1 + 2 * k];
    fit.b[k] = coef[2 + 2 * k];
    fit.amp[k] = std::hypot(fit.a[k], fit.b[k]);
  }
  return fit;
}

tone_fit fit_and_remove_tones(std::vector<float>& x, double dt, const std::vector<double>& freq,
                              std::vector<block_fit>* blocks, int threads) {
  tone_fit fit = fit_tones(x.data(), x.size(), dt, freq, blocks, threads);
  // Each sample on its own: the stretches change nothing.
  constexpr size_t stretch = size_t(1) << 20;
  const size_t n = x.size();
  const std::vector<double> w = omegas(dt, freq);
  run_parallel(threads, (n + stretch - 1) / stretch, [&](size_t j) {
    const size_t from = j * stretch, to = std::min(n, from + stretch);
    for (size_t i = from; i < to; ++i) x[i] = float(double(x[i]) - fit.mean);
    if (fit.resolved && !freq.empty()) {
      for_each_phase(to, w, [&](size_t i, size_t k, double c, double s) {
        x[i] = float(double(x[i]) - (fit.a[k] * c + fit.b[k] * s));
      }, from);
    }
  });
  return fit;
}

double tone_fit::power_of(const std::vector<double>& coef) const {
  const size_t K = coef.size() / 2, p = 2 * K + 1;
  double sum = 0;
  for (size_t r = 0; r < 2 * K; ++r)
    for (size_t c = 0; c < 2 * K; ++c) sum += coef[r] * gram[(r + 1) * p + (c + 1)] * coef[c];
  return sum / gram[0];
}

double amplitude_sd(const tone_fit& fit, size_t j, double sigma2) {
  if (!fit.resolved) return INFINITY;
  const size_t p = 2 * fit.a.size() + 1, ca = 1 + 2 * j, cb = 2 + 2 * j;
  double va = fit.inverse[ca * p + ca], vb = fit.inverse[cb * p + cb], cab = fit.inverse[ca * p + cb];
  double a = fit.a[j], b = fit.b[j], A2 = a * a + b * b;
  double var = A2 > 0 ? (a * a * va + b * b * vb + 2 * a * b * cab) / A2 : std::max(va, vb);
  return std::sqrt(std::max(var, 0.0) * sigma2);
}

double amplitude_sd_bound(const tone_fit& fit, size_t j, double sigma2) {
  if (!fit.resolved) return INFINITY;
  const size_t p = 2 * fit.a.size() + 1, ca = 1 + 2 * j, cb = 2 + 2 * j;
  double va = fit.inverse[ca * p + ca], vb = fit.inverse[cb * p + cb], cab = fit.inverse[ca * p + cb];
  // The larger eigenvalue of the coefficients' 2 x 2 covariance.
  double mid = (va + vb) / 2, half = std::sqrt((va - vb) * (va - vb) / 4 + cab * cab);
  return std::sqrt(std::max(mid + half, 0.0) * sigma2);
}
