// kestrune-verify's test record: the JSON report against its schema and its
// content (the run, the inputs' SHA-256, numbers as numbers, the PSD line by
// line), the figure's pieces that can be seen without drawing, and the
// one-page PDF report.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/tolerance.h"
#include "platform/format.h"
#include "verify/plot.h"
#include "verify/strf.h"
#include "verify_standin.h"
#include "verify_test_util.h"

namespace {

using nlohmann::json;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

tool_result verify_in(const scratch_dir& dir, const std::string& args) { return run_tool_in(dir, VERIFY_EXE, args); }

// Writes x at fs as kestrune's text (time and value a line) times scale.
void write_history(const scratch_dir& dir, const std::string& name, const std::vector<double>& x, double fs,
                   double scale = 1) {
  std::string text;
  for (size_t i = 0; i < x.size(); ++i) text += kformat("%14.7e %14.7e\n", double(i) / fs, scale * x[i]);
  dir.write(name, text);
}

// The main cases' files: flat 20-2000 Hz at 0.0005 G^2/Hz with a 0.5 G tone
// at 100 Hz, 3 s at 4000 samples/s (it resolves the lowest octave), with
// its exact velocity and displacement; the same at twice the level; the
// same in SI units; a test profile of the same specification with a seed
// and a piecewise, asymmetric tolerance band.
void write_cases(const scratch_dir& dir) {
  const std::vector<double> f = {20, 2000}, p = {0.0005, 0.0005};
  const std::vector<standin_tone> tones = {{100, 0.5, 0.3}};
  const double fs = 4000;
  const size_t n = 12288;
  const std::vector<double> a = standin_history(f, p, tones, fs, n, 77);
  write_history(dir, "accel.txt", a, fs);
  write_history(dir, "double.txt", a, fs, 2);
  write_history(dir, "si.txt", a, fs, 9.80665);
  write_history(dir, "short.txt", std::vector<double>(a.begin(), a.begin() + 4096), fs);
  write_history(dir, "vel.txt", standin_history(f, p, tones, fs, n, 77, 1), fs);
  write_history(dir, "disp.txt", standin_history(f, p, tones, fs, n, 77, 2), fs);
  dir.write("psd.txt", "20 0.0005\n2000 0.0005\n");
  dir.write("sine.txt", "100 0.5\n");
  dir.write("flat.toml",
            "title = \"Flat 20 to 2000 Hz with a tone\"\nunits = \"g\"\n[random]\n"
            "breakpoints = [[20, 0.0005], [2000, 0.0005]]\ngrms = 0.9950\n"
            "[[tone]]\nfrequency = 100.0\namplitude = 0.5\n"
            "[tolerance]\npsd = \"+3/-3@20-1000, +3/-6@1000-\"\nabort = \"+6/-9\"\n"
            "[drive]\nseed = 4242\n");
}

// The SHA-256 of a file by coreutils' sha256sum, which shares nothing with
// kestrune-verify's OpenSSL; "" when it is not there.
std::string sha256sum(const scratch_dir& dir, const std::string& name) {
  tool_result r = run_tool_in(dir, "/usr/bin/sha256sum", "'" + name + "'");
  return r.status == 0 ? r.out.substr(0, 64) : "";
}

bool jsonschema_installed() { return std::system("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") == 0; }

// Every report of the main cases follows the schema (run_tool_in checks each
// one it sees written), and says what the run was.
TEST(VerifyReportSchema, MainCases) {
  if (!jsonschema_installed()) GTEST_SKIP() << "python3-jsonschema is not installed: the reports cannot be checked";
  scratch_dir dir;
  write_cases(dir);
  struct report_case {
    const char* name;
    std::string args;
    int status;
    const char* result;
    size_t inputs;  // files hashed
  };
  const std::string shaker = " --moving-mass 20 --sine-force 1000 --random-force 1000 --max-force 3000"
                             " --max-stroke 1 --max-velocity 100 --max-accel 50";
  const report_case cases[] = {
      {"pass, with velocity, displacement and shaker ratings",
       "psd.txt sine.txt accel.txt --velocity vel.txt --displacement disp.txt" + shaker, 0, "pass", 5},
      {"fail: twice the level", "psd.txt sine.txt double.txt", 1, "fail", 3},
      {"profile", "flat.toml accel.txt", 0, "pass", 2},
      {"acceleration only, shaker ratings", "psd.txt sine.txt accel.txt" + shaker, 0, "pass", 3},
      {"SI units", "psd.txt sine.txt si.txt --units si --max-accel 50", 0, "pass", 3},
      {"uncertain: too short to resolve", "psd.txt sine.txt short.txt", 1, "uncertain", 3},
      {"specification alone", "psd.txt sine.txt" + shaker, 0, "pass", 2},
  };
  for (const report_case& c : cases) {
    tool_result r = verify_in(dir, c.args + " --json r.json");
    ASSERT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    const json j = json::parse(read_file(dir / "r.json"));
    EXPECT_EQ(j["result"], c.result) << c.name;
    EXPECT_EQ(j["tool"]["version"], KESTRUNE_VERSION_TEXT) << c.name;
    // The command line as given, word for word.
    std::vector<std::string> words = {VERIFY_EXE};
    std::istringstream in(c.args + " --json r.json");
    for (std::string w; in >> w;) words.push_back(w);
    EXPECT_EQ(j["command_line"].get<std::vector<std::string>>(), words) << c.name;
    EXPECT_TRUE(j["time_utc"].is_string() && j["time_utc"].get<std::string>().size() == 20) << c.name;
    // Every input with the SHA-256 an independent tool gives.
    for (const json& file : j["inputs"]) {
      const std::string expected = sha256sum(dir, file["file"]);
      if (!expected.empty()) {
        EXPECT_EQ(file["sha256"], expected) << c.name << ": " << file["file"];
      }
      EXPECT_EQ(file["bytes"].get<uintmax_t>(), read_file(dir / file["file"].get<std::string>()).size());
    }
    const bool profile = has(c.args, ".toml");
    EXPECT_EQ(j["inputs"][0]["role"], profile ? "profile" : "psd") << c.name;
    EXPECT_EQ(j["inputs"].size(), c.inputs) << c.name;
    if (profile)
      EXPECT_EQ(j["seed"], 4242);
    else
      EXPECT_TRUE(j["seed"].is_null()) << c.name;
  }
  // A report the schema must refuse: not a vacuous schema.
  verify_in(dir, "flat.toml accel.txt --json good.json");
  json j = json::parse(read_file(dir / "good.json"));
  const json pieces = j["random_psd"]["tolerance_db"]["pieces"];
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1], json({{"from_hz", 1000.0}, {"to_hz", nullptr}, {"up", 3.0}, {"down", 6.0}}));
  EXPECT_EQ(j["random_psd"]["abort_limits_db"]["down"], 9.0);
  EXPECT_EQ(j["random_psd"]["abort_db"], 9.0);  // the widest side, as before
  struct mutation {
    const char* name;
    void (*change)(json&);
  };
  const mutation mutations[] = {
      {"tolerance as text", [](json& r) { r["random_psd"]["tolerance_db"] = "+3/-3@20-1000,+3/-6@1000-,3"; }},
      {"a number as text", [](json& r) { r["rms"]["random_g"] = "0.99"; }},
      {"a PSD line not a number", [](json& r) { r["psd"]["measured"][3] = nullptr; }},
      {"no version", [](json& r) { r["tool"].erase("version"); }},
      {"a hash too short", [](json& r) { r["inputs"][0]["sha256"] = "abc"; }},
      {"an unknown verdict", [](json& r) { r["result"] = "ok"; }},
  };
  for (const mutation& m : mutations) {
    json bad = j;
    m.change(bad);
    dir.write("bad.json", bad.dump());
    const int rc = std::system(("/usr/bin/python3 '" KESTRUNE_SOURCE_DIR "/tests/check_report_schema.py' '" KESTRUNE_SOURCE_DIR
                                "/docs/verify-report.schema.json' '" + (dir / "bad.json") + "' 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 1) << m.name;
  }
}

// The PSD line by line agrees with the verdict: the lines within the
// tolerance band, counted from the arrays, are the count the check gives.
TEST(VerifyReportSchema, PsdArraysAgreeWithTheLineCheck) {
  scratch_dir dir;
  write_cases(dir);
  for (const char* history : {"accel.txt", "double.txt"}) {
    tool_result r = verify_in(dir, std::string("flat.toml ") + history + " --json r.json");
    ASSERT_LE(r.status, 1) << r.err;
    const json j = json::parse(read_file(dir / "r.json"));
    const json& p = j["psd"];
    const size_t n = p["freq_hz"].size();
    for (const char* a : {"measured", "expected", "specification", "tolerance_upper", "tolerance_lower", "abort_upper", "abort_lower"})
      ASSERT_EQ(p[a].size(), n) << a;
    const double df = p["line_spacing_hz"];
    EXPECT_EQ(n, size_t(std::lround(2000 / df)));  // to Nyquist, 2000 Hz
    int compared = 0, within = 0, beyond = 0;
    for (size_t k = 0; k < n; ++k) {
      const double f = p["freq_hz"][k];
      EXPECT_NEAR(f, double(k + 1) * df, 1e-9 * f);
      if (p["tolerance_upper"][k].is_null() || std::fabs(f - 100) <= 3 * df) continue;
      ++compared;
      const double m = p["measured"][k];
      within += m <= p["tolerance_upper"][k].get<double>() * (1 + 1e-12) && m >= p["tolerance_lower"][k].get<double>() * (1 - 1e-12);
      beyond += m > p["abort_upper"][k].get<double>() || m < p["abort_lower"][k].get<double>();
      // Above 1000 Hz the band reaches 6 dB below, 3 above.
      const double e = p["expected"][k];
      if (f > 1001) {
        EXPECT_NEAR(p["tolerance_lower"][k].get<double>() / e, std::pow(10.0, -0.6), 1e-12);
      }
    }
    EXPECT_EQ(compared, j["random_psd"]["lines_compared"]) << history;
    EXPECT_EQ(within, j["random_psd"]["lines_within"]) << history;
    EXPECT_EQ(beyond, j["random_psd"]["lines_beyond_abort"]) << history;
  }
}

// The one-page report: a PDF of one page, staged like the other outputs.
TEST(VerifyReportPage, OnePagePdfStagedLikeTheOtherOutputs) {
  scratch_dir dir;
  write_cases(dir);
  tool_result r = verify_in(dir, "flat.toml double.txt --report report.pdf --json r.json");
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "\nReport: report.pdf\n")) << r.out;
  const std::string pdf = read_file(dir / "report.pdf");
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_TRUE(has(pdf, "%%EOF"));
  // One page object (cairo writes them uncompressed), and the page tree
  // counts one.
  size_t pages = 0;
  for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
    pages += pdf.compare(at, 12, "/Type /Pages") != 0;
  EXPECT_EQ(pages, 1u);
  EXPECT_TRUE(has(pdf, "/Count 1")) << "the page tree";
  if (std::system("command -v pdfinfo >/dev/null 2>&1") == 0) {
    tool_result info = run_tool_in(dir, "/usr/bin/pdfinfo", "report.pdf");
    EXPECT_TRUE(has(info.out, "\nPages:") && std::stoi(info.out.substr(info.out.find("\nPages:") + 7)) == 1) << info.out;
    EXPECT_TRUE(has(info.out, "595 x 842 pts (A4)")) << info.out;
  }

  // Refused before the work, and a failed run leaves the earlier report.
  std::filesystem::create_symlink("accel.txt", dir / "link.pdf");
  struct refusal {
    const char* args;
    const char* message;
  };
  const refusal refusals[] = {
      {"flat.toml accel.txt --report report.svg", "the report file report.svg must end in .pdf"},
      {"flat.toml accel.txt --report report.txt", "the report file report.txt must end in .pdf"},
      {"flat.toml accel.txt --report link.pdf", "the report file link.pdf is the input file accel.txt"},
      {"flat.toml accel.txt --report flat.pdf --json flat.pdf", "--json and --report name the same file flat.pdf"},
      {"flat.toml accel.txt --report report.pdf --plot ./report.pdf", "--plot and --report name the same file"},
      {"flat.toml --report report.pdf", "need an ACCEL_FILE"},
      {"flat.toml nosuch.txt --report report.pdf", "cannot open the history file nosuch.txt"},
      {"flat.toml accel.txt --report no/such/dir/r.pdf", "cannot write the report file"},
  };
  for (const refusal& c : refusals) {
    tool_result bad = verify_in(dir, c.args);
    EXPECT_EQ(bad.status, 2) << c.args;
    EXPECT_TRUE(has(bad.err, c.message)) << c.args << "\n" << bad.err;
    EXPECT_EQ(read_file(dir / "report.pdf"), pdf) << c.args;
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// The figure's time axis: s, min or h as the record's length asks, so that
// no label needs an exponent.
// A history whose name is not UTF-8 (Latin-1 here): the figure and the
// report page still show the line that names it, with no PLplot error.
TEST(VerifyFigure, FileNameOutsideUtf8IsShownNotDropped) {
  scratch_dir dir;
  write_cases(dir);
  std::filesystem::copy_file(dir / "accel.txt", dir / "caf\xe9.txt");
  tool_result r = verify_in(dir, "psd.txt sine.txt 'caf\xe9.txt' --plot p.svg --report r.pdf");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(has(r.err, "PLPLOT ERROR")) << r.err;
  EXPECT_TRUE(std::filesystem::file_size(dir / "p.svg") > 0 && std::filesystem::file_size(dir / "r.pdf") > 0);
}

TEST(VerifyFigure, TimeAxisUnitFollowsTheRecordLength) {
  struct time_case {
    double seconds;
    const char* unit;
  };
  const time_case cases[] = {{0.025, "s"}, {10, "s"}, {600, "s"}, {601, "min"}, {3600, "min"},
                             {7200, "min"}, {7201, "h"}, {8 * 3600.0, "h"}, {72 * 3600.0, "h"}};
  for (const time_case& c : cases) {
    const time_axis a = time_axis_for(c.seconds);
    EXPECT_STREQ(a.unit, c.unit) << c.seconds;
    EXPECT_LE(c.seconds / a.seconds, 600) << c.seconds;  // three digits at most
  }
  EXPECT_DOUBLE_EQ(8 * 3600.0 / time_axis_for(8 * 3600.0).seconds, 8);
}

// The band in words, never in the option's syntax, over the specification's band.
TEST(VerifyFigure, ToleranceBandInWords) {
  struct band_case {
    const char* option;
    double lo, hi;
    const char* words;
  };
  const band_case cases[] = {
      {"3", 20, 2000, "±3 dB"},
      {"+3/-6", 20, 2000, "+3/-6 dB"},
      {"1.5@-1000,3@1000-", 20, 2000, "±1.5 dB to 1000 Hz, ±3 dB above"},
      {"3@-500,+3/-6@500-1000,3", 20, 2000, "±3 dB to 500 Hz, +3/-6 dB 500-1000 Hz, ±3 dB above"},
      {"+3/-3@20-1000, +3/-6@1000-2000", 20, 2000, "±3 dB to 1000 Hz, +3/-6 dB above"},
      {"1.5@5000-,3", 20, 2000, "±3 dB"},                  // a piece outside the band says nothing
      {"1.5@-100,1.5@100-200,3", 20, 2000, "±1.5 dB to 200 Hz, ±3 dB above"},  // equal neighbours merged
  };
  for (const band_case& c : cases) {
    tolerance_band b;
    ASSERT_EQ(parse_tolerance(c.option, b), "") << c.option;
    EXPECT_EQ(band_words(b, c.lo, c.hi), c.words) << c.option;
  }
}

// The subtitle with a piecewise band, broken into lines that fit.
TEST(VerifyFigure, LongLinesAreBrokenWithinTheWidth) {
  tolerance_band band;
  ASSERT_EQ(parse_tolerance("3@-500,+3/-6@500-1000,+4/-6@1000-1500,3", band), "");
  const std::string text = strf("99.1 %% of 1604 lines within %s (90 %% required), 0 beyond the abort limits of %s, "
                                "worst -1.94 dB at 1514 Hz",
                                band_words(band, 20, 2000).c_str(), "±6 dB");
  for (size_t width : {40u, 60u, 100u}) {
    const std::vector<std::string> lines = wrap_text(text, width);
    std::string joined;
    for (const std::string& l : lines) {
      EXPECT_LE(l.size(), width) << l;
      EXPECT_FALSE(has(l, "@")) << l;
      joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, text) << width;
    if (width == 60) {
      EXPECT_GE(lines.size(), 3u);
      // Broken after a comma where one lies in reach.
      EXPECT_EQ(lines[0], "99.1 % of 1604 lines within ±3 dB to 500 Hz,");
    }
  }
  EXPECT_EQ(wrap_text("short", 40), std::vector<std::string>{"short"});
  EXPECT_EQ(wrap_text("averyveryverylongword and more", 10),
            (std::vector<std::string>{"averyveryverylongword", "and more"}));
}

// The lines above the PSD: the band in words, two lines at most, each
// within the width, never the option's syntax.
TEST(VerifyFigure, PsdSubtitleFitsAndSpeaksInWords) {
  specification spec;
  spec.freq = {20, 2000};
  spec.psd = {0.01, 0.01};
  verification v;
  v.fs = 20000;
  v.psd.df = 1.22;
  v.psd.averages = 23;
  v.psd.dof = 43.7;
  v.band = {};
  v.band.share = 99.1;
  v.band.compared = 1604;
  v.band.share_pass = true;
  v.band.worst_db = -1.94;
  v.band.worst_freq = 1514;
  struct subtitle_case {
    const char* tolerance;
    const char* abort;
    size_t chars;          // the width (the report page's PSD holds about 70, the figure's 87)
    const char* in_words;  // a part of the lines; "" when the band must be named
  };
  const subtitle_case cases[] = {
      {"3", "6", 70, "within ±3 dB (90 % required), 0 beyond the abort limits of ±6 dB"},
      {"1.5@-1000,3", "6", 87, "within ±1.5 dB to 1000 Hz, ±3 dB above"},
      {"1.5@-1000,3", "6", 70, ""},
      {"3@-100,+3/-6@100-500,2@500-700,+4/-3@700-1000,3", "+6/-9", 200, "+4/-3 dB 700-1000 Hz, ±3 dB above"},
      {"3@-100,+3/-6@100-500,2@500-700,+4/-3@700-1000,3", "+6/-9", 70, ""},
  };
  for (const subtitle_case& c : cases) {
    ASSERT_EQ(parse_tolerance(c.tolerance, v.options.tolerance), "");
    tolerance_band abort;
    ASSERT_EQ(parse_tolerance(c.abort, abort, 6), "");
    v.options.abort_band = abort;
    const std::vector<std::string> lines = psd_subtitle(spec, v, c.chars, 0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Welch: Hann window, 50 % overlap, #gDf = 1.22 Hz", 0), 0u) << lines[0];
    EXPECT_LE(lines.size(), 3u) << c.tolerance << " " << c.chars;
    std::string all;
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), c.chars + 4) << lines[i];  // ± is two bytes
      EXPECT_FALSE(has(lines[i], "@")) << lines[i];
      all += (i > 1 ? " " : "") + lines[i];
    }
    EXPECT_TRUE(has(all, *c.in_words ? c.in_words : "within the tolerance band (90 % required)"))
        << all << "\n" << c.chars;
  }
  const std::vector<std::string> left_out = psd_subtitle(spec, v, 110, 2);
  EXPECT_TRUE(has(left_out[left_out.size() - 2] + " " + left_out.back(), "; 2 tone labels left out"));
}

