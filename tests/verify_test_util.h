// Helpers for the kestrune-verify tests: a scratch folder and small files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kverify-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  // The path of name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

  // Writes text to name inside the folder and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::string p = *this / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a run of one of the programs gave.
struct tool_result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Checks a JSON report of kestrune-verify against its schema
// (docs/verify-report.schema.json, by tests/check_report_schema.py with
// python3-jsonschema) and records a test failure with the errors when it is
// not valid. Returns false when python3-jsonschema is missing (nothing is
// checked then; VerifyReportSchema.MainCases reports the skip).
inline bool check_report_schema(const std::string& report) {
#ifdef KESTRUNE_SOURCE_DIR
  const std::string log = report + ".schema-errors";
  const std::string cmd = "/usr/bin/python3 '" KESTRUNE_SOURCE_DIR "/tests/check_report_schema.py' '" KESTRUNE_SOURCE_DIR
                          "/docs/verify-report.schema.json' '" + report + "' 2>'" + log + "'";
  const int rc = std::system(cmd.c_str());
  const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  const std::string errors = read_file(log);
  std::filesystem::remove(log);
  if (status == 77) return false;
  EXPECT_EQ(status, 0) << "the report " << report << " does not follow its schema:\n" << errors;
  return true;
#else
  (void)report;
  return false;
#endif
}

// The file that args (shell words, a name maybe in single quotes) give
// after option, or "".
inline std::string option_value(const std::string& args, const std::string& option) {
  std::istringstream words(args);
  for (std::string w; words >> w;)
    if (w == option && words >> w) {
      if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') w = w.substr(1, w.size() - 2);
      return w;
    }
  return "";
}

// Runs exe with args (shell words) in dir, standard input from /dev/null,
// standard output and error into files (not a terminal), which are removed
// again. A JSON report that kestrune-verify writes (--json, status 0 or 1)
// is checked against its schema: every report the suite writes is.
inline tool_result run_tool_in(const scratch_dir& dir, const std::string& exe, const std::string& args) {
  std::string cmd = "cd '" + dir.path() + "' && '" + exe + "' " + args + " >tool.out 2>tool.err </dev/null";
  int rc = std::system(cmd.c_str());
  tool_result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(dir / "tool.out");
  r.err = read_file(dir / "tool.err");
  std::filesystem::remove(dir / "tool.out");
  std::filesystem::remove(dir / "tool.err");
  const std::string json = option_value(args, "--json");
  const bool verify = exe.size() >= 15 && exe.compare(exe.size() - 15, 15, "kestrune-verify") == 0;
  if (verify && (r.status == 0 || r.status == 1) && !json.empty()) {
    const std::string path = json[0] == '/' ? json : dir / json;
    if (std::filesystem::exists(path)) check_report_schema(path);
  }
  return r;
}
