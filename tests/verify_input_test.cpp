// kestrune-verify's input: the acceleration history.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <matio.h>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/console.h"
#include "platform/format.h"
#include "verify/errors.h"
#include "verify/history.h"
#include "verify/number.h"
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

// printf with the C library's own exponent digits.
std::string strf_like(const char* fmt, int prec, double x) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, prec, x);
  return buf;
}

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

// kestrune's own long histories: at 8192 samples/s past 1000 s, or 120000
// past 100 s, "%14.7e" cannot resolve one step: the printed steps are 0, 1
// or 2 units of the last digit instead of 1.2 or 0.83. They sit on the
// grid within their printed precision. Lines missing from such a history
// still break the grid once the gap exceeds the printed precision (a gap of
// one step below it cannot show in the times at all).
TEST(VerifyHistory, LongHistoriesWhoseTimesRepeat) {
  struct long_case {
    double fs, t0;
    int n, gap;  // lines left out: two units of the last printed digit or more
  };
  for (const long_case& c : {long_case{8192, 1000.25, 30000, 2}, long_case{120000, 100.5, 50000, 3}}) {
    std::string text = kestrune_lines(c.n, c.t0, 1 / c.fs);
    // Printed steps off the true one by half a step or more: what the old
    // reader refused.
    size_t irregular = 0;
    double prev = std::stod(text);
    for (size_t at = text.find('\n') + 1; at < text.size(); at = text.find('\n', at) + 1) {
      double t = std::stod(text.substr(at, 14));
      if (std::fabs((t - prev) * c.fs - 1) >= 0.5) ++irregular;
      prev = t;
    }
    ASSERT_GT(irregular, size_t(c.n / 10)) << c.fs;
    scratch_dir dir;
    history h;
    std::string msg = error_of([&] { h = read_text(dir.write("a.txt", text)); });
    EXPECT_EQ(msg, "") << c.fs;
    EXPECT_EQ(h.accel.size(), size_t(c.n));
    EXPECT_NEAR(h.dt * c.fs, 1, 1e-6) << c.fs;
    EXPECT_NEAR(h.t0, c.t0, 1e-4);
    // Lines from 20001 on left out.
    size_t cut = 0, end = 0;
    for (int i = 0; i < 20000; ++i) cut = text.find('\n', cut) + 1;
    end = cut;
    for (int i = 0; i < c.gap; ++i) end = text.find('\n', end) + 1;
    text.erase(cut, end - cut);
    msg = error_of([&] { read_text(dir.write("b.txt", text)); });
    EXPECT_NE(msg.find("the time step is not uniform"), std::string::npos) << c.fs << ": " << msg;
  }
}

// One history of 3000 samples at 1000 samples/s in every format, in both
// unit systems.
struct three {
  std::vector<double> t, a, v, d;
  three() {
    for (int i = 0; i < 3000; ++i) {
      t.push_back(5 + i / 1000.0);
      a.push_back(3 * std::sin(0.05 * i) + 0.5 * std::cos(0.31 * i));
      v.push_back(2 * std::cos(0.05 * i));
      d.push_back(0.1 * std::sin(0.05 * i));
    }
  }
};

std::string csv_of(const three& x, bool si, bool with_vel) {
  std::string s = si ? "time (s),acceleration (m/s^2)" : "time (s),acceleration (G)";
  if (with_vel) s += si ? ",velocity (m/s)" : ",velocity (inch/sec)";
  s += si ? ",displacement (m)\n" : ",displacement (inch)\n";
  for (size_t i = 0; i < x.t.size(); ++i) {
    s += kformat("%.12e,%14.7e", x.t[i], si ? x.a[i] * 9.80665 : x.a[i]);
    if (with_vel) s += kformat(",%14.7e", x.v[i]);
    s += kformat(",%14.7e\n", x.d[i]);
  }
  return s;
}

std::string npy_of(const three& x, const char* fields) {
  std::string names = fields;  // e.g. "accel,vel"
  std::vector<std::string> f = {"time"};
  for (size_t at = 0; at <= names.size();) {
    size_t c = names.find(',', at);
    f.push_back(names.substr(at, c == std::string::npos ? std::string::npos : c - at));
    if (c == std::string::npos) break;
    at = c + 1;
  }
  std::string descr;
  for (const std::string& n : f) descr += "('" + n + "', '<f8'), ";
  std::string header = "{'descr': [" + descr + "], 'fortran_order': False, 'shape': (" +
                       std::to_string(x.t.size()) + ",), }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string s = std::string("\x93NUMPY\x01\x00", 8);
  s += char(header.size() & 0xff);
  s += char(header.size() >> 8);
  s += header;
  for (size_t i = 0; i < x.t.size(); ++i)
    for (const std::string& n : f) {
      double v = n == "time" ? x.t[i] : n == "accel" ? x.a[i] : n == "vel" ? x.v[i] : x.d[i];
      s.append(reinterpret_cast<const char*>(&v), 8);
    }
  return s;
}

// Writes a .mat file; false when this libmatio cannot write that version.
bool write_mat(const std::string& name, const three& x, mat_ft version, matio_compression z,
               double fs, const char* units) {
  mat_t* mat = Mat_CreateVer(name.c_str(), nullptr, version);
  if (!mat) return false;
  auto put = [&](const char* var, const std::vector<double>& data) {
    size_t dims[2] = {data.size(), 1};
    matvar_t* v = Mat_VarCreate(var, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(data.data()), 0);
    Mat_VarWrite(mat, v, z);
    Mat_VarFree(v);
  };
  put("time", x.t);
  put("accel", x.a);
  put("disp", x.d);
  put("fs", {fs});
  size_t dims[2] = {1, std::strlen(units)};
  matvar_t* u = Mat_VarCreate("units", MAT_C_CHAR, MAT_T_UTF8, 2, dims, const_cast<char*>(units), 0);
  Mat_VarWrite(mat, u, z);
  Mat_VarFree(u);
  Mat_Close(mat);
  return true;
}