// Tone labels keep apart: 68.8 and 79.2 Hz on a 10 Hz to 3 kHz log axis of
// 190 mm once overlapped; and in general no two labels in a row overlap.
TEST(VerifyFigure, ToneLabelsArePlacedApart) {
  const double width_mm = 190, decades = std::log10(3000.0 / 10);
  auto at = [&](double f) { return std::log10(f / 10) / decades * width_mm; };
  const std::vector<double> x = {at(68.8), at(79.2), at(400)}, length = {22, 22, 22};
  std::vector<int> rows = label_rows(x, length, 2);
  EXPECT_NE(rows[0], rows[1]);
  EXPECT_EQ(rows[2], 0);

  // As the figure places them: 900 points wide (317.5 mm), the axis 83 %
  // of it, labels at 0.54 of PLplot's default size (4.38 mm, as plgchr
  // gives it on the cairo devices).
  const std::vector<tone_label> placed = place_tone_labels(
      {68.8, 79.2, 120, 1990}, {"68.8 Hz, 9.807 m/s²", "79.2 Hz, 14.71 m/s²", "120 Hz, 4.903 m/s²", "1990 Hz, 1 G"}, 10,
      2000, 0.83 * 317.5, 4.38);
  EXPECT_NE(placed[0].row, placed[1].row);
  for (const tone_label& l : placed) {
    EXPECT_TRUE(l.shown);
    EXPECT_GE(l.x_mm, 0);
    EXPECT_LE(l.x_mm + l.length_mm, 0.83 * 317.5);  // the last one turned to the left of its line
  }
  EXPECT_LT(placed[3].x_mm, 0.83 * 317.5 - placed[3].length_mm);

  std::mt19937_64 gen(21);
  std::uniform_real_distribution<double> pos(0, 200), len(5, 40);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> xs(12), ls(12);
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = pos(gen), ls[i] = len(gen);
    const std::vector<int> r = label_rows(xs, ls, 1.5);
    for (size_t i = 0; i < xs.size(); ++i)
      for (size_t k = i + 1; k < xs.size(); ++k)
        if (r[i] == r[k]) {
          EXPECT_TRUE(xs[i] + ls[i] + 1.5 <= xs[k] || xs[k] + ls[k] + 1.5 <= xs[i]) << trial;
        }
    // Each label lies as low as it can: a row below holds one it would touch.
    for (size_t i = 0; i < xs.size(); ++i)
      for (int below = 0; below < r[i]; ++below) {
        bool blocked = false;
        for (size_t k = 0; k < xs.size(); ++k)
          blocked |= k != i && r[k] == below && xs[k] <= xs[i] && xs[i] < xs[k] + ls[k] + 1.5;
        EXPECT_TRUE(blocked) << trial;
      }
  }
}

