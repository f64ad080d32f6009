// The integth stage: integration to velocity and displacement, the lines of
// the three output files and the running extremes.
#include <cstring>

#include "driver/state.h"
#include "output/integth_passes.h"
#include "output/output.h"
#include "platform/format_e.h"

namespace {

// The lines of a pass are gathered here and handed to the stream in blocks
// of up to 256 KiB, and what is left at the end of the pass. The time field
// of each sample is formatted once, in pass 0, for all three files: every
// pass computes the same times.
class block_lines {
 public:
  void line(int pass, int i, double t, double v) {
    time_text& tt = times_[i];
    if (pass == 0) tt.size = (unsigned char)(format_e14(tt.text, t) - tt.text);
    if (used_ + line_max > block_size) pass_done(pass);
    char* p = block_ + used_;
    std::memcpy(p, tt.text, e14_max);  // the whole slot: the next field overwrites the excess
    p += tt.size;
    *p++ = ' ';
    p = format_e14(p, v);
    *p++ = '\n';
    used_ = size_t(p - block_);
  }
  void pass_done(int pass) {
    FILE* f = pass == 0 ? st.accel_file : pass == 1 ? st.vel_file : st.disp_file;
    if (used_ > 0) std::fwrite(block_, 1, used_, f);
    used_ = 0;
  }

 private:
  static constexpr size_t block_size = 1 << 18;
  static constexpr size_t line_max = 2 * e14_max + 2;  // two fields, a space, the line end
  struct time_text {
    char text[e14_max];
    unsigned char size;
  };
  char block_[block_size];
  size_t used_ = 0;
  time_text times_[sample_cap];
};

block_lines lines;

}  // namespace

void integth() { integrate_and_write(lines); }
