// The integth stage: integration to velocity and displacement, the lines of
// the three output files and the running extremes.
#include <cassert>
#include <cmath>
#include <cstring>

#include "driver/stage_steps.h"
#include "driver/state.h"
#include "output/output.h"
#include "platform/console.h"
#include "platform/format_e.h"

namespace {

constexpr double g_half = 193.0;  // half of 386 inch/sec^2 per G: the first step
constexpr double g_full = 386.0;

FILE* stream_of(int pass) { return pass == 0 ? st.accel_file : pass == 1 ? st.vel_file : st.disp_file; }
const char* name_of(int pass) { return pass == 0 ? st.accel_name : pass == 1 ? st.vel_name : st.disp_name; }

// The lines of a pass are gathered here and handed to the stream in blocks
// of up to 256 KiB, and what is left at the end of the pass.
constexpr size_t block_size = 1 << 18;
constexpr size_t line_max = 2 * e14_max + 2;  // two fields, a space, the line end
char block[block_size];
size_t used = 0;

void hand_over(int pass) {
  if (used > 0) std::fwrite(block, 1, used, stream_of(pass));
  used = 0;
}

// The time field of each sample, formatted once in pass 0 for all three
// files: every pass computes the same times.
struct time_text {
  char text[e14_max];
  unsigned char size;
};
time_text times[sample_cap];

void gather_line(int pass, int i, double t, double v) {
  time_text& tt = times[i];
  if (pass == 0) tt.size = (unsigned char)(format_e14(tt.text, t) - tt.text);
  if (used + line_max > block_size) hand_over(pass);
  char* p = block + used;
  std::memcpy(p, tt.text, e14_max);  // the whole slot: the next field overwrites the excess
  p += tt.size;
  *p++ = ' ';
  p = format_e14(p, v);
  *p++ = '\n';
  used = size_t(p - block);
}

// A specification at the edges of the float range (a band near 1e-30 Hz, a
// huge PSD between the bins) can overflow a history: stop before an
// infinity or NaN reaches a file and passes for a result. The lines of the
// pass so far are handed over first, so they stay.
inline void write_line(int pass, int i, double t, double v) {
  if (!std::isfinite(v)) {
    integth_with.pass_done(pass);
    fatal("\n Error:  the history in %s is not finite \n", name_of(pass));
  }
  integth_with.line(pass, i, t, v);
}

// Sets tsample to the time of sample i; true, with done set, when it lies
// beyond tmax and the history is complete.
inline bool past_tmax(int i, double dt) {
  st.tsample = double(i) * dt + st.t0;
  if (st.tsample > st.tmax) {
    st.done = 1;
    return true;
  }
  return false;
}

// Sample i of x with the mean removed, written as a line of the pass and
// taken into the pass's extremes.
inline void centre_and_write(int pass, int i, float* x, float mean, float& max, float& min) {
  const double d = double(x[i]) - double(mean);
  x[i] = float(d);
  write_line(pass, i, st.tsample, d);
  if (x[i] > max) max = x[i];
  if (x[i] < min) min = x[i];
}

}  // namespace

integth_steps integth_with = {gather_line, hand_over};

void integth() {
  assert(st.nt >= 0 && st.nt <= sample_cap);
  const double dt = st.dt;
  st.vmean = 0;
  st.dmean = 0;

  // Pass 0: acceleration out, integrated to velocity.
  int n = 0;
  for (int i = 0; i < st.nt; ++i) {
    if (past_tmax(i, dt)) break;
    const float a = st.cdata[i].re;
    write_line(0, i, st.tsample, a);
    if (a > st.accel_max) st.accel_max = a;
    if (a < st.accel_min) st.accel_min = a;
    const double c = i == 0 ? g_half : g_full;
    st.vel[i] = float(double(a) * dt * c + double(st.vprev));
    st.vprev = st.vel[i];
    st.vmean = float(double(st.vmean) + double(st.vel[i]));
    ++n;
  }
  integth_with.pass_done(0);
  if (n > 0) st.vmean = float(double(st.vmean) / n);  // no sample: no mean needed

  // Pass 1: mean-removed velocity out, integrated to displacement.
  for (int i = 0; i < st.nt; ++i) {
    if (past_tmax(i, dt)) break;
    centre_and_write(1, i, st.vel, st.vmean, st.vel_max, st.vel_min);
    const double c = i == 0 ? 0.5 : 1.0;
    st.disp[i] = float(double(st.vel[i]) * dt * c + double(st.dprev));
    st.dprev = st.disp[i];
    st.dmean = float(double(st.dmean) + double(st.disp[i]));
  }
  integth_with.pass_done(1);
  if (n > 0) st.dmean = float(double(st.dmean) / n);

  // Pass 2: mean-removed displacement out.
  for (int i = 0; i < st.nt; ++i) {
    if (past_tmax(i, dt)) break;
    centre_and_write(2, i, st.disp, st.dmean, st.disp_max, st.disp_min);
  }
  integth_with.pass_done(2);
  st.t0 = st.tsample + dt;
}
