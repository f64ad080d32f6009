// kestrune-gen test helpers.
#include "tests/gen_test_util.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sys/wait.h>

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
  std::regex field("\\('([a-z]+)', '<f8'\\)");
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
