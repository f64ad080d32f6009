// The state, stream and comparison helpers for the in-process stage tests.
#include "tests/stage_util.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

void set_breakpoints(const std::vector<std::pair<float, float>>& bp) {
  reset_state();
  for (size_t k = 0; k < bp.size(); ++k) {
    st.freq[k] = bp[k].first;
    st.psd[k] = bp[k].second;
  }
  st.npsd = int(bp.size());
  st.fmax = bp.back().first;
}

output_streams::output_streams() {
  for (int i = 0; i < 3; ++i) {
    std::string name = (std::filesystem::temp_directory_path() / "kestrune-streams-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) std::abort();
    ::unlink(name.c_str());
    fd_[i] = ::dup(fd);
    file_[i] = out_open_fd(fd);
  }
  st.accel_file = file_[0];
  st.vel_file = file_[1];
  st.disp_file = file_[2];
}

output_streams::~output_streams() {
  for (int i = 0; i < 3; ++i) {
    out_close(file_[i]);
    ::close(fd_[i]);
  }
}

std::string output_streams::text(int which) {
  out_flush(file_[which]);
  std::string s;
  char buf[1 << 16];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd_[which], buf, sizeof buf, at)) > 0; at += n) s.append(buf, size_t(n));
  return s;
}

std::string output_streams::take() {
  std::string all;
  for (int i = 0; i < 3; ++i) {
    all += text(i) + '|';
    if (::ftruncate(fd_[i], 0) != 0 || ::lseek(fd_[i], 0, SEEK_SET) != 0) all += "(not emptied)";
  }
  return all;
}

size_t first_difference(const synthesis_state& a, const synthesis_state& b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(&b);
  size_t at = 0;
  while (at < sizeof a && p[at] == q[at]) ++at;
  return at;
}
