// The integth stage's arithmetic and its three passes, over any writer of
// lines: the stage writes through its block writer, the tests through
// kfprintf line by line.
#pragma once

#include <cassert>
#include <cmath>

#include "driver/state.h"
#include "platform/console.h"

namespace integth_detail {

constexpr double g_half = 193.0;  // half of 386 inch/sec^2 per G: the first step
constexpr double g_full = 386.0;

inline const char* name_of(int pass) { return pass == 0 ? st.accel_name : pass == 1 ? st.vel_name : st.disp_name; }

// A specification at the edges of the float range (a band near 1e-30 Hz, a
// huge PSD between the bins) can overflow a history: stop before an
// infinity or NaN reaches a file and passes for a result. The lines of the
// pass so far are handed over first, so they stay.
template <class Lines>
inline void write_line(Lines& out, int pass, int i, double t, double v) {
  if (!std::isfinite(v)) {
    out.pass_done(pass);
    fatal("\n Error:  the history in %s is not finite \n", name_of(pass));
  }
  out.line(pass, i, t, v);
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
template <class Lines>
inline void centre_and_write(Lines& out, int pass, int i, float* x, float mean, float& max, float& min) {
  const double d = double(x[i]) - double(mean);
  x[i] = float(d);
  write_line(out, pass, i, st.tsample, d);
  if (x[i] > max) max = x[i];
  if (x[i] < min) min = x[i];
}

}  // namespace integth_detail

// integth() with out as the writer: out.line(pass, i, t, v) writes the line
// "t v" of sample i to the file of pass 0 (acceleration), 1 (velocity) or 2
// (displacement); out.pass_done(pass) puts every line of the pass into its
// stream. Requires nt <= 65536.
template <class Lines>
void integrate_and_write(Lines& out) {
  using namespace integth_detail;
  assert(st.nt >= 0 && st.nt <= sample_cap);
  const double dt = st.dt;
  st.vmean = 0;
  st.dmean = 0;

  // Pass 0: acceleration out, integrated to velocity.
  int n = 0;
  for (int i = 0; i < st.nt; ++i) {
    if (past_tmax(i, dt)) break;
    const float a = st.cdata[i].re;
    write_line(out, 0, i, st.tsample, a);
    if (a > st.accel_max) st.accel_max = a;
    if (a < st.accel_min) st.accel_min = a;
    const double c = i == 0 ? g_half : g_full;
    st.vel[i] = float(double(a) * dt * c + double(st.vprev));
    st.vprev = st.vel[i];
    st.vmean = float(double(st.vmean) + double(st.vel[i]));
    ++n;
  }
  out.pass_done(0);
  if (n > 0) st.vmean = float(double(st.vmean) / n);  // no sample: no mean needed

  // Pass 1: mean-removed velocity out, integrated to displacement.
  for (int i = 0; i < st.nt; ++i) {
    if (past_tmax(i, dt)) break;
    centre_and_write(out, 1, i, st.vel, st.vmean, st.vel_max, st.vel_min);
    const double c = i == 0 ? 0.5 : 1.0;
    st.disp[i] = float(double(st.vel[i]) * dt * c + double(st.dprev));
    st.dprev = st.disp[i];
    st.dmean = float(double(st.dmean) + double(st.disp[i]));
  }
  out.pass_done(1);
  if (n > 0) st.dmean = float(double(st.dmean) / n);

  // Pass 2: mean-removed displacement out.
  for (int i = 0; i < st.nt; ++i) {
    if (past_tmax(i, dt)) break;
    centre_and_write(out, 2, i, st.disp, st.dmean, st.disp_max, st.disp_min);
  }
  out.pass_done(2);
  st.t0 = st.tsample + dt;
}
