// The state, stream and comparison helpers for the in-process stage tests.
#include "tests/stage_util.h"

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
  for (FILE*& f : file_) f = std::tmpfile();
  st.accel_file = file_[0];
  st.vel_file = file_[1];
  st.disp_file = file_[2];
}

output_streams::~output_streams() {
  for (FILE* f : file_) std::fclose(f);
}

std::string output_streams::text(int which) {
  FILE* f = file_[which];
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fseek(f, 0, SEEK_END);
  return s;
}

std::string output_streams::take() {
  std::string all;
  for (int i = 0; i < 3; ++i) {
    all += text(i) + '|';
    std::rewind(file_[i]);
    if (::ftruncate(::fileno(file_[i]), 0) != 0) all += "(not emptied)";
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
