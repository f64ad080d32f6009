// kestrune-verify's input: the acceleration history.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/format.h"
#include "verify/errors.h"
#include "verify/history.h"
#include "verify_test_util.h"

namespace {

// The message of the input_error that fn throws; "" when it throws none.
template <class F>
std::string error_of(F&& fn) {
  try {
    fn();
  } catch (const input_error& e) {
    return e.what();
  }
  return "";
}

// ---------------------------------------------------------------------------
// History

history read_text(const std::string& name) {
  return read_history(name, history_format::by_name, unit_system::kestrune, quantity::acceleration);
}

// Lines "t a" as kestrune writes them, for t = t0 + i dt.
std::string kestrune_lines(int n, double t0, double dt) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kformat("%14.7e %14.7e\n", t0 + i * dt, std::sin(0.1 * i));
  return s;
}

TEST(VerifyHistory, ReadsKestruneOutput) {
  scratch_dir dir;
  history h = read_text(dir.write("a.txt", kestrune_lines(1000, 0, 5e-5)));
  ASSERT_EQ(h.accel.size(), 1000u);
  EXPECT_NEAR(h.dt, 5e-5, 1e-13);
  EXPECT_EQ(h.t0, 0);
  EXPECT_NEAR(h.accel[10], std::sin(1.0), 1e-7);
}

TEST(VerifyHistory, AcceptsOtherToolsLayouts) {
  struct layout {
    const char* name;
    std::string text;
    size_t n;
  };
  const layout cases[] = {
      {"tabs, CRLF and blank lines", "0\t1\r\n\r\n0.001\t2\r\n0.002\t3\r\n\n", 3},
      {"no final line end", "0 1\n0.001 2\n0.002 3", 3},
      {"leading blanks and signs", "  +0.0  -1e-1\n 1E-3 .5\n", 2},
      // Eight digits far from zero: the step shows as 0.9, 1.0 or 1.1 ms.
      {"times rounded to eight digits", kestrune_lines(5000, 1000.00004, 1e-3), 5000},
  };
  for (const layout& c : cases) {
    scratch_dir dir;
    std::string msg;
    history h;
    msg = error_of([&] { h = read_text(dir.write("a.txt", c.text)); });
    EXPECT_EQ(msg, "") << c.name;
    EXPECT_EQ(h.accel.size(), c.n) << c.name;
  }
}

TEST(VerifyHistory, RefusesWithTheLineWhereItBreaks) {
  struct bad_case {
    const char* name;
    std::string text;
    const char* expected;  // after "a.txt:"
  };
  std::string good = kestrune_lines(20, 0, 1e-3);
  auto replace_line = [&](int line, const std::string& with) {
    std::string s;
    int k = 1;
    size_t start = 0;
    for (size_t end; (end = good.find('\n', start)) != std::string::npos; start = end + 1, ++k)
      s += (k == line ? with : good.substr(start, end - start)) + "\n";
    return s;
  };
  const bad_case cases[] = {
      {"header line", "time accel\n" + good, "1: the time is not a number"},
      {"third column", replace_line(4, "0.003 1 2"), "4: more than two columns"},
      {"missing value", replace_line(3, "0.002"), "3: no acceleration"},
      {"text glued to a number", replace_line(5, "0.004 1.5g"), "5: the acceleration is not a number"},
      {"number out of range", replace_line(6, "0.005 1e999"), "6: the acceleration is out of range"},
      {"absurd value", replace_line(6, "0.005 1e308"), "6: the acceleration 1e+308 G is beyond 1e+06 G: not a plausible history"},
      {"not finite", replace_line(6, "0.005 nan"), "6: the acceleration is not finite"},
      {"infinite", replace_line(6, "0.005 -inf"), "6: the acceleration is not finite"},
      {"a line missing", replace_line(9, ""), "10: the time step is not uniform"},
      {"a time repeated", replace_line(12, "0.010 0"), "12: the time does not increase"},
      {"time running back", good + "0 0\n", "21: the time does not increase"},
      {"a time out of place", replace_line(7, "0.0068 0"), "7: the time step is not uniform"},
      {"one sample", "0 1\n", "holds 1 sample;"},
      {"empty", "", "holds 0 samples;"},
  };
  for (const bad_case& c : cases) {
    scratch_dir dir;
    std::string msg = error_of([&] { read_text(dir.write("a.txt", c.text)); });
    EXPECT_NE(msg.find(c.expected), std::string::npos) << c.name << ": " << msg;
  }

  // A rate that changes slowly: no step is far from the mean, but the
  // times leave the uniform grid.
  std::string drift;
  for (int i = 0; i < 2000; ++i) drift += kformat("%14.7e 0\n", 1e-3 * i * (1 + 2e-4 * i / 2000));
  scratch_dir dir;
  std::string msg = error_of([&] { read_text(dir.write("a.txt", drift)); });
  EXPECT_NE(msg.find("the time step is not uniform: time"), std::string::npos) << msg;

  EXPECT_NE(error_of([] { read_text("/nonexistent/a.txt"); })
                .find("cannot open the history file /nonexistent/a.txt"),
            std::string::npos);
}

}  // namespace