TEST(VerifyHistory, ReadsEveryFormat) {
  const three x;
  scratch_dir dir;
  dir.write("g.csv", csv_of(x, false, true));
  dir.write("si.csv", csv_of(x, true, true));
  dir.write("ad.npy", npy_of(x, "accel,disp"));
  // As a spreadsheet saves it: a byte order mark, each header name quoted,
  // CRLF line ends.
  {
    std::string g = csv_of(x, false, true), q = "\xEF\xBB\xBF\"";
    size_t end = g.find('\n');
    for (size_t i = 0; i < end; ++i) q.append(g[i] == ',' ? "\",\"" : std::string(1, g[i]));
    q.append("\"");
    for (size_t i = end; i < g.size(); ++i) q.append(g[i] == '\n' ? "\r\n" : std::string(1, g[i]));
    dir.write("quoted.csv", q);
  }
  dir.write("a.dat", kestrune_lines(0, 0, 0));
  struct format_case {
    const char* file;
    unit_system units;
    bool vel;
  };
  std::vector<format_case> cases = {{"g.csv", unit_system::kestrune, true},
                                    {"si.csv", unit_system::si, true},
                                    {"quoted.csv", unit_system::kestrune, true},
                                    {"ad.npy", unit_system::kestrune, false}};
  for (auto [name, version, z] : {std::tuple{"v5.mat", MAT_FT_MAT5, MAT_COMPRESSION_NONE},
                                  std::tuple{"v5z.mat", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB},
                                  std::tuple{"v73.mat", MAT_FT_MAT73, MAT_COMPRESSION_NONE}})
    if (write_mat(dir / name, x, version, z, 1000, "G, inch/sec, inch")) cases.push_back({name, unit_system::kestrune, false});
  ASSERT_GE(cases.size(), 5u);  // MAT 5 at least, plain and compressed
  for (const format_case& c : cases) {
    history h;
    std::string msg = error_of([&] {
      h = read_history(dir / c.file, history_format::by_name, c.units, quantity::acceleration);
    });
    ASSERT_EQ(msg, "") << c.file;
    ASSERT_EQ(h.accel.size(), 3000u) << c.file;
    ASSERT_EQ(h.disp.size(), 3000u) << c.file;
    EXPECT_EQ(h.vel.size(), c.vel ? 3000u : 0u) << c.file;
    EXPECT_NEAR(h.dt, 1e-3, 1e-12) << c.file;
    EXPECT_NEAR(h.t0, 5, 1e-12) << c.file;
    for (size_t i = 0; i < 3000; i += 7) {
      // Acceleration in G whatever the file's units; eight digits, kept as float.
      EXPECT_NEAR(h.accel[i], x.a[i], 4e-7 * 3.5) << c.file << " " << i;
      EXPECT_NEAR(h.disp[i], x.d[i], 1e-7) << c.file << " " << i;
      if (c.vel) {
        EXPECT_NEAR(h.vel[i], x.v[i], 4e-7) << c.file << " " << i;
      }
    }
  }
}

