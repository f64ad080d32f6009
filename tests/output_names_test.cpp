// The output-name rules of the dialogue: names refused before anything is
// opened, and names too long to keep.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/test_util.h"

namespace {

struct name_case {
  const char* name;
  std::vector<std::string> outputs;  // the three output names
  std::string message;               // the end of the console output; "" when the run passes
};

TEST(OutputNames, RefusedBeforeTheyAreOpened) {
  const std::string over = "\n Error:  the output file %s would overwrite another file of this run \n";
  auto overwrite = [&](const std::string& n) {
    std::string m = over;
    m.replace(m.find("%s"), 2, n);
    return m;
  };
  const std::string long_name(260, 'x');
  const name_case cases[] = {
      {"the PSD file", {"psd.txt", "v.txt", "d.txt"}, overwrite("psd.txt")},
      {"the sine file by another spelling", {"a.txt", "./sub/../sine.txt", "d.txt"}, overwrite("./sub/../sine.txt")},
      {"an output opened before", {"a.txt", "v.txt", "a.txt"}, overwrite("a.txt")},
      {"gauss.out", {"a.txt", "gauss.out", "d.txt"}, overwrite("gauss.out")},
      {"a hard link to the PSD file", {"link.txt", "v.txt", "d.txt"}, overwrite("link.txt")},
      {"a name of 260 characters", {"a.txt", long_name, "d.txt"},
       "\n Error:  file names may not exceed 259 characters \n"},
      {"a folder that does not exist", {"a.txt", "v.txt", "nowhere/d.txt"},
       " Failed to open file: nowhere/d.txt \n"},
      {"devices are allowed, also twice", {"/dev/null", "/dev/null", "d.txt"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir d;
    d.write("psd.txt", "20 0.01\n200 0.01\n");
    d.write("sine.txt", "");
    ::mkdir(d.file("sub").c_str(), 0755);
    ASSERT_EQ(::link(d.file("psd.txt").c_str(), d.file("link.txt").c_str()), 0);
    run_result r = run_kestrune(d.path(), answers({"psd.txt", "sine.txt", c.outputs[0], c.outputs[1],
                                                   c.outputs[2], "0.1", "1000"}));
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), c.message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message);
    // The specification is intact, and outputs opened before stay, empty.
    EXPECT_EQ(d.read("psd.txt"), "20 0.01\n200 0.01\n");
    if (c.outputs[0] == "a.txt") {
      EXPECT_TRUE(d.exists("a.txt"));
      EXPECT_EQ(d.read("a.txt"), "");
    }
  }
}

TEST(OutputNames, InputNameOfMoreThan259Characters) {
  scratch_dir d;
  run_result r = run_kestrune(d.path(), answers({std::string(300, 'p')}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("\n Enter the name of the PSD input file. \n"
                              "\n Error:  file names may not exceed 259 characters \n"));
}

}  // namespace
