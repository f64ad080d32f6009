// Staged output files and the comparison of names that the tools use to
// refuse an output that would overwrite an input.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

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

// Without replace, a file that appears under the name while the output is
// written (another run) wins: the commit fails, that file stays as it is
// and the temporary file goes.
TEST(StagedFile, NoReplaceLeavesAFileThatAppearedMeanwhile) {
  scratch_dir d;
  staged_file f;
  ASSERT_TRUE(f.open(d.file("out.txt"), false)) << f.error();
  std::fputs("ours\n", f.stream());
  d.write("out.txt", "theirs\n");
  EXPECT_FALSE(f.commit());
  EXPECT_NE(f.error().find("appeared while this run was writing"), std::string::npos) << f.error();
  EXPECT_EQ(d.read("out.txt"), "theirs\n");
  EXPECT_EQ(entries(d), 1);
  // With nothing there it commits as ever.
  ASSERT_TRUE(f.open(d.file("new.txt"), false));
  std::fputs("ours\n", f.stream());
  ASSERT_TRUE(f.commit()) << f.error();
  EXPECT_EQ(d.read("new.txt"), "ours\n");
}

// A replaced file keeps its permissions; a new one has 0666 less the umask.
TEST(StagedFile, ReplacedFileKeepsItsMode) {
  scratch_dir d;
  d.write("private.txt", "old\n");
  ASSERT_EQ(::chmod(d.file("private.txt").c_str(), 0600), 0);
  const mode_t mask = ::umask(022);
  for (const char* name : {"private.txt", "fresh.txt"}) {
    staged_file f;
    ASSERT_TRUE(f.open(d.file(name)));
    std::fputs("new\n", f.stream());
    ASSERT_TRUE(f.commit()) << f.error();
  }
  ::umask(mask);
  struct stat sb;
  ASSERT_EQ(::stat(d.file("private.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(d.file("fresh.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0644u);
}

// Every name the file system takes works, up to its longest: the
// temporary name is cut to fit.
TEST(StagedFile, NamesUpToTheLongestWork) {
  scratch_dir d;
  long most = ::pathconf(d.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(most, 12);
  for (long length : {most - 12, most - 11, most - 1, most}) {
    std::string name(size_t(length), 'n');
    staged_file f;
    ASSERT_TRUE(f.open(d.file(name))) << length << ": " << f.error();
    std::fputs("x", f.stream());
    ASSERT_TRUE(f.commit()) << length << ": " << f.error();
    EXPECT_EQ(d.read(name), "x");
  }
  EXPECT_EQ(entries(d), 4);
}

// Leftovers: temporary files of the name's pattern that nobody holds. The
// one a staged_file is writing now is not one; one whose writer was killed
// is, with its size; files of other names are not.
TEST(StagedFile, LeftoverTemporariesAreTheUnheldOnesOfThatName) {
  scratch_dir d;
  d.write(".out.npy.tmp-AbC123", std::string(1000, 'x'));
  d.write(".out.npy.tmp-toolong7", "x");
  d.write(".other.npy.tmp-AbC123", "x");
  staged_file f;
  ASSERT_TRUE(f.open(d.file("out.npy")));
  std::vector<leftover_file> found = leftover_temporaries(d.file("out.npy"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, d.file(".out.npy.tmp-AbC123"));
  EXPECT_EQ(found[0].size, 1000u);
  // A long name's leftovers, under its cut temporary name.
  long most = ::pathconf(d.path().c_str(), _PC_NAME_MAX);
  std::string long_name(size_t(most), 'n');
  {
    staged_file g;
    ASSERT_TRUE(g.open(d.file(long_name)));
    // What a killed run leaves: a temporary file of that pattern, no lock.
    std::string left = g.temp_name();
    left.back() = left.back() == 'Q' ? 'R' : 'Q';
    int fd = ::open(left.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << left;
    ::close(fd);
  }
  EXPECT_EQ(leftover_temporaries(d.file(long_name)).size(), 1u);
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