TEST(VerifyHistory, RefusesFilesThatContradictTheirFormat) {
  const three x;
  scratch_dir dir;
  std::string g = csv_of(x, false, false);
  struct bad_case {
    const char* name;
    std::string file;
    unit_system units;
    const char* expected;
  };
  std::vector<bad_case> cases = {
      {"CSV in G read as SI", dir.write("g.csv", g), unit_system::si,
       "g.csv:1: column \"acceleration (G)\": with --units si the columns are"},
      {"CSV without a header", dir.write("nohead.csv", g.substr(g.find('\n') + 1)), unit_system::kestrune,
       "nohead.csv:1: 2 columns besides the time (2, 3): choose one with --column"},
      {"CSV with an unknown column", dir.write("jerk.csv", "time (s),jerk (G/s)\n0,1\n"), unit_system::kestrune,
       "column \"jerk (G/s)\" is in \"G/s\", not G"},
      {"CSV line short of a column", dir.write("short.csv", g.substr(0, g.find('\n', 100)) + "\n5.5,1\n"),
       unit_system::kestrune, "fewer than the header's 3 columns"},
      {"NPY of complex numbers", dir.write("c16.npy", [&] {
         std::string s = npy_of(x, "accel");
         size_t at = s.find("'<f8'", s.find("accel"));
         return s.replace(at, 5, "'<c16'").erase(s.find("  \n"), 1);  // the header keeps its length
       }()), unit_system::kestrune, "field accel is of type c16, not a float of 4 or 8 bytes"},
      // 128 header bytes, then 117 whole records of 16 bytes and part of one.
      {"NPY with two values in a field", dir.write("sub.npy", [&] {
         std::string s = npy_of(x, "accel");
         size_t at = s.find("'<f8'", s.find("accel"));
         s.replace(at, 5, "'<f8', (2,)");
         return s.erase(s.find("  \n"), 6);  // the header keeps its length
       }()), unit_system::kestrune, "field accel holds more than one value a record"},
      {"NPY cut short", dir.write("cut.npy", npy_of(x, "accel").substr(0, 2000)), unit_system::kestrune,
       "holds 117 whole records where its header promises 3000: the file is cut short"},
      {"NPY whose header promises more than memory holds", dir.write("huge.npy", [&] {
         std::string s = npy_of(x, "accel");
         size_t at = s.find("(3000,)");
         s.replace(at, 7, "(5000000000000000000,)");
         return s.erase(s.find("  \n"), 15);  // the header keeps its length
       }()), unit_system::kestrune, "holds 3000 whole records where its header promises 5000000000000000000"},
      {"not NPY", dir.write("text.npy", "0 1\n"), unit_system::kestrune, "not a NumPy file"},
  };
  if (write_mat(dir / "fs.mat", x, MAT_FT_MAT5, MAT_COMPRESSION_NONE, 1024, "G, inch/sec, inch"))
    cases.push_back({"MAT whose fs disagrees", dir / "fs.mat", unit_system::kestrune,
                     "fs is 1024 samples/s but the time vector steps by 0.001 s"});
  if (write_mat(dir / "si.mat", x, MAT_FT_MAT5, MAT_COMPRESSION_NONE, 1000, "m/s^2, m/s, m"))
    cases.push_back({"MAT in SI read in G", dir / "si.mat", unit_system::kestrune,
                     "is in units \"m/s^2, m/s, m\"; with --units G they must be \"G, inch/sec, inch\""});
  if (write_mat(dir / "dims.mat", x, MAT_FT_MAT5, MAT_COMPRESSION_NONE, 1000, "G, inch/sec, inch")) {
    // Every vector's dimensions changed to 2^31 - 1 by 1, as a damaged file
    // might have them: no array may be sized from them (it took 8 GB).
    std::string m = read_file(dir / "dims.mat");
    const int32_t dims[4] = {5, 8, 3000, 1}, big = 2147483647;
    std::string pattern(reinterpret_cast<const char*>(dims), sizeof dims);
    for (size_t at = 0; (at = m.find(pattern, at)) != std::string::npos; at += sizeof dims)
      std::memcpy(&m[at + 8], &big, sizeof big);
    cases.push_back({"MAT whose vectors claim more than it holds", dir.write("dims.mat", m), unit_system::kestrune,
                     "is damaged: element 1: its dimensions promise 2147483647 values in"});
  }
  for (const bad_case& c : cases) {
    std::string msg = error_of([&] { read_history(c.file, history_format::by_name, c.units, quantity::acceleration); });
    EXPECT_NE(msg.find(c.expected), std::string::npos) << c.name << ": " << msg;
  }
}

// A compressed MAT 5 variable cut short or corrupted: libmatio reads the
// missing tail as zeros, so the reader must refuse the file as damaged. The
// last variable is the acceleration, whose last 100 samples are 100 G: a
// reader that let the cut through would lose exactly the fault.
TEST(VerifyHistory, RefusesDamagedCompressedMat) {
  scratch_dir dir;
  three x;
  for (size_t i = x.a.size() - 100; i < x.a.size(); ++i) x.a[i] = 100;
  struct source {
    const char* name;
    std::string bytes;
  };
  std::vector<source> sources;
  // libmatio's own: time, accel, disp, fs, units, each compressed.
  if (write_mat(dir / "m.mat", x, MAT_FT_MAT5, MAT_COMPRESSION_ZLIB, 1000, "G, inch/sec, inch"))
    sources.push_back({"libmatio", read_file(dir / "m.mat")});
  // SciPy's savemat, with the acceleration written last.
  {
    std::string t, a;
    for (size_t i = 0; i < x.t.size(); ++i) t += kformat("%.17g\n", x.t[i]), a += kformat("%.17g\n", x.a[i]);
    dir.write("t.txt", t);
    dir.write("a.txt", a);
    std::string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 -c \"import numpy as np, scipy.io as s; "
                      "s.savemat('s.mat', {'time': np.loadtxt('t.txt')[:, None], 'fs': 1000.0, "
                      "'units': 'G, inch/sec, inch', 'accel': np.loadtxt('a.txt')[:, None]}, "
                      "do_compression=True)\" 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) sources.push_back({"SciPy", read_file(dir / "s.mat")});
  }
  if (sources.empty()) GTEST_SKIP() << "neither libmatio nor SciPy could write a compressed MAT 5 file";
  for (const source& src : sources) {
    // Whole, it reads, tail and all.
    history h;
    std::string msg = error_of([&] { h = read_history(dir.write("whole.mat", src.bytes), history_format::by_name,
                                                      unit_system::kestrune, quantity::acceleration); });
    ASSERT_EQ(msg, "") << src.name;
    ASSERT_EQ(h.accel.size(), 3000u) << src.name;
    EXPECT_EQ(h.accel.back(), 100.0f) << src.name;
    std::vector<std::pair<std::string, std::string>> damaged;
    for (size_t cut : {60, 61, 120, 200}) damaged.push_back({strf_like("cut by %.*g bytes", 6, double(cut)),
                                                             src.bytes.substr(0, src.bytes.size() - cut)});
    // One byte changed inside the acceleration's compressed data: deflate's
    // checksum catches it.
    std::string flipped = src.bytes;
    flipped[flipped.size() - 300] = char(flipped[flipped.size() - 300] ^ 0x5a);
    damaged.push_back({"a byte changed", flipped});
    for (const auto& [what, bytes] : damaged) {
      msg = error_of([&] { read_history(dir.write("bad.mat", bytes), history_format::by_name,
                                        unit_system::kestrune, quantity::acceleration); });
      EXPECT_NE(msg.find("bad.mat is damaged: "), std::string::npos) << src.name << ", " << what << ": " << msg;
    }
  }
}