// The title names the checks that gave the verdict; the PSD axis follows
// --units.
TEST(VerifyFigure, TitleNamesTheFailingChecksAndTheUnitFollowsUnits) {
  report_names names;
  names.accel = "drive.csv";
  names.psd = "psd.txt";
  names.sine = "sine.txt";
  verification v;
  auto verdict = [](const char* key, const char* title, outcome o) {
    check_verdict c;
    c.key = key;
    c.title = title;
    c.active = true;
    c.result = o;
    return c;
  };
  v.verdicts = {verdict("tones", "tones (whole record and blocks)", outcome::pass),
                verdict("psd_lines", "PSD lines (tolerance band, abort limits)", outcome::pass)};
  EXPECT_EQ(figure_title(names, v), "drive.csv against psd.txt and sine.txt: PASS");
  v.verdicts[0].result = outcome::fail;
  v.verdicts[1].result = outcome::fail;
  v.verdicts.push_back(verdict("rms", "overall rms", outcome::uncertain));
  EXPECT_EQ(figure_title(names, v), "drive.csv against psd.txt and sine.txt: FAIL (tones, PSD lines)");
  v.verdicts[0].result = v.verdicts[1].result = outcome::pass;
  names.profile = "gevs.toml";
  EXPECT_EQ(figure_title(names, v), "drive.csv against gevs.toml: UNCERTAIN (overall rms)");

  EXPECT_EQ(psd_unit_label(unit_system::kestrune), "G#u2#d/Hz");
  EXPECT_EQ(psd_unit_label(unit_system::si), "(m/s#u2#d)#u2#d/Hz");
}

}  // namespace
