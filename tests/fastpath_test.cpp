// The stages that keep tables for the run, or reorder in one permutation,
// against the step-by-step stages of tests/plain_stages: the same console
// text, the same generator state and the same working state byte for byte
// after every stage; each table rebuilt when an input it depends on changes;
// and whole runs against the bytes of the plain build.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <unistd.h>

#include "driver/run.h"
#include "driver/state.h"
#include "output/output.h"
#include "platform/console.h"
#include "driver/stage_steps.h"
#include "synth/run_tables.h"
#include "synth/synth.h"
#include "tests/plain_stages.h"
#include "tests/stage_util.h"
#include "tests/test_util.h"

namespace {

// Runs the plain stage and then, from the same state, the fast one; expects
// the same console text, files, generator and state, and leaves the state
// as the fast stage left it.
void expect_same(void (*fast)(), void (*reference)(), const std::string& what, output_streams* out = nullptr) {
  static state_copy before, expected;
  before.take();
  std::string plain_text, fast_text, plain_files, fast_files;
  {
    console_capture cap;
    reference();
    plain_text = cap.text();
  }
  if (out) plain_files = out->take();
  expected.take();
  before.put();
  {
    console_capture cap;
    fast();
    fast_text = cap.text();
  }
  if (out) fast_files = out->take();
  EXPECT_EQ(fast_text, plain_text) << what;
  EXPECT_TRUE(fast_files == plain_files) << what << ": the files differ";
  EXPECT_EQ(rand15_state, expected.rand) << what;
  const size_t at = first_difference(st, expected.s);
  EXPECT_EQ(at, sizeof st) << what << ": the state differs first at byte " << at;
}

TEST(FastPath, BitReversalIsTheShuffleForEveryFrame) {
  std::mt19937 bitrev_gen(4242);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int n = 1; n <= 16; ++n) {
    reset_state();
    st.m = st.ns = st.np = 1 << n;
    st.nstages = n;
    for (int i = 0; i < sample_cap; ++i) st.cdata[i] = {u(bitrev_gen), u(bitrev_gen)};
    expect_same(bitrev, plain::bitrev, "bitrev m=" + std::to_string(st.m));
    expect_same(cbitrev, plain::cbitrev, "cbitrev m=" + std::to_string(st.m));
  }
}

TEST(FastPath, DrawLookupIsTheFirstMatchAtEveryDraw) {
  in_scratch here;
  reset_state();
  gauss();
  std::fclose(st.gauss_file);
  auto check_all = [](const char* table) {
    for (int r = 0; r < 32768; ++r)
      for (int sign : {16383, 16384}) {
        const float fast = noise_sample(r, sign), ref = plain::noise_sample(r, sign);
        ASSERT_EQ(std::memcmp(&fast, &ref, sizeof fast), 0) << table << " draw " << r << "/" << sign;
      }
  };
  check_all("the Gaussian table");
  // A table that overlaps itself low down: the lookup follows the table in
  // the state and its first match.
  std::swap(st.gauss_p[40], st.gauss_p[45]);
  st.gauss_p[300] = 0.2f;
  st.gauss_p[301] = 0.9f;
  check_all("a doctored table");
}

// A stage that opens "gauss.out", with the stream closed at once: its
// address is not the point.
template <void (*stage)()>
void closing() {
  stage();
  std::fclose(st.gauss_file);
  st.gauss_file = nullptr;
}

TEST(FastPath, GaussTableOnceMatchesEveryCall) {
  in_scratch here;
  reset_state();
  for (int call = 0; call < 2; ++call) {
    std::filesystem::remove(here.dir().file("gauss.out"));
    expect_same(closing<gauss>, closing<plain::gauss>, "gauss call " + std::to_string(call));
    EXPECT_TRUE(here.dir().exists("gauss.out"));
  }
}