// A .npy file of the header given (padded to 64 bytes) and the data bytes.
std::string npy_file(int version, std::string header, const std::string& data) {
  const size_t pre = version == 1 ? 10 : 12;
  while ((pre + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string s = std::string("\x93NUMPY", 6) + char(version) + char(0);
  for (size_t k = 0; k < pre - 8; ++k) s += char((header.size() >> (8 * k)) & 0xff);
  return s + header + data;
}

// Values as bytes: doubles or floats, either byte order.
template <class T>
std::string bytes_of(const std::vector<double>& x, bool big) {
  std::string s;
  for (double v : x) {
    T y = T(v);
    char b[sizeof(T)];
    std::memcpy(b, &y, sizeof(T));
    if (big) std::reverse(b, b + sizeof(T));
    s.append(b, sizeof(T));
  }
  return s;
}

// Another tool's .npy: every spelling of the header NumPy's reader takes,
// both byte orders, float32, plain arrays with --rate or a time column,
// Fortran order; each read to the same samples. And headers it must refuse.
TEST(VerifyHistory, NpyOfAnySpelling) {
  const three x;
  const size_t n = x.t.size();
  std::vector<double> rec, t_then_a = x.t, interleaved;
  t_then_a.insert(t_then_a.end(), x.a.begin(), x.a.end());
  for (size_t i = 0; i < n; ++i) interleaved.insert(interleaved.end(), {x.t[i], x.a[i]});
  const std::string N = std::to_string(n);
  struct spelling {
    const char* name;
    int version;
    std::string header;
    std::string data;
    read_options opt;
  };
  read_options rate;
  rate.rate = 1000;
  const std::vector<spelling> good = {
      {"NumPy's own", 1, "{'descr': [('time', '<f8'), ('accel', '<f8')], 'fortran_order': False, 'shape': (" + N + ",), }",
       bytes_of<double>(interleaved, false), {}},
      {"double quotes, no blanks, keys in another order, version 2.0", 2,
       "{\"shape\":(" + N + ",),\"descr\":[(\"time\",\"<f8\"),(\"accel\",\"<f8\")],\"fortran_order\":False}",
       bytes_of<double>(interleaved, false), {}},
      {"version 3.0, blanks and a line end inside", 3,
       "{ 'descr' : [ ( 'time' , '<f8' ) ,\n ( 'accel' , '<f8' ) ] , 'fortran_order' : False , 'shape' : ( " + N + " , ) }",
       bytes_of<double>(interleaved, false), {}},
      {"big-endian fields", 1, "{'descr': [('time', '>f8'), ('accel', '>f8')], 'fortran_order': False, 'shape': (" + N + ",)}",
       bytes_of<double>(interleaved, true), {}},
      {"1-D float32 with --rate", 1, "{'descr': '<f4', 'fortran_order': False, 'shape': (" + N + ",)}",
       bytes_of<float>(x.a, false), rate},
      {"2-D, time first", 1, "{'descr': '<f8', 'fortran_order': False, 'shape': (" + N + ", 2)}",
       bytes_of<double>(interleaved, false), {}},
      {"2-D Fortran order, big-endian", 1, "{'descr': '>f8', 'fortran_order': True, 'shape': (" + N + ", 2)}",
       bytes_of<double>(t_then_a, true), {}},
  };
  scratch_dir dir;
  for (const spelling& c : good) {
    history h;
    std::string msg = error_of([&] {
      h = read_history(dir.write("a.npy", npy_file(c.version, c.header, c.data)), history_format::by_name,
                       unit_system::kestrune, quantity::acceleration, c.opt);
    });
    ASSERT_EQ(msg, "") << c.name;
    ASSERT_EQ(h.accel.size(), n) << c.name;
    EXPECT_NEAR(h.dt, 1e-3, 1e-12) << c.name;
    EXPECT_NEAR(h.t0, c.opt.rate > 0 ? 0 : 5, 1e-12) << c.name;
    for (size_t i = 0; i < n; i += 97) EXPECT_NEAR(h.accel[i], x.a[i], 4e-7 * 3.5) << c.name << " " << i;
  }
  const std::string data = bytes_of<double>(interleaved, false);
  const std::vector<spelling> bad = {
      {"three dimensions", 1, "{'descr': '<f8', 'fortran_order': False, 'shape': (10, 10, " + N + ")}", data, {}},
      {"no fortran_order", 1, "{'descr': '<f8', 'shape': (" + N + ", 2)}", data, {}},
      {"not a dict", 1, "['descr', '<f8']", data, {}},
      {"text after the dict", 1, "{'descr': '<f8', 'fortran_order': False, 'shape': (" + N + ", 2)} x", data, {}},
      {"a string without its end", 1, "{'descr': '<f8, 'fortran_order': False, 'shape': (" + N + ", 2)}", data, {}},
      {"integers", 1, "{'descr': '<i8', 'fortran_order': False, 'shape': (" + N + ", 2)}", data, {}},
      {"version 4", 4, "{'descr': '<f8', 'fortran_order': False, 'shape': (" + N + ", 2)}", data, {}},
      {"1-D without --rate", 1, "{'descr': '<f8', 'fortran_order': False, 'shape': (" + N + ",)}", data, {}},
  };
  for (const spelling& c : bad) {
    std::string msg = error_of([&] {
      read_history(dir.write("b.npy", npy_file(c.version == 4 ? 1 : c.version, c.header, c.data).replace(6, 1, 1, char(c.version))),
                   history_format::by_name, unit_system::kestrune, quantity::acceleration, c.opt);
    });
    EXPECT_NE(msg.find("the .npy file"), std::string::npos) << c.name << ": " << msg;
  }
}

// Tables of other tools: delimiters, line ends, decimal commas, notes and
// a header before the numbers, units in the header, time in ms or from
// --rate; each read to the same samples, and what contradicts itself
// refused with the line.
TEST(VerifyHistory, TablesOfAnyTool) {
  const three x;
  const size_t n = x.t.size();
  auto table = [&](const char* head, const char* fmt, const char* end, double tscale = 1, double ascale = 1) {
    std::string s = head;
    for (size_t i = 0; i < n; ++i) s += kformat(fmt, x.t[i] * tscale, x.a[i] * ascale) + end;
    return s;
  };
  auto one_column = [&](const char* head) {
    std::string s = head;
    for (size_t i = 0; i < n; ++i) s += kformat("%.9g\n", x.a[i]);
    return s;
  };
  auto decimal_comma = [](std::string s) {
    for (char& c : s)
      if (c == '.') c = ',';
    return s;
  };
  read_options rate, column2, column_name;
  rate.rate = 1000;
  column2.column = "2";
  column_name.column = "control";
  struct table_case {
    const char* name;
    const char* file;
    std::string text;
    read_options opt;
    unit_system units;
    double t0;
  };
  const std::vector<table_case> good = {
      {"controller export, CRLF", "a.csv", table("Time [s],Control [g]\r\n", "%.6f,%.9g", "\r\n"), {}, unit_system::kestrune, 5},
      {"CR line ends, tabs", "a.txt", table("time\taccel\r", "%.6f\t%.9g", "\r"), {}, unit_system::kestrune, 5},
      {"semicolons and decimal commas", "a.csv", decimal_comma(table("t;a\n", "%.6f;%.9g", "\n")), {}, unit_system::kestrune, 5},
      {"notes, a BOM, time in ms, m/s^2", "a.txt",
       "\xEF\xBB\xBF# logger 12\nrate 1000 Hz\nTime [ms]   Control [m/s^2]\n" + table("", "%.3f   %.9g", "\n", 1e3, 9.80665),
       column_name, unit_system::si, 5},
      {"no header, column by number", "a.txt", table("", "%.6f %.9g", "\n"), column2, unit_system::kestrune, 5},
      {"one column with --rate", "a.txt", one_column("Accel (G)\n"), rate, unit_system::kestrune, 0},
      // With --rate, a table without a header has no time column.
      {"two columns without a header and --rate", "a.txt", table("", "%14.7e %14.7e", "\n"), [] {
         read_options o;
         o.rate = 1000;
         o.column = "2";
         return o;
       }(), unit_system::kestrune, 0},
  };
  for (const table_case& c : good) {
    scratch_dir dir;
    history h;
    std::string msg = error_of([&] {
      h = read_history(dir.write(c.file, c.text), history_format::by_name, c.units, quantity::acceleration, c.opt);
    });
    ASSERT_EQ(msg, "") << c.name;
    ASSERT_EQ(h.accel.size(), n) << c.name;
    EXPECT_NEAR(h.dt, 1e-3, 1e-9) << c.name;
    EXPECT_NEAR(h.t0, c.t0, 1e-9) << c.name;
    for (size_t i = 0; i < n; i += 97) EXPECT_NEAR(h.accel[i], x.a[i], 4e-7 * 3.5) << c.name << " " << i;
  }
  read_options vel;
  vel.column = "vel";
  const std::vector<std::pair<table_case, const char*>> bad = {
      {{"acceleration in m/s^2 read as G", "a.csv", table("Time [s],Control [m/s^2]\n", "%.6f,%.9g", "\n"), {}, unit_system::kestrune, 0},
       "a.csv:2: column \"Control [m/s^2]\" is in m/s^2; with --units G the acceleration must be in G"},
      {{"a column it lacks", "a.csv", table("Time [s],Control [g]\n", "%.6f,%.9g", "\n"), vel, unit_system::kestrune, 0},
       "a.csv: no column is named \"vel\" (\"Time [s]\", \"Control [g]\")"},
      {{"no time and no --rate", "a.txt", one_column("Accel (G)\n"), {}, unit_system::kestrune, 0},
       "a.txt:2: no time column"},
      {{"--rate against the time column", "a.csv", table("Time [s],Control [g]\n", "%.6f,%.9g", "\n"), [] {
          read_options o;
          o.rate = 1024;
          return o;
        }(), unit_system::kestrune, 0},
       "--rate 1024 samples/s, but its time steps by 0.001 s"},
      {{"a line of three fields", "a.csv", table("Time [s],Control [g]\n", "%.6f,%.9g", "\n") + "3.1,1,2\n", {}, unit_system::kestrune, 0},
       "a.csv:3002: 3 fields where the first line of numbers (line 2) has 2"},
      {{"time in hours", "a.csv", table("Time [h],Control [g]\n", "%.6f,%.9g", "\n"), {}, unit_system::kestrune, 0},
       "the time column \"Time [h]\" is in an unknown unit"},
      {{"no numbers", "a.txt", "time accel\nnone\n", {}, unit_system::kestrune, 0}, "a.txt holds no line of numbers"},
  };
  for (const auto& [c, expected] : bad) {
    scratch_dir dir;
    std::string msg = error_of([&] {
      read_history(dir.write(c.file, c.text), history_format::by_name, c.units, quantity::acceleration, c.opt);
    });
    EXPECT_NE(msg.find(expected), std::string::npos) << c.name << ": " << msg;
  }
}

// Another MATLAB tool's variables, MAT 5 and 7.3 alike: a vector with fs,
// a single-precision matrix's column with a time vector t, the only
// candidate chosen without --variable; refused: a variable it lacks, two
// candidates, no time at all.
TEST(VerifyHistory, MatVariablesOfAnyTool) {
  const three x;
  const size_t n = x.t.size();
  auto write = [&](const std::string& name, mat_ft version, bool matrix, bool with_fs, bool second) {
    mat_t* mat = Mat_CreateVer(name.c_str(), nullptr, version);
    if (!mat) return false;
    if (matrix) {
      std::vector<float> m(2 * n);
      for (size_t i = 0; i < n; ++i) m[i] = 0, m[n + i] = float(x.a[i]);
      size_t dims[2] = {n, 2};
      matvar_t* v = Mat_VarCreate("data", MAT_C_SINGLE, MAT_T_SINGLE, 2, dims, m.data(), 0);
      Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
      Mat_VarFree(v);
      size_t tdims[2] = {1, n};
      matvar_t* t = Mat_VarCreate("t", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, tdims, const_cast<double*>(x.t.data()), 0);
      Mat_VarWrite(mat, t, MAT_COMPRESSION_NONE);
      Mat_VarFree(t);
    } else {
      size_t dims[2] = {n, 1};
      for (const char* name : {"acc", "other"}) {
        if (std::string(name) == "other" && !second) continue;
        matvar_t* v = Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(x.a.data()), 0);
        Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
        Mat_VarFree(v);
      }
    }
    if (with_fs) {
      double fs = 1000;
      size_t one[2] = {1, 1};
      matvar_t* v = Mat_VarCreate("fs", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &fs, 0);
      Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
      Mat_VarFree(v);
    }
    Mat_Close(mat);
    return true;
  };
  scratch_dir dir;
  int versions = 0;
  for (auto [tag, version] : {std::pair{"5", MAT_FT_MAT5}, std::pair{"73", MAT_FT_MAT73}}) {
    const std::string vec = dir / (std::string("vec") + tag + ".mat"), mtx = dir / (std::string("mtx") + tag + ".mat");
    if (!write(vec, version, false, true, false) || !write(mtx, version, true, false, false)) continue;
    ++versions;
    read_options column2;
    column2.variable = "data";
    column2.column = "2";
    for (auto [file, opt, t0] : {std::tuple{vec, read_options{}, 0.0}, std::tuple{mtx, column2, 5.0}}) {
      history h;
      std::string msg = error_of([&] {
        h = read_history(file, history_format::by_name, unit_system::kestrune, quantity::acceleration, opt);
      });
      ASSERT_EQ(msg, "") << file;
      ASSERT_EQ(h.accel.size(), n) << file;
      EXPECT_NEAR(h.dt, 1e-3, 1e-12) << file;
      EXPECT_NEAR(h.t0, t0, 1e-12) << file;
      for (size_t i = 0; i < n; i += 97) EXPECT_NEAR(h.accel[i], x.a[i], 4e-7 * 3.5) << file << " " << i;
    }
    read_options missing;
    missing.variable = "accel";
    const std::string two = dir / (std::string("two") + tag + ".mat"), bare = dir / (std::string("bare") + tag + ".mat");
    write(two, version, false, true, true);
    write(bare, version, false, false, false);
    const std::tuple<std::string, read_options, const char*> bad[] = {
        {vec, missing, "has no variable accel (it holds: acc, fs)"},
        {two, {}, "holds 2 vectors or matrices besides time and fs (variables: "},
        {bare, {}, "acc has no time (no vector time or t, no scalar fs): give --rate"},
        {mtx, [] {
           read_options o;
           o.variable = "data";
           return o;
         }(), "data is a matrix of 2 columns: choose one with --column"},
    };
    for (const auto& [file, opt, expected] : bad) {
      std::string msg = error_of([&] {
        read_history(file, history_format::by_name, unit_system::kestrune, quantity::acceleration, opt);
      });
      EXPECT_NE(msg.find(expected), std::string::npos) << file << ": " << msg;
    }
  }
  EXPECT_GE(versions, 1);
}

// How finely a time is known: its printed digits, zero included, and a
// few units in the last place of its double, never a share of its size (an
// epoch stamp near 1.7e9 s would hide 40 missing samples at 20 kHz).
TEST(VerifyHistory, TimeGridSlackFollowsTheStepNotTheTime) {
  struct grid_case {
    const char* name;
    const char* ext;     // "txt" or "npy"
    const char* format;  // printf format of a text time
    double t0, fs;
    int n, gap;  // lines left out after line 2000 for the damaged copy
  };
  const grid_case cases[] = {
      {"epoch stamps in .npy", "npy", "", 1.7e9, 20000, 4000, 1},
      {"epoch stamps printed to the microsecond", "txt", "%.6f", 1.7e9, 20000, 4000, 1},
      // Printed coarser than the step (1/3 ms), from "0.000": the first
      // time is rounded like the others, not an exact zero.
      {"times coarser than the step from 0.000", "txt", "%.3f", 1 / 3000.0, 3000, 6000, 6},
  };
  for (const grid_case& c : cases) {
    for (int gap : {0, c.gap}) {
      std::string text, npy;
      three x;
      x.t.clear();
      x.a.clear();
      for (int i = 0; i < c.n; ++i) {
        if (i >= 2000 && i < 2000 + gap) continue;
        double t = c.t0 + i / c.fs;
        x.t.push_back(t);
        x.a.push_back(std::sin(0.1 * i));
        if (*c.format) {
          char buf[64];
          std::snprintf(buf, sizeof buf, c.format, t);
          text += buf + kformat(" %14.7e\n", x.a.back());
        }
      }
      scratch_dir dir;
      std::string file = std::string(c.ext) == "npy" ? dir.write("a.npy", npy_of(x, "accel")) : dir.write("a.txt", text);
      history h;
      std::string msg = error_of([&] { h = read_text(file); });
      if (gap == 0) {
        EXPECT_EQ(msg, "") << c.name;
        EXPECT_NEAR(h.dt * c.fs, 1, 1e-3) << c.name;  // 6000 times known to 0.5 ms
      } else {
        EXPECT_NE(msg.find("the time step is not uniform"), std::string::npos) << c.name << ": " << msg;
      }
    }
  }
}

// The fast path of the number reader against std::from_chars alone, bit
// for bit: kestrune's layout at every exponent, other printf layouts, edge
// cases, and random strings of number characters.
TEST(VerifyNumber, FastPathIsFromChars) {
  std::mt19937_64 gen(2024);
  std::vector<std::string> tokens = {"0", "-0", "+0.0", "0e0", ".5", "5.", "-.5e-3", "1e", "e5", "1e+",
                                     "+-1", "--1", "1.2.3", "inf", "-nan", "1e999", "1e-999", "1e22", "1e23",
                                     "9007199254740993", "9007199254740992e-22", "123456789012345678901",
                                     "0.0000000000000000000000001", "4.9406564584124654e-324", "1,5", ""};
  std::uniform_real_distribution<double> mant(1, 10);
  std::uniform_int_distribution<int> expo(-320, 308), prec(0, 18), pick(0, 15);
  for (int i = 0; i < 200000; ++i) {
    double x = (gen() & 1 ? -1 : 1) * mant(gen) * std::pow(10.0, expo(gen) / (i % 3 ? 10 : 1));
    switch (i % 4) {
      case 0: tokens.push_back(kformat("%14.7e", x)); break;  // kestrune's, three exponent digits
      case 1: tokens.push_back(strf_like("%.*e", prec(gen), x)); break;
      case 2: tokens.push_back(strf_like("%.*f", prec(gen) % 8, x)); break;
      default: {
        std::string t;
        const char alphabet[] = "0123456789.e-+";
        for (int k = 0, len = 1 + pick(gen); k < len; ++k) t += alphabet[gen() % 14];
        tokens.push_back(t);
      }
    }
  }
  for (const std::string& t : tokens) {
    std::string s = t;
    size_t lead = s.find_first_not_of(' ');
    if (lead != std::string::npos) s = s.substr(lead);
    double fast = -1, plain = -1, ufast = -1, uplain = -1;
    parsed a = parse_decimal(s.data(), s.data() + s.size(), fast, &ufast);
    parsed b = parse_decimal_plain(s.data(), s.data() + s.size(), plain, &uplain);
    ASSERT_EQ(int(a), int(b)) << s;
    if (a != parsed::ok) continue;
    ASSERT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << s;
    ASSERT_EQ(ufast, uplain) << s;
  }
}

}  // namespace


