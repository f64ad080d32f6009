// kestrune-gen test helpers.
#include "tests/gen_test_util.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sys/wait.h>
#include <cmath>

#include "common/loglog.h"
#include "common/spec_loader.h"

gen_result run_gen(const scratch_dir& dir, const std::string& args) {
  return run_tool_in(dir, GEN_EXE, args);
}

npy_table read_npy(const std::string& path) {
  npy_table t;
  std::string bytes = read_file(path);
  if (bytes.size() < 10 || bytes.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)) != 0) return t;
  size_t hlen = (unsigned char)bytes[8] | size_t((unsigned char)bytes[9]) << 8;
  if (10 + hlen > bytes.size()) return t;
  t.header = bytes.substr(10, hlen);
  std::regex field("\\('([a-z_]+)', '<f8'\\)");
  for (std::sregex_iterator it(t.header.begin(), t.header.end(), field), end; it != end; ++it)
    t.fields.push_back((*it)[1]);
  size_t n = (bytes.size() - 10 - hlen) / sizeof(double);
  t.values.resize(n);
  std::memcpy(t.values.data(), bytes.data() + 10 + hlen, n * sizeof(double));
  return t;
}

std::vector<double> npy_table::column(const std::string& name) const {
  auto it = std::find(fields.begin(), fields.end(), name);
  std::vector<double> out;
  if (it == fields.end()) return out;
  size_t c = size_t(it - fields.begin()), w = fields.size();
  for (size_t r = 0; r < rows(); ++r) out.push_back(values[r * w + c]);
  return out;
}

std::vector<std::string> folder_snapshot(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    std::string name = e.path().filename().string();
    std::string body = e.is_regular_file() ? read_file(e.path().string()) : std::string("<other>");
    out.push_back(name + " (" + std::to_string(body.size()) + " bytes, hash " +
                  std::to_string(std::hash<std::string>{}(body)) + ")");
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string example_psd() { return read_file(KESTRUNE_SOURCE_DIR "/examples/psd.txt"); }
std::string example_sine() { return read_file(KESTRUNE_SOURCE_DIR "/examples/sine.txt"); }

std::string notch_psd() { return "20 0.01\n80 0.04\n300 0.04\n320 0.0004\n340 0.04\n2000 0.007\n"; }

trapezoid_error trapezoid_prediction(const specification& spec, double rate, double integ_scale) {
  trapezoid_error e;
  auto gain = [rate](double f) {
    double x = 2 * M_PI * f / rate;
    return (x / 2) / std::tan(x / 2);
  };
  // The PSD integrals by the trapezoid rule over 200000 log-spaced points:
  // the integrands are smooth between breakpoints, far finer than needed.
  const int points = 200000;
  const double lo = std::log(spec.band_low()), hi = std::log(spec.band_high());
  double sv = 0, sd = 0, prev_v = 0, prev_d = 0, prev_f = 0;
  for (int i = 0; i <= points; ++i) {
    double f = std::exp(lo + (hi - lo) * i / points), w = 2 * M_PI * f, h = gain(f);
    double s = loglog_at(spec.freq, spec.psd, f) * integ_scale * integ_scale;
    double v = s / (w * w) * (h - 1) * (h - 1), d = s / (w * w * w * w) * (h * h - 1) * (h * h - 1);
    if (i > 0) {
      sv += (f - prev_f) * (v + prev_v) / 2;
      sd += (f - prev_f) * (d + prev_d) / 2;
    }
    prev_f = f, prev_v = v, prev_d = d;
  }
  e.vel_rms = std::sqrt(sv);
  e.disp_rms = std::sqrt(sd);
  for (size_t i = 0; i < spec.tone_freq.size(); ++i) {
    double w = 2 * M_PI * spec.tone_freq[i], h = gain(spec.tone_freq[i]), a = spec.tone_amp[i] * integ_scale;
    e.vel_tones += a / w * std::fabs(h - 1);
    e.disp_tones += a / (w * w) * std::fabs(h * h - 1);
  }
  return e;
}
