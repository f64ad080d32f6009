// Staged output files and the comparison of names that the tools use to
// refuse an output that would overwrite an input.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/output_file.h"
#include "test_util.h"

namespace {

// Names in the folder other than the ones expected: leftover temporary files.
int entries(const scratch_dir& d) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(d.path())) (void)e, ++n;
  return n;
}

TEST(StagedFile, AppearsUnderItsNameOnlyWhenCommitted) {
  scratch_dir d;
  d.write("out.txt", "old\n");
  {
    staged_file f;
    ASSERT_TRUE(f.open(d.file("out.txt"))) << f.error();
    std::fputs("new\n", f.stream());
    std::fflush(f.stream());
    EXPECT_EQ(d.read("out.txt"), "old\n");  // nothing seen before the commit
    EXPECT_EQ(entries(d), 2);
    ASSERT_TRUE(f.commit()) << f.error();
  }
  EXPECT_EQ(d.read("out.txt"), "new\n");
  EXPECT_EQ(entries(d), 1);
  {
    staged_file f;  // abandoned: the old file stays, the temporary one goes
    ASSERT_TRUE(f.open(d.file("out.txt")));
    std::fputs("half", f.stream());
  }
  EXPECT_EQ(d.read("out.txt"), "new\n");
  EXPECT_EQ(entries(d), 1);
}

TEST(StagedFile, WriteErrorsFailTheCommitAndLeaveNothing) {
  staged_file f;
  ASSERT_TRUE(f.open("/dev/full"));  // a device is written in place
  std::fputs("x", f.stream());
  EXPECT_FALSE(f.commit());
  EXPECT_NE(f.error(), "");
  struct stat sb;
  ASSERT_EQ(::stat("/dev/full", &sb), 0);
  EXPECT_TRUE(S_ISCHR(sb.st_mode));  // not replaced by a regular file

  scratch_dir d;
  EXPECT_FALSE(f.open(d.path()));  // a folder
  EXPECT_FALSE(f.open(d.file("no/such/folder/out.txt")));
  EXPECT_EQ(entries(d), 0);
}

TEST(StagedFile, ALinkIsFollowedAndKept) {
  scratch_dir d;
  d.write("target.txt", "old\n");
  ASSERT_EQ(::symlink("target.txt", d.file("link.txt").c_str()), 0);
  staged_file f;
  ASSERT_TRUE(f.open(d.file("link.txt")));
  std::fputs("new\n", f.stream());
  ASSERT_TRUE(f.commit()) << f.error();
  EXPECT_EQ(d.read("target.txt"), "new\n");
  EXPECT_TRUE(std::filesystem::is_symlink(d.file("link.txt")));
}

TEST(LocateFile, OneFileByAnySpellingLinkOrDanglingLink) {
  scratch_dir d;
  d.write("a.txt", "a");
  ASSERT_EQ(::symlink("a.txt", d.file("to_a").c_str()), 0);
  ASSERT_EQ(::symlink("later.txt", d.file("to_later").c_str()), 0);
  ASSERT_EQ(::link(d.file("a.txt").c_str(), d.file("hard_a").c_str()), 0);
  file_place a = locate_file(d.file("a.txt"));
  EXPECT_TRUE(a.exists && a.regular);
  EXPECT_TRUE(same_place(a, locate_file(d.path() + "/./a.txt")));
  EXPECT_TRUE(same_place(a, locate_file(d.file("to_a"))));
  EXPECT_TRUE(same_place(a, locate_file(d.file("hard_a"))));
  EXPECT_FALSE(same_place(a, locate_file(d.file("later.txt"))));
  // A dangling link leads to where its target would be created.
  EXPECT_TRUE(same_place(locate_file(d.file("to_later")), locate_file(d.file("later.txt"))));
  EXPECT_FALSE(locate_file(d.file("to_later")).exists);
}

}  // namespace