namespace {

// The history read_history() makes of a file, or its message.
struct read_outcome {
  std::string error;
  std::vector<float> accel, vel, disp;
  double t0 = 0, dt = 0;
  bool operator==(const read_outcome&) const = default;
};

read_outcome read_with(const std::string& name, bool fast, int threads) {
  read_outcome r;
  read_options opt;
  opt.fast = fast;
  opt.threads = threads;
  r.error = error_of([&] {
    history h = read_history(name, history_format::by_name, unit_system::kestrune, quantity::acceleration, opt);
    r.accel = h.accel;
    r.vel = h.vel;
    r.disp = h.disp;
    r.t0 = h.t0;
    r.dt = h.dt;
  });
  return r;
}

}  // namespace

// The fast readers of kestrune's text and of .npy records (stretches read
// on threads, the time grid joined from them) against the one-by-one
// reader: the same samples, step and start bit for bit, or the same
// message, whatever the thread count; a fault on either side of where the
// stretches meet included.
TEST(VerifyHistory, FastReadersGiveWhatThePlainOneGives) {
  scratch_dir dir;
  const int n = 5000;
  std::string lines = kestrune_lines(n, 0, 5e-5);
  // The byte offset of line i's start.
  auto line_at = [&](const std::string& s, int i) {
    size_t at = 0;
    for (int k = 0; k < i; ++k) at = s.find('\n', at) + 1;
    return at;
  };
  auto replace_line = [&](std::string s, int i, const std::string& with) {
    size_t a = line_at(s, i), b = s.find('\n', a);
    return s.replace(a, b - a, with);
  };
  std::string crlf;
  for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string cr = lines;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string fixed;  // a writer of fixed decimals: the first time "0.000000"
  for (int i = 0; i < n; ++i) fixed += kformat("%.6f %.7f\n", i * 1e-3, std::sin(0.1 * i));
  // A short history whose last line, without its LF, is padded with
  // blanks to the 4 MiB the one-by-one reader holds at most (refused), or
  // to a byte less (read).
  auto long_last_line = [&](size_t length) {
    std::string s = kestrune_lines(10, 0, 5e-5);
    s.pop_back();
    const size_t start = s.rfind('\n') + 1;
    return s + std::string(length - (s.size() - start), ' ');
  };
  const int mid = n / 2;  // where two stretches meet, near enough
  three x;
  three nan_vel = x, jump = x, falls = x;
  nan_vel.v[2000] = NAN;
  for (size_t i = 2500; i < jump.t.size(); ++i) jump.t[i] += 0.5e-3;
  falls.t[1500] = falls.t[1499] - 1e-3;
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"kestrune's text", dir.write("good.txt", lines)},
      {"CRLF line ends", dir.write("crlf.txt", crlf)},
      {"CR line ends", dir.write("cr.txt", cr)},
      {"no line end at the end", dir.write("open.txt", lines.substr(0, lines.size() - 1))},
      {"a blank line", dir.write("blank.txt", lines.substr(0, line_at(lines, 3000)) + "\n" +
                                                  lines.substr(line_at(lines, 3000)))},
      {"a blank line at the end", dir.write("blank_end.txt", lines + "\n")},
      {"blank lines at the end, some with blanks", dir.write("blanks_end.txt", lines + " \n\t\r\n\n  ")},
      {"a last line of 4 MiB without its LF", dir.write("long.txt", long_last_line(size_t(1) << 22))},
      {"a last line of 4 MiB less a byte without its LF", dir.write("long1.txt", long_last_line((size_t(1) << 22) - 1))},
      {"first time printed 0.000000", dir.write("fixed.txt", fixed)},
      {"a value not a number, second half", dir.write("word.txt", replace_line(lines, 4000, "2.0e-01 abc"))},
      {"a value not a number, first half", dir.write("word1.txt", replace_line(lines, 10, "5.0e-04 abc"))},
      {"a time off the grid", dir.write("gap.txt", replace_line(lines, 3000, kformat("%14.7e %14.7e", 3001 * 5e-5, 0.0)))},
      {"a time that falls where stretches meet",
       dir.write("falls.txt", replace_line(lines, mid, kformat("%14.7e %14.7e", (mid - 2) * 5e-5, 0.0)))},
      {"a value beyond 1e6 G", dir.write("huge.txt", replace_line(lines, 4500, "2.25e-01 2e7"))},
      {"three columns", dir.write("three.txt", replace_line(lines, 100, "5.0e-03 1 2"))},
      {".npy of three quantities", dir.write("x.npy", npy_of(x, "accel,vel,disp"))},
      {".npy with NaN in the velocity", dir.write("nan.npy", npy_of(nan_vel, "accel,vel,disp"))},
      {".npy whose time jumps", dir.write("jump.npy", npy_of(jump, "accel,vel,disp"))},
      {".npy whose time falls where stretches meet", dir.write("falls.npy", npy_of(falls, "accel,disp"))},
  };
  for (const auto& c : cases) {
    const read_outcome plain = read_with(c.file, false, 1);
    for (int threads : {1, 2, 3}) {
      const read_outcome fast = read_with(c.file, true, threads);
      EXPECT_EQ(fast.error, plain.error) << c.what << ", " << threads << " threads";
      EXPECT_TRUE(fast == plain) << c.what << ", " << threads << " threads: samples " << fast.accel.size() << " and "
                                 << plain.accel.size() << ", step " << fast.dt << " and " << plain.dt;
    }
  }
  // The cases above read as they should: the good ones whole, the bad ones refused.
  auto file_of = [&](const std::string& what) {
    for (const auto& c : cases)
      if (c.what == what) return c.file;
    ADD_FAILURE() << "no case " << what;
    return std::string();
  };
  EXPECT_EQ(read_with(file_of("kestrune's text"), true, 2).accel.size(), size_t(n));
  EXPECT_EQ(read_with(file_of("a blank line"), true, 2).accel.size(), size_t(n));
  EXPECT_EQ(read_with(file_of("blank lines at the end, some with blanks"), true, 2).accel.size(), size_t(n));
  EXPECT_NE(read_with(file_of("a last line of 4 MiB without its LF"), true, 2).error.find("longer than 4194304 bytes"),
            std::string::npos);
  EXPECT_EQ(read_with(file_of("a last line of 4 MiB less a byte without its LF"), true, 2).accel.size(), size_t(10));
  EXPECT_NE(read_with(file_of("a time off the grid"), true, 2).error, "");
  EXPECT_NE(read_with(file_of("a time that falls where stretches meet"), true, 2).error, "");
  EXPECT_EQ(read_with(file_of(".npy of three quantities"), true, 2).vel.size(), x.t.size());
  EXPECT_NE(read_with(file_of(".npy whose time falls where stretches meet"), true, 2).error, "");
  // The files the fast readers take are read once, not handed on to the
  // one-by-one reader.
  for (const char* what : {"kestrune's text", "CRLF line ends", "no line end at the end", "a blank line at the end",
                           "blank lines at the end, some with blanks", "a last line of 4 MiB less a byte without its LF",
                           "first time printed 0.000000", ".npy of three quantities"})
    for (int threads : {1, 2, 3}) {
      const long before = fast_readers_gave_up();
      EXPECT_EQ(read_with(file_of(what), true, threads).error, "") << what;
      EXPECT_EQ(fast_readers_gave_up(), before) << what << ", " << threads << " threads: read twice";
    }
}
