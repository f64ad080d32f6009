// The least work kestrune-gen's method needs, on one thread, for the
// benchmarks beside it (bench/gen_long.sh): per frame of N samples (hop
// N/2), Gaussian lines over the band (xoshiro256** and Box-Muller, as
// kestrune-gen), three inverse real FFTs (FFTW_ESTIMATE) for the
// displacement, velocity and acceleration, the window and its derivatives
// applied and overlap-added, and the records (time, acceleration, velocity,
// displacement, little-endian doubles) written to a new .npy file beside
// OUT, its writeback started every 32 MiB (sync_file_range), flushed to the
// disk with fsync and renamed to OUT, as kestrune-gen does. No tones, no
// statistics, no checks: a floor, not a generator.
//
// With --write, dd of BYTES zero bytes that pays kestrune-gen's file costs:
// the same new file beside OUT, writeback every 32 MiB, fsync and rename
// (the floor of its text and CSV files).
//
// usage: gen_floor OUT.npy SECONDS RATE FRAME LOW_HZ HIGH_HZ
//        gen_floor --write OUT BYTES
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fftw3.h>
#include <unistd.h>

#include "gen/rng.h"

// A new file beside out, written as kestrune-gen writes its files: the
// writeback started every 32 MiB, fsync and rename at the end.
class staged_out {
 public:
  explicit staged_out(const std::string& out) : out_(out), temp_(out + ".floor-tmp") {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  bool ok() const { return fd_ >= 0; }
  bool write(const void* data, size_t n) {
    if (::write(fd_, data, n) != ssize_t(n)) return false;
    if ((unhanded_ += n) >= step) {
      unhanded_ = 0;
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      ::sync_file_range(fd_, handed_, end - handed_, SYNC_FILE_RANGE_WRITE);
      handed_ = end;
    }
    return true;
  }
  bool finish() {
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    return ok && ::rename(temp_.c_str(), out_.c_str()) == 0;
  }

 private:
  static constexpr size_t step = size_t(32) << 20;
  std::string out_, temp_;
  int fd_ = -1;
  size_t unhanded_ = 0;
  off_t handed_ = 0;
};

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
    staged_out f(argv[2]);
    uint64_t left = std::strtoull(argv[3], nullptr, 10);
    const std::vector<char> zeros(size_t(1) << 20, 0);
    bool ok = f.ok();
    for (; ok && left > 0; left -= std::min<uint64_t>(left, zeros.size()))
      ok = f.write(zeros.data(), size_t(std::min<uint64_t>(left, zeros.size())));
    if (!(ok && f.finish())) {
      std::perror(argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 7) {
    std::fprintf(stderr, "usage: gen_floor OUT.npy SECONDS RATE FRAME LOW_HZ HIGH_HZ\n       gen_floor --write OUT BYTES\n");
    return 2;
  }
  const std::string out = argv[1];
  const double rate = std::atof(argv[3]);
  const uint64_t samples = uint64_t(std::atof(argv[2]) * rate);
  const size_t frame = size_t(std::atol(argv[4])), hop = frame / 2, bins = frame / 2 + 1;
  const double low = std::atof(argv[5]), high = std::atof(argv[6]), df = rate / double(frame);
  const double pi = 3.14159265358979323846;

  // The window w = sin(pi/2 P(x)) and its derivatives per second, first half.
  std::vector<double> w(hop + 1), w1(hop + 1), w2(hop + 1);
  for (size_t n = 0; n <= hop; ++n) {
    const double x = double(n) / double(hop), h = double(hop);
    const double p = x * x * x * (10 + x * (-15 + 6 * x)), p1 = 30 * x * x * (1 - x) * (1 - x) / h,
                 p2 = 60 * x * (1 - x) * (1 - 2 * x) / (h * h);
    const double s = std::sin(pi / 2 * p), c = std::cos(pi / 2 * p);
    w[n] = s;
    w1[n] = pi / 2 * c * p1 * rate;
    w2[n] = (-pi * pi / 4 * s * p1 * p1 + pi / 2 * c * p2) * rate * rate;
  }
  std::vector<double> sigma(bins, 0), fv(bins, 0), fd(bins, 0);
  for (size_t k = 1; k + 1 < bins; ++k) {
    const double f = double(k) * df;
    if (f < low || f > high) continue;
    sigma[k] = 0.05;
    fv[k] = 386 / (2 * pi * f);
    fd[k] = fv[k] / (2 * pi * f);
  }

  fftw_complex* spec = fftw_alloc_complex(bins);
  fftw_complex* in[3] = {fftw_alloc_complex(bins), fftw_alloc_complex(bins), fftw_alloc_complex(bins)};
  double* x[3] = {fftw_alloc_real(frame), fftw_alloc_real(frame), fftw_alloc_real(frame)};
  fftw_plan plan = fftw_plan_dft_c2r_1d(int(frame), in[0], x[0], FFTW_ESTIMATE);

  staged_out file(out);
  if (!file.ok()) {
    std::perror(out.c_str());
    return 1;
  }
  std::string dict = "{'descr': [('time', '<f8'), ('accel', '<f8'), ('vel', '<f8'), ('disp', '<f8')], "
                     "'fortran_order': False, 'shape': (" + std::to_string(samples) + ",), }";
  dict.append((64 - (10 + dict.size() + 1) % 64) % 64, ' ');
  dict += '\n';
  std::string head("\x93NUMPY\x01\x00", 8);
  head += char(dict.size() & 0xff);
  head += char(dict.size() >> 8);
  head += dict;
  bool ok = file.write(head.data(), head.size());

  // tail: the previous frame's second half; block: records of the hop.
  std::vector<double> tail(3 * hop, 0), cur(3 * hop);
  std::vector<double> rec(4 * hop);
  xoshiro256ss rng(1);
  for (uint64_t f = 0, done = 0; done < samples && ok; ++f) {
    for (size_t k = 0; k < bins; ++k) {
      spec[k][0] = spec[k][1] = 0;
      if (sigma[k] > 0) {
        gaussian_pair z = draw_gaussian_pair(rng);
        spec[k][0] = sigma[k] * z.a;
        spec[k][1] = sigma[k] * z.b;
      }
    }
    for (size_t k = 0; k < bins; ++k) {
      in[0][k][0] = -spec[k][0] * fd[k], in[0][k][1] = -spec[k][1] * fd[k];
      in[1][k][0] = spec[k][1] * fv[k], in[1][k][1] = -spec[k][0] * fv[k];
      in[2][k][0] = spec[k][0], in[2][k][1] = spec[k][1];
    }
    for (int q = 0; q < 3; ++q) fftw_execute_dft_c2r(plan, in[q], x[q]);
    // d = w D, v = w V + w' D, a = w A + 2 w' V + w'' D (/386), the first
    // half onto the tail, the second half the next tail.
    double* ca = cur.data();
    double* cv = ca + hop;
    double* cd = cv + hop;
    double* ta = tail.data();
    double* tv = ta + hop;
    double* td = tv + hop;
    for (size_t n = 0; n < hop; ++n) {
      const size_t m = hop - n;
      const double D = x[0][n], V = x[1][n], A = x[2][n], D2 = x[0][hop + n], V2 = x[1][hop + n], A2 = x[2][hop + n];
      cd[n] = td[n] + w[n] * D;
      cv[n] = tv[n] + w[n] * V + w1[n] * D;
      ca[n] = ta[n] + w[n] * A + (2 * w1[n] * V + w2[n] * D) / 386;
      td[n] = w[m] * D2;
      tv[n] = w[m] * V2 - w1[m] * D2;
      ta[n] = w[m] * A2 + (-2 * w1[m] * V2 + w2[m] * D2) / 386;
    }
    if (f == 0) continue;  // the frame before the record
    const size_t n = size_t(std::min<uint64_t>(hop, samples - done));
    for (size_t j = 0; j < n; ++j) {
      rec[4 * j] = double(done + j) / rate;
      rec[4 * j + 1] = ca[j];
      rec[4 * j + 2] = cv[j];
      rec[4 * j + 3] = cd[j];
    }
    ok = file.write(rec.data(), n * 32);
    done += n;
  }
  ok = ok && file.finish();
  fftw_destroy_plan(plan);
  if (!ok) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}
