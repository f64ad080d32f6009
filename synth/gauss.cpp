// The gauss stage: the Gaussian table P(|X| < x) and the empty "gauss.out".
#include <cmath>
#include <cstring>

#include "driver/stage_steps.h"
#include "driver/state.h"
#include "synth/run_tables.h"
#include "synth/synth.h"

namespace {

// The table depends on inv_sqrt_2pi alone: built once, copied by every call.
struct gauss_table {
  table_key key{"gauss"};
  float x[gauss_cap + 1], p[gauss_cap + 1];
};
gauss_table table;

void copy_table() {
  if (table.key.stale({input_of(st.inv_sqrt_2pi)})) compute_gaussian_table(table.x, table.p);
  std::memcpy(st.gauss_x + 1, table.x + 1, sizeof(float) * gauss_cap);
  std::memcpy(st.gauss_p + 1, table.p + 1, sizeof(float) * gauss_cap);
}

}  // namespace

void compute_gaussian_table(float* x_out, float* p_out) {
  for (int k = 1; k <= gauss_cap; ++k) {
    double x = 0.01 * k;
    x_out[k] = float(x);
    float a = float(-x);
    float h = float((x - double(a)) * 0.001);
    // A 1001-point rectangle sum over [-x, x] that counts both ends; the
    // float accumulator is what makes the upper table non-monotonic.
    float s = 0;
    for (int j = 0; j <= 1000; ++j) {
      double y = double(j) * double(h) + double(a);
      s = float(double(s) + std::exp(-(y * y) * 0.5));
    }
    p_out[k] = float(double(st.inv_sqrt_2pi) * double(h) * double(s));
  }
}

void gauss() {
  std::strcpy(st.gauss_name, "gauss.out");
  // Created empty in the working folder; nothing is written to it, and a
  // failure to create it changes nothing else.
  st.gauss_file = std::fopen(st.gauss_name, "w");
  copy_table();
}
