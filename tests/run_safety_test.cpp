// Runs that could once destroy a file or cut a result without a word,
// through the executable: the answers file, the console log and the input
// files are never overwritten, by any name or link; a closed standard
// descriptor takes no file's place; narrow peaks lost by the fine grid, a
// PSD whose velocity overflows and a history cut by the segment cap are
// reported. Each case checks the end of the console, the exit status and
// every entry of the folder before and after the run.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

#include "tests/test_util.h"

namespace {

namespace fs = std::filesystem;

// A folder's entries: a file by its text, a symbolic link by "-> target".
using tree = std::map<std::string, std::string>;

tree snapshot(const scratch_dir& d) {
  tree t;
  for (const auto& e : fs::directory_iterator(d.path())) {
    const std::string name = e.path().filename().string();
    if (name == ".stdout") continue;  // the console, taken by the runner
    if (e.is_symlink())
      t[name] = "-> " + fs::read_symlink(e.path()).string();
    else
      t[name] = read_file(e.path().string());
  }
  return t;
}

void make(const scratch_dir& d, const tree& t) {
  for (const auto& [name, text] : t) {
    if (text.starts_with("-> "))
      ASSERT_EQ(::symlink(text.substr(3).c_str(), d.file(name).c_str()), 0) << name;
    else
      d.write(name, text);
  }
}

// What an entry holds after the run, when it is not what it was before.
struct after {
  enum { text, lines, as_reference } kind;
  std::string value;  // text: the entry as in a tree
  size_t n = 0;       // lines: a history of n lines
};
after holds(const std::string& t) { return {after::text, t}; }
after history(size_t n) { return {after::lines, "", n}; }
// The same bytes as a run of the same answers with all three standard
// descriptors open.
after as_with_console() { return {after::as_reference, ""}; }

struct safety_case {
  const char* name;
  tree before;                     // added to the specification files below
  std::vector<std::string> typed;  // the answers: answers.txt, standard input
  std::string console_end;         // the console ends with this
  std::string console_has;         // and holds this ("" when nothing more)
  int status;
  std::map<std::string, after> changed;  // every entry made or changed; all others stay
  void (*prepare)() = nullptr;           // runs in the child before kestrune starts
};

const tree spec_files = {{"psd.txt", "20 0.01\n2000 0.01\n"}, {"sine.txt", "100 1\n"}};

std::vector<std::string> typed(const std::string& psd, const std::string& sine, const std::string& a,
                               const std::string& v, const std::string& d, const std::string& dur = "0.1",
                               const std::string& sr = "5000") {
  return {psd, sine, a, v, d, dur, sr, "q"};
}
const std::vector<std::string> plain = typed("psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt");

std::string overwrite(const std::string& name) {
  return "\n Error:  the output file " + name + " would overwrite another file of this run \n";
}
std::string under_gauss(const std::string& name) {
  return "           100               1 \n\n Error:  the input file " + name + " would be overwritten by gauss.out \n";
}
const std::string accel_prompt = "\n\n Enter the output acceleration time history filename. \n";
const std::string vel_prompt = "\n\n Enter the output velocity time history filename. \n";
const std::string report_end = "\n Output file units: accel(G), vel(in/sec), disp(in) \n\n Press any key to exit. \n";

void close_stdin() { ::close(0); }
void close_stdout() { ::close(1); }
void close_stderr() { ::close(2); }

// All power in two plateaus of 0.1 Hz at 102 and 103 Hz, where the fine grid
// of a 10 to 2010 Hz band (step 1 Hz) has points, with a notch between
// them: the grid joins the plateaus and holds far more than the PSD. By
// hand: the breakpoints hold 2 x 0.1 G^2 of plateau, 0.002 of floor and
// about 0.015 in the four walls (0.4653^2 = 0.2165); the grid holds 1 G^2
// from 102 to 103 Hz and about 0.073 in each 1 Hz ramp beside it
// (1.071^2 = 1.147).
const char* const notch_psd =
    "10 1e-6\n101.9 1e-6\n101.95 1\n102.05 1\n102.1 1e-6\n"
    "102.9 1e-6\n102.95 1\n103.05 1\n103.1 1e-6\n2010 1e-6\n";
// A 2 Hz peak at 101 to 103 Hz in a 10 Hz to 20 kHz band: the fine grid
// (step 9.995 Hz) steps over it. By hand: 2 x 100 + 19990 x 0.001 = 219.99
// G^2 (14.83 grms) in the breakpoints, the floor alone (4.471^2 = 19.99) in
// the grid.
const char* const peak_psd = "10 0.001\n101 0.001\n101 100\n103 100\n103 0.001\n20000 0.001\n";

std::vector<safety_case> cases() {
  const auto outputs = [](size_t n) {
    return std::map<std::string, after>{
        {"a.txt", history(n)}, {"v.txt", history(n)}, {"d.txt", history(n)}, {"gauss.out", holds("")}};
  };
  return {
      // ---- The answers file and the console log ----
      {"the answers file (standard input) named as an output", {},
       typed("psd.txt", "sine.txt", "answers.txt", "v.txt", "d.txt"), accel_prompt + overwrite("answers.txt"), "", 1, {}},
      {"the answers file through a link", {{"ans", "-> answers.txt"}},
       typed("psd.txt", "sine.txt", "./ans", "v.txt", "d.txt"), accel_prompt + overwrite("./ans"), "", 1, {}},
      {"the console log (standard output) named as an output: it holds the dialogue alone", {},
       typed("psd.txt", "sine.txt", "a.txt", ".stdout", "d.txt"), vel_prompt + overwrite(".stdout"), "", 1,
       {{"a.txt", holds("")}}},

      // ---- Input files that gauss.out is ----
      {"gauss.out as the PSD file", {{"gauss.out", "20 0.01\n2000 0.01\n"}},
       typed("gauss.out", "sine.txt", "a.txt", "v.txt", "d.txt"), under_gauss("gauss.out"), "", 1, {}},
      {"the sine file that gauss.out links to", {{"gauss.out", "-> sine.txt"}}, plain, under_gauss("sine.txt"), "", 1, {}},
      {"both files one, gauss.out a link to it: the PSD file is named", {{"spec.txt", "100 1\n2000 0.01\n"}, {"gauss.out", "-> ./spec.txt"}},
       typed("spec.txt", "./spec.txt", "a.txt", "v.txt", "d.txt"),
       "           100               1 \n          2000            0.01 \n"
       "\n Error:  the input file spec.txt would be overwritten by gauss.out \n", "", 1, {}},
      {"the PSD file a hard link of gauss.out", {{"gauss.out", "20 0.01\n2000 0.01\n"}},
       typed("hard.txt", "sine.txt", "a.txt", "v.txt", "d.txt"), under_gauss("hard.txt"), "", 1, {}},

      // ---- Symbolic links followed to their final target ----
      {"an output that is a dangling link to gauss.out", {{"a.txt", "-> gauss.out"}}, plain,
       accel_prompt + overwrite("a.txt"), "", 1, {}},
      {"an output that reaches gauss.out through two dangling links", {{"a.txt", "-> l2"}, {"l2", "-> gauss.out"}}, plain,
       accel_prompt + overwrite("a.txt"), "", 1, {}},
      {"gauss.out a dangling link to an output", {{"gauss.out", "-> v.txt"}}, plain, vel_prompt + overwrite("v.txt"), "", 1,
       {{"a.txt", holds("")}}},
      {"a dangling link to a new file is an output like any other", {{"a.txt", "-> new.txt"}}, plain, report_end, "", 'q',
       {{"new.txt", history(501)}, {"v.txt", history(501)}, {"d.txt", history(501)}, {"gauss.out", holds("")}}},

      // ---- Closed standard descriptors ----
      {"standard output closed: the histories are as with a console", {}, plain, "", "", 'q',
       {{"a.txt", as_with_console()}, {"v.txt", as_with_console()}, {"d.txt", as_with_console()}, {"gauss.out", holds("")}},
       close_stdout},
      {"standard error closed: the histories are as with a console", {}, plain, report_end, "", 'q',
       {{"a.txt", as_with_console()}, {"v.txt", as_with_console()}, {"d.txt", as_with_console()}, {"gauss.out", holds("")}},
       close_stderr},
      {"standard input closed: no answers", {}, plain, "\n Enter the name of the PSD input file. \n Failed to open file:  \n", "",
       1, {}, close_stdin},

      // ---- The fine grid against the breakpoints ----
      {"a narrow peak between the points of the fine grid", {{"psd.txt", peak_psd}, {"sine.txt", ""}},
       typed("psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "0.1", "40000"), report_end,
       " inch rms\n\n Warning:  the fine grid holds      4.471 grms of the      14.83 grms that the PSD breakpoints give \n"
       "\n white ", 'q', outputs(4001)},
      {"a notch between the points of the fine grid", {{"psd.txt", notch_psd}, {"sine.txt", ""}},
       typed("psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "0.1", "5000"), report_end,
       " inch rms\n\n Warning:  the fine grid holds      1.071 grms of the     0.4653 grms that the PSD breakpoints give \n"
       "\n white ", 'q', outputs(501)},
      {"an ordinary PSD: no warning", {}, plain, report_end, " inch rms\n\n white ", 'q', outputs(501)},
      {"a PSD from 1e-12 Hz: its velocity overflows", {{"psd.txt", "1e-12 0.01\n2000 0.01\n"}}, plain,
       "\n  df=           1  fmax=        2000  npsd=2000 \n"
       "\n Error:  the velocity or displacement of the PSD overflows at its lowest frequencies \n",
       "", 1, {}},
  };
}

// The 200-segment cap; 13 million samples each, hence a test of their own.
std::vector<safety_case> capped_cases() {
  // 128 samples/sec for 5 Hz to 40 Hz: each segment is 65536 / 128 = 512 s,
  // and 200 of them end at 102400 - 1/128 s, exactly in float and double.
  const tree spec = {{"psd.txt", "5 0.01\n40 0.01\n"}, {"sine.txt", ""}};
  const auto run = [](const std::string& dur) {
    return typed("psd.txt", "sine.txt", "/dev/null", "/dev/null", "/dev/null", dur, "128");
  };
  return {
      {"a history that 200 segments do not cover", spec, run("2000000"), report_end,
       "\n addsine \n\n Warning:  the history ends after 200 segments, at 1.0239999e+005 sec, before the duration "
       "entered \n\n\n max accel = ",
       'q', {{"gauss.out", holds("")}}},
      {"a history whose last sample lies exactly at the duration", spec, run("102399.9921875"), report_end,
       "\n addsine \n\n max accel = ", 'q', {{"gauss.out", holds("")}}},
  };
}

size_t count_lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

void check(const safety_case& c) {
  tree before = spec_files;
  for (const auto& [name, entry] : c.before) before[name] = entry;
  before["answers.txt"] = answers(c.typed);

  scratch_dir d;
  make(d, before);
  if (before.count("gauss.out") && !before["gauss.out"].starts_with("-> ")) {
    ASSERT_EQ(::link(d.file("gauss.out").c_str(), d.file("hard.txt").c_str()), 0);
  }
  const tree start = snapshot(d);

  run_result r = run_kestrune_from(d.path(), d.file("answers.txt"), c.prepare);
  const tree end = snapshot(d);

  EXPECT_EQ(r.status, c.status);
  if (c.prepare != close_stdout) {
    EXPECT_TRUE(r.out.starts_with(banner_text)) << "the console holds the dialogue alone";
  } else {
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(r.out.ends_with(c.console_end))
      << "console ends with:\n" << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
  if (!c.console_has.empty()) {
    EXPECT_NE(r.out.find(c.console_has), std::string::npos) << r.out;
  }

  tree reference;
  for (const auto& [name, a] : c.changed) {
    if (a.kind != after::as_reference || !reference.empty()) continue;
    scratch_dir ref;
    make(ref, before);
    EXPECT_EQ(run_kestrune_from(ref.path(), ref.file("answers.txt")).status, c.status);
    reference = snapshot(ref);
  }

  tree all = start;
  all.insert(end.begin(), end.end());
  for (const auto& [name, ignored] : all) {
    SCOPED_TRACE(name);
    auto was = start.find(name), is = end.find(name);
    auto want = c.changed.find(name);
    if (want == c.changed.end()) {
      ASSERT_EQ(was != start.end(), is != end.end()) << (is == end.end() ? "removed" : "created");
      EXPECT_TRUE(was->second == is->second) << "changed";
      continue;
    }
    ASSERT_NE(is, end.end()) << "missing";
    const after& a = want->second;
    if (a.kind == after::text) {
      EXPECT_EQ(is->second, a.value);
    } else if (a.kind == after::lines) {
      EXPECT_EQ(count_lines(is->second), a.n);
    } else {
      EXPECT_GT(is->second.size(), 0u);
      EXPECT_TRUE(is->second == reference[name]) << "differs from the run with a console";
    }
  }
  for (const auto& [name, a] : c.changed) EXPECT_TRUE(end.count(name)) << name << " missing";
}

TEST(RunSafety, NoFileLostAndNoResultCutWithoutAWord) {
  for (const safety_case& c : cases()) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST(RunSafety, HistoryCutBySegmentCapIsReported) {
  for (const safety_case& c : capped_cases()) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
