// The least work kestrune-verify's analysis of a history needs, for the
// side-by-side timing in bench/verify_floor.sh: read the file, parse or
// convert its values to floats, and one Welch PSD estimate per quantity
// (periodic Hann window, 50 % overlap, each frame's mean removed, FFTW's
// real transform planned with FFTW_ESTIMATE, one thread).
//
//   verify_floor text FILE FRAME   two columns of text a line, time and value
//   verify_floor npy FILE FRAME    kestrune-gen's structured .npy of float64
//                                  fields: time and one to three quantities
//
// Prints the samples, the quantities and each estimate's sum (so that no
// work can be left out); exit status 2 on a file it cannot read.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fftw3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "verify_floor: %s\n", why.c_str());
  std::exit(2);
}

long long file_size(FILE* f) {
  struct stat sb;
  return ::fstat(fileno(f), &sb) == 0 ? (long long)sb.st_size : 0;
}

// Lines of "time value", read in blocks of 4 MiB; the values kept as floats.
std::vector<float> read_text(const char* name) {
  FILE* f = std::fopen(name, "rb");
  if (!f) die(std::string("cannot open ") + name);
  std::vector<float> x;
  x.reserve(size_t(file_size(f) / 30 + 16));
  std::vector<char> buf(size_t(1) << 22);
  size_t fill = 0;
  for (;;) {
    size_t got = std::fread(buf.data() + fill, 1, buf.size() - fill, f);
    fill += got;
    const char* p = buf.data();
    const char* end = buf.data() + fill;
    for (;;) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      if (!nl) break;
      double t, v;
      while (*p == ' ') ++p;
      auto r1 = std::from_chars(p, nl, t);
      p = r1.ptr;
      while (p < nl && *p == ' ') ++p;
      auto r2 = std::from_chars(p, nl, v);
      if (r1.ec != std::errc() || r2.ec != std::errc()) die("a line that is not two numbers");
      x.push_back(float(v));
      p = nl + 1;
    }
    fill = size_t(end - p);
    std::memmove(buf.data(), p, fill);
    if (got == 0) break;
  }
  std::fclose(f);
  return x;
}

// kestrune-gen's .npy: a header, then records of '<f8' fields, the time first.
std::vector<std::vector<float>> read_npy(const char* name) {
  FILE* f = std::fopen(name, "rb");
  if (!f) die(std::string("cannot open ") + name);
  unsigned char pre[10];
  if (std::fread(pre, 1, 10, f) != 10 || std::memcmp(pre, "\x93NUMPY\x01", 7) != 0) die("not a version 1 .npy file");
  std::string header(size_t(pre[8]) | size_t(pre[9]) << 8, '\0');
  if (std::fread(header.data(), 1, header.size(), f) != header.size()) die("the header is cut short");
  size_t fields = 0;
  for (size_t at = header.find("'<f8'"); at != std::string::npos; at = header.find("'<f8'", at + 1)) ++fields;
  const size_t shape = header.find("'shape': (");
  if (fields < 2 || shape == std::string::npos) die("not a structured array of float64 fields");
  const size_t n = std::strtoull(header.c_str() + shape + 10, nullptr, 10);
  std::vector<std::vector<float>> q(fields - 1);
  for (auto& c : q) c.reserve(n);
  const size_t per_block = 32768;
  std::vector<double> block(fields * per_block);
  for (size_t done = 0; done < n;) {
    size_t want = std::min(per_block, n - done);
    if (std::fread(block.data(), fields * sizeof(double), want, f) != want) die("the file is cut short");
    for (size_t i = 0; i < want; ++i)
      for (size_t c = 1; c < fields; ++c) q[c - 1].push_back(float(block[i * fields + c]));
    done += want;
  }
  std::fclose(f);
  return q;
}

// Welch's estimate, summed over its lines.
double welch_sum(const std::vector<float>& x, long frame) {
  const long hop = frame / 2, frames = (long(x.size()) - frame) / hop + 1;
  if (frames < 1) die("the record is shorter than a frame");
  std::vector<double> w(static_cast<size_t>(frame)), psd(static_cast<size_t>(frame / 2 + 1), 0.0);
  double power = 0;
  for (long i = 0; i < frame; ++i) {
    w[size_t(i)] = 0.5 * (1 - std::cos(2 * M_PI * double(i) / double(frame)));
    power += w[size_t(i)] * w[size_t(i)];
  }
  double* in = fftw_alloc_real(size_t(frame));
  fftw_complex* out = fftw_alloc_complex(size_t(frame / 2 + 1));
  fftw_plan plan = fftw_plan_dft_r2c_1d(int(frame), in, out, FFTW_ESTIMATE);
  for (long j = 0; j < frames; ++j) {
    const float* s = x.data() + j * hop;
    double mean = 0;
    for (long i = 0; i < frame; ++i) mean += double(s[i]);
    mean /= double(frame);
    for (long i = 0; i < frame; ++i) in[i] = (double(s[i]) - mean) * w[size_t(i)];
    fftw_execute(plan);
    for (long k = 0; k <= frame / 2; ++k) psd[size_t(k)] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  double sum = 0;
  for (double p : psd) sum += p;
  return sum / (power * double(frames));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "text") != 0 && std::strcmp(argv[1], "npy") != 0))
    die("usage: verify_floor text|npy FILE FRAME");
  const long frame = std::atol(argv[3]);
  if (frame < 64 || (frame & (frame - 1)) != 0) die("the frame must be a power of two of at least 64");
  std::vector<std::vector<float>> q;
  if (argv[1][0] == 't') q.push_back(read_text(argv[2]));
  else q = read_npy(argv[2]);
  std::printf("%zu samples, %zu quantities, sums", q[0].size(), q.size());
  for (const auto& x : q) std::printf(" %.6g", welch_sum(x, frame));
  std::printf("\n");
  return 0;
}