// The long case's stages and smaller frames, three segments each, through
// the dialogue: each stage against its plain form from the same state.
TEST(FastPath, SegmentsStageByStage) {
  const struct {
    const char *duration, *rate;
    int m, nt;
  } cases[] = {{"1600", "8192", 65536, 65536},
               {"2", "4096", 16384, 8192},
               {"0.05", "5000", 512, 250},
               {"1", "4000", 8192, 4000},
               {"20", "8192", 65536, 65536}};
  const std::string dir = std::string(KESTRUNE_SOURCE_DIR) + "/examples/";
  for (const auto& c : cases) {
    in_scratch here;
    console_input(answers({dir + "psd.txt", dir + "sine.txt", "a.txt", "v.txt", "d.txt", c.duration, c.rate}));
    {
      console_capture quiet;
      run_dialogue();
      fftsize();
    }
    ASSERT_EQ(st.m, c.m);
    ASSERT_EQ(st.nt, c.nt);
    for (out_file* f : {st.accel_file, st.vel_file, st.disp_file}) out_close(f);
    output_streams out;
    const std::string frame = std::string("m=") + std::to_string(c.m) + " segment ";
    for (int seg = 1; seg <= 3; ++seg) {
      const std::string at = frame + std::to_string(seg) + ": ";
      expect_same(white, plain::white, at + "white");
      expect_same(fft, plain::fft, at + "fft");
      expect_same(scalefft, plain::scalefft, at + "scalefft");
      expect_same(ifft, plain::ifft, at + "ifft");
      {
        console_capture quiet;
        scaleth();
        addsine();
      }
      expect_same(integth, plain::integth, at + "integth", &out);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A fresh state with a frame of 256 bins 0.5 Hz apart and the grid of
// breakpoints f, p with their log-log slopes, as scalefft reads them.
void frame_of_256(const std::vector<float>& f, const std::vector<float>& p) {
  reset_state();
  st.m = st.ns = st.np = st.ig = 256;
  st.nstages = 8;
  st.df = 0.5f;
  st.npsd = int32_t(f.size());
  for (size_t j = 0; j < f.size(); ++j) {
    st.freq[j] = f[j];
    st.psd[j] = p[j];
  }
  for (size_t j = 0; j + 1 < f.size(); ++j)
    st.slope[j] = float(std::log(double(p[j + 1]) / p[j]) / std::log(double(f[j + 1]) / f[j]));
  for (int k = 0; k < 256; ++k) st.fbin[k] = float(k * 0.5);
}

// Bins of magnitude 0 keep the signs that cos and sin of their phase give:
// zeros of both signs, bins on and near the axes, near pi, infinities, NaN.
TEST(FastPath, ScalefftOnEveryKindOfBin) {
  const float tiny = 1e-30f, inf = INFINITY, nan = NAN;
  const cpx specials[] = {{0, 0},      {-0.0f, 0},    {0, -0.0f},   {-0.0f, -0.0f}, {1, 0},       {-1, 0},
                          {1, -0.0f},  {-1, -0.0f},   {0, 1},       {0, -1},        {-0.0f, 1},   {-0.0f, -1},
                          {tiny, 1},   {-tiny, 1},    {1, tiny},    {1, -tiny},     {-1, tiny},   {-1, -tiny},
                          {1, 1e-6f},  {-1, 1.2e-7f}, {-1, -3e-8f}, {3e-8f, -1},    {-3e-8f, 1},  {inf, 1},
                          {1, inf},    {-inf, -inf},  {nan, 1},     {1, nan},       {FLT_MAX, FLT_MIN},
                          {FLT_TRUE_MIN, -1},         {-FLT_MAX, -FLT_TRUE_MIN},    {0.3f, -0.4f}};
  const int count = int(sizeof specials / sizeof specials[0]);
  std::mt19937 bins_gen(77);
  std::normal_distribution<float> normal;
  // Grids: rising; not rising (the scan); and the same bins against a
  // changed PSD, which the bin magnitudes must follow.
  const std::vector<std::vector<float>> grids[] = {
      {{10, 20, 40, 80}, {1, 4, 16, 2}}, {{10, 40, 20, 80}, {1, 4, 16, 2}}, {{10, 20, 40, 80}, {1, 4, 8, 2}}};
  for (const auto& g : grids) {
    for (int shift = 0; shift < 3; ++shift) {
      frame_of_256(g[0], g[1]);
      for (int k = 0; k < 256; ++k)
        st.cdata[k] = (k + shift) % 3 ? specials[(k + shift) % count] : cpx{normal(bins_gen), normal(bins_gen)};
      if (shift == 2) {  // bins that fall back, and a NaN bin
        st.fbin[100] = 3;
        st.fbin[150] = nan;
      }
      expect_same(scalefft, plain::scalefft, "scalefft grid " + std::to_string(g[0][1]) + " shift " + std::to_string(shift));
    }
  }
}

TEST(FastPath, TwiddleTableIsTheComputationAtEveryIndex) {
  reset_state();
  for (int half = 2; half <= sample_cap / 2; half *= 2) {
    const float *fast_cos, *fast_sin, *plain_cos, *plain_sin;
    fft_with.twiddles(half, fast_cos, fast_sin);
    plain::twiddles(half, plain_cos, plain_sin);
    ASSERT_EQ(std::memcmp(fast_cos, plain_cos, sizeof(float) * size_t(half)), 0) << "cos, half " << half;
    ASSERT_EQ(std::memcmp(fast_sin, plain_sin, sizeof(float) * size_t(half)), 0) << "sin, half " << half;
  }
}

// Every draw with both signs into noise: the draw table's stage.
template <float (*sample)(int, int)>
void all_draws() {
  for (int r = 0; r < 32768; ++r) {
    st.noise[r] = sample(r, 16384);
    st.noise[32768 + r] = sample(r, 0);
  }
}

// A state every table can be built from: the Gaussian table, a frame of 256
// bins of noise, a four-point grid.
void table_inputs() {
  frame_of_256({10, 20, 40, 80}, {1, 4, 16, 2});
  closing<plain::gauss>();
  std::mt19937 gen(31);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int k = 0; k < 256; ++k) {
    st.noise[k] = u(gen);
    st.cdata[k] = {u(gen), u(gen)};
  }
}

TEST(FastPath, EachTableIsRebuiltWhenAnInputOfItChanges) {
  in_scratch here;
  const struct {
    const char* table;
    const char* input;
    void (*fast)();
    void (*plain)();
    void (*change)();
  } cases[] = {
      {"gauss", "inv_sqrt_2pi", closing<gauss>, closing<plain::gauss>,
       [] { st.inv_sqrt_2pi = std::nextafter(st.inv_sqrt_2pi, 1.0f); }},
      {"draws", "gauss_x", all_draws<noise_sample>, all_draws<plain::noise_sample>, [] { st.gauss_x[3] = 7; }},
      {"draws", "gauss_p", all_draws<noise_sample>, all_draws<plain::noise_sample>, [] { st.gauss_p[200] = 0.9f; }},
      {"twiddles", "two_pi", fft, plain::fft, [] { st.two_pi = std::nextafter(st.two_pi, 0.0f); }},
      {"magnitudes", "ig", scalefft, plain::scalefft, [] { st.ig = 200; }},
      {"magnitudes", "npsd", scalefft, plain::scalefft, [] { st.npsd = 3; }},
      {"magnitudes", "df", scalefft, plain::scalefft, [] { st.df = 0.25f; }},
      {"magnitudes", "fbin", scalefft, plain::scalefft, [] { st.fbin[100] = 33; }},
      {"magnitudes", "freq", scalefft, plain::scalefft, [] { st.freq[1] = 25; }},
      {"magnitudes", "psd", scalefft, plain::scalefft, [] { st.psd[2] = 8; }},
      {"magnitudes", "slope", scalefft, plain::scalefft, [] { st.slope[0] = 0.5f; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " after a change of " + c.input);
    table_inputs();
    state_copy same_inputs;
    same_inputs.take();
    {
      console_capture quiet;
      c.fast();
      same_inputs.put();
      const long builds = run_table_builds(c.table);
      c.fast();
      EXPECT_EQ(run_table_builds(c.table), builds) << "rebuilt from the same inputs";
      same_inputs.put();
      c.change();
      expect_same(c.fast, c.plain, "the changed input");
      EXPECT_EQ(run_table_builds(c.table), builds + 1);
      // A fresh state forgets every table, even for the same inputs.
      table_inputs();
      c.fast();
      EXPECT_EQ(run_table_builds(c.table), builds + 2) << "kept across reset_state()";
    }
  }
}

// 64-bit FNV-1a of a text.
uint64_t fnv(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3u;
  return h;
}

// Whole runs on the shipped example against the bytes the step-by-step
// build (before the per-run tables and the own formatting) wrote.
TEST(FastPath, WholeRunsWriteThePlainBuildsBytes) {
  const struct {
    const char *duration, *rate;
    uint64_t accel, vel, disp, console;
  } cases[] = {
      {"20", "8192", 0x5eff34d8714f844du, 0xb6e5d105649498dbu, 0x196b682ba12a55fdu, 0x08fd29451f4b0014u},
      {"3", "4100", 0xaac4a0e310f0bd17u, 0xe2efb48b71de3547u, 0xa7eda032bbe5f353u, 0xceb3eb44b47c962bu},
  };
  const std::string ex = std::string(KESTRUNE_SOURCE_DIR) + "/examples/";
  for (const auto& c : cases) {
    scratch_dir d;
    d.write("psd.txt", read_file(ex + "psd.txt"));
    d.write("sine.txt", read_file(ex + "sine.txt"));
    run_result r = run_kestrune(d.path(), answers({"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", c.duration, c.rate}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fnv(d.read("a.txt")), c.accel) << c.rate;
    EXPECT_EQ(fnv(d.read("v.txt")), c.vel) << c.rate;
    EXPECT_EQ(fnv(d.read("d.txt")), c.disp) << c.rate;
    EXPECT_EQ(fnv(r.out), c.console) << c.rate;
  }
}

}  // namespace
