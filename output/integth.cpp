// The integth stage: integration to velocity and displacement, the lines of
// the three output files and the running extremes.
#include <cstring>

#include "driver/state.h"
#include "output/integth_passes.h"
#include "output/output.h"
#include "platform/format_e.h"
#include "platform/out_file.h"

namespace {

// The lines go straight into the output file's block (platform/out_file.h),
// which a writer thread puts into the file. The time field of each sample
// is formatted once, in pass 0, for all three files: every pass computes
// the same times.
class block_lines {
 public:
  void line(int pass, int i, double t, double v) {
    time_text& tt = times_[i];
    if (pass == 0) tt.size = (unsigned char)(format_e14(tt.text, t) - tt.text);
    out_file* f = pass == 0 ? st.accel_file : pass == 1 ? st.vel_file : st.disp_file;
    char* p = f->room(line_max);
    std::memcpy(p, tt.text, e14_max);  // the whole slot: the next field overwrites the excess
    p += tt.size;
    *p++ = ' ';
    p = format_e14(p, v);
    *p++ = '\n';
    f->advance(p);
  }
  void pass_done(int) {}  // each line is the stream's once written

 private:
  static constexpr size_t line_max = 2 * e14_max + 2;  // two fields, a space, the line end
  static_assert(line_max <= out_file::room_max);
  struct time_text {
    char text[e14_max];
    unsigned char size;
  };
  time_text times_[sample_cap];
};

block_lines lines;

}  // namespace

void integth() { integrate_and_write(lines); }
