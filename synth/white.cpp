// The white stage: np Gaussian noise samples of zero mean and unit deviation.
#include <cmath>

#include "driver/stage_steps.h"
#include "driver/state.h"
#include "platform/console.h"
#include "synth/run_tables.h"
#include "synth/synth.h"

namespace {

constexpr int draw_count = 32768;  // rand15 gives 0 .. 32767

// The magnitude of every draw, by the first-match rule over the Gaussian
// table in the state.
struct draw_table {
  table_key key{"draws"};
  float magnitude[draw_count];
};
draw_table draws;

// The lower abscissa of the first table interval that holds u; the upper
// table is not monotonic, so the first match decides.
float first_match(float u) {
  for (int k = 1; k <= gauss_cap - 1; ++k)
    if (u >= st.gauss_p[k] && u <= st.gauss_p[k + 1]) return st.gauss_x[k];
  return 0;
}

void check_draws() {
  if (!draws.key.stale({input_of(st.gauss_x, gauss_cap + 1), input_of(st.gauss_p, gauss_cap + 1)})) return;
  for (int r = 0; r < draw_count; ++r) draws.magnitude[r] = first_match(float(double(r) / 32767.0));
}

inline float signed_sample(int magnitude_draw, int sign_draw) {
  const float x = draws.magnitude[magnitude_draw];
  return sign_draw <= 16383 ? -x : x;  // each sign gets 16384 of the draws
}

void draw_from_table(float& sum_out, float& sumsq_out) {
  check_draws();
  float sum = sum_out, sumsq = sumsq_out;  // locals: the stores to noise cannot touch them
  for (int i = 0; i < st.np; ++i) {
    const int r = rand15();  // the magnitude draw comes first
    st.noise[i] = signed_sample(r, rand15());
    add_sample(st.noise[i], sum, sumsq);
  }
  sum_out = sum;
  sumsq_out = sumsq;
}

}  // namespace

white_steps white_with = {gauss, draw_from_table};

float noise_sample(int magnitude_draw, int sign_draw) {
  check_draws();
  return signed_sample(magnitude_draw, sign_draw);
}

void white() {
  st.np = st.ns > sample_cap ? sample_cap : st.ns;
  kprintf("\n white 1 np= %d", st.np);
  if (st.np <= 2) return;

  kprintf("\n gauss ");
  white_with.gauss();
  float sum = 0, sumsq = 0;
  white_with.draw_noise(sum, sumsq);
  kprintf("\n white 2  np= %d", st.np);

  float mean = float(double(sum) / st.np);
  float msq = float(double(sumsq) / st.np);
  float sigma = float(std::sqrt(std::fabs(double(msq) - double(mean) * double(mean))));
  // All samples equal: left mean-removed, since 1/sigma is not finite.
  double scale = sigma != 0 ? 1.0 / double(sigma) : 1.0;
  for (int i = 0; i < st.np; ++i)
    st.noise[i] = float((double(st.noise[i]) - double(mean)) * scale);

  if (st.gauss_file) {
    std::fclose(st.gauss_file);
    st.gauss_file = nullptr;
  }
}
