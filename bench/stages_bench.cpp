// Microbenchmarks of the segment stages on the long case's frame (m = 65536,
// the example PSD and tones, 8192 samples/sec). Each benchmark brings the
// working state to the point where its stage starts, keeps a copy of it and
// restores that copy, outside the timed region, before every call. The
// console and the three output streams go to /dev/null.
//
// Only the stage functions and the working state are used, so the same
// source builds against an older tree for a before/after comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/run.h"
#include "driver/state.h"
#include "output/integth_passes.h"
#include "output/output.h"
#include "platform/console.h"
#include "platform/format_e.h"
#include "synth/synth.h"

namespace {

// The dialogue's answers for the long case, outputs to /dev/null.
std::string answers_text() {
  const std::string ex = std::string(KESTRUNE_SOURCE_DIR) + "/examples/";
  return ex + "psd.txt\n" + ex + "sine.txt\n/dev/null\n/dev/null\n/dev/null\n1600\n8192\n";
}

using stage = void (*)();

// The stages of one segment in the order of the run driver.
const stage pipeline[] = {white, fft, scalefft, ifft, scaleth, addsine, integth};

// A copy of the record and the generator. Written out here rather than
// taken from driver/state.h (state_copy) so that this source still builds
// against trees older than that helper.
struct bench_copy {
  synthesis_state s;
  uint32_t rand;
  void take() {
    std::memcpy(static_cast<void*>(&s), &st, sizeof st);
    rand = rand15_state;
  }
  void put() const {
    std::memcpy(static_cast<void*>(&st), &s, sizeof st);
    rand15_state = rand;
  }
};

bench_copy saved;

// Runs the dialogue and frame sizing once, then one full segment so that
// every table a stage may keep from the first segment exists, then the
// stages of a second segment up to the one measured.
void prepare(int index) {
  static std::string text;
  static bool dialogue_done = false;
  static bench_copy after_dialogue;
  if (!dialogue_done) {
    text = answers_text();
    con_in().attach_memory(text.data(), text.size());
    run_dialogue();
    fftsize();
    after_dialogue.take();
    dialogue_done = true;
  }
  after_dialogue.put();
  for (stage s : pipeline) s();
  for (int i = 0; i < index; ++i) pipeline[i]();
  saved.take();
}

void run_stage(benchmark::State& state, int index) {
  prepare(index);
  for (auto _ : state) {
    state.PauseTiming();
    saved.put();
    state.ResumeTiming();
    pipeline[index]();
    benchmark::ClobberMemory();
  }
  std::fflush(nullptr);
}

void BM_white(benchmark::State& s) { run_stage(s, 0); }
void BM_fft(benchmark::State& s) { run_stage(s, 1); }
void BM_scalefft(benchmark::State& s) { run_stage(s, 2); }
void BM_ifft(benchmark::State& s) { run_stage(s, 3); }
void BM_scaleth(benchmark::State& s) { run_stage(s, 4); }
void BM_addsine(benchmark::State& s) { run_stage(s, 5); }
// Integration with the formatting and writing of 3 x 65536 lines.
void BM_integth(benchmark::State& s) { run_stage(s, 6); }

// The formatter alone, per value, on the values of one segment's lines: the
// 65536 sample times (formatted once for the three files) and the 3 x 65536
// values of acceleration, velocity and displacement, in the order written.
struct value_capture {
  std::vector<double> values;
  void line(int pass, int, double t, double v) {
    if (pass == 0) values.push_back(t);
    values.push_back(v);
  }
  void pass_done(int) {}
};

void BM_format_e14(benchmark::State& s) {
  static value_capture seg;
  if (seg.values.empty()) {
    prepare(6);
    integrate_and_write(seg);
  }
  static char text[1 << 16];
  for (auto _ : s) {
    char* p = text;
    for (double v : seg.values) {
      p = format_e14(p, v);
      if (p > text + sizeof text - 2 * e14_max) p = text;
    }
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  s.SetItemsProcessed(int64_t(s.iterations()) * int64_t(seg.values.size()));
  s.counters["values"] = double(seg.values.size());
}

BENCHMARK(BM_white)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scalefft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ifft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scaleth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_addsine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_integth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_e14)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // white() recreates "gauss.out" in the working folder: use a scratch one.
  std::string dir = (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  con_out = std::fopen("/dev/null", "w");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  return 0;
}
