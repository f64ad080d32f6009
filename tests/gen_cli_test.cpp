// kestrune-gen as a program: refusals before anything is written, write
// errors, the four formats read back, seeds, ramp, units, the summary,
// interruption, and memory over a long history.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <matio.h>
#include <sstream>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/spec_loader.h"
#include "gen/writers.h"
#include "tests/gen_test_util.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// True when /usr/bin/python3 has NumPy and SciPy, for the read-back checks.
bool python_ready() {
  static const bool ready = std::system("/usr/bin/python3 -c 'import numpy, scipy.io' >/dev/null 2>&1") == 0;
  return ready;
}

// A folder with the example's files, an existing output, a folder and a
// link to the existing output.
struct gen_folder {
  scratch_dir dir;
  gen_folder() {
    dir.write("psd.txt", example_psd());
    dir.write("sine.txt", example_sine());
    dir.write("existing.npy", "old contents\n");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink("existing.npy", dir / "link.npy");
  }
};

const char* const spec_args = "psd.txt sine.txt ";

struct refusal {
  std::string args, message;
};

TEST(GenRefusals, StatusTwoMessageAndNothingChangedOnDisk) {
  const refusal cases[] = {
      // Missing, malformed or out-of-range options.
      {"psd.txt sine.txt --rate 20000 -o a.npy", "--duration is required"},
      {"psd.txt sine.txt --duration 1 -o a.npy", "--rate is required"},
      {"psd.txt sine.txt --duration 0 --rate 20000 -o a.npy", "must be above 0"},
      {"psd.txt sine.txt --duration -1 --rate 20000 -o a.npy", "must be above 0"},
      {"psd.txt sine.txt --duration nan --rate 20000 -o a.npy", "not a finite number"},
      {"psd.txt sine.txt --duration 1e999 --rate 20000 -o a.npy", "--duration: out of range: 1e999"},
      {"psd.txt sine.txt --duration 20 --rate 1e-320 -o a.npy", "--rate: out of range: 1e-320"},
      {"psd.txt sine.txt --duration 1 --rate 20000 --seed -1 -o a.npy", "--seed"},
      {"psd.txt sine.txt --duration 1 --rate 20000 --seed x -o a.npy", "--seed"},
      {"psd.txt sine.txt --duration 1 --rate 20000 --bogus -o a.npy", "--bogus"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --quantities accel,speed", "unknown quantity \"speed\""},
      {"psd.txt sine.txt --duration 1 --rate 20000 --quantities vel", "--quantities needs --output"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --format flac", "\"flac\" is not text, csv, npy, mat, wav or uff"},
      {"psd.txt sine.txt --duration 1 --rate 20000.5 -o a.wav", "a whole number of samples per second"},
      {"psd.txt sine.txt --duration 1e-9 --rate 3e9 -o a.wav", "up to 2147483647 (libsndfile's limit), not 3000000000"},
      // A 32-bit float WAV would hold inf where the velocity reaches 2.5e39.
      {"psd.txt slow.txt --duration 1 --rate 20000 -o a.wav --quantities accel,vel --wav-mixed", "beyond a 32-bit float"},
      // WAV for a drive: one quantity a file unless asked, integers only
      // with a full scale, each scale for a quantity a WAV file holds.
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --quantities accel,vel", "a WAV file holds one quantity"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-bits 16", "16-bit WAV needs the acceleration (G)'s full scale"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-bits 20", "--wav-bits"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-scale 10g/V", "a scale per volt needs --wav-volts"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-scale 50furlong", "the unit \"furlong\" is none of"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-scale 0g", "a number above 0 and a unit"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-scale 50g,20m/s^2", "that quantity's scale is given twice"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-scale 2in/s", "velocity (inch/sec)'s full scale, but no WAV output holds it"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --velocity v.wav --wav-scale 2in/s", "gives no full scale for the acceleration (G)"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-scale 50g --wav-volts 10", "--wav-volts is for a --wav-scale given per volt"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.wav --wav-clip", "--wav-clip needs --wav-scale"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --wav-bits 16", "the --wav- options are for .wav outputs"},
      // MAT and UFF: options only with their files, sizes they can hold.
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --mat-version 5", "--mat-version is for .mat outputs"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.mat --mat-version 6", "\"6\" is neither 5 nor 7.3"},
      {"psd.txt sine.txt --duration 20000 --rate 20000 -o a.mat --mat-version 5", "over MAT 5's 2 GiB (at most 268435448 samples)"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --uff-ascii", "--uff-ascii is for .uff outputs"},
      {"psd.txt sine.txt --duration 1e6 --rate 20000 -o a.uff", "UFF 58 counts at most 9999999999 values a record"},
      // Axes.
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --axes 4", "--axes"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --axis-files", "--axis-files is for several axes"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o - --format npy --axes 3 --axis-files", "standard output cannot be split"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --units furlong", "neither g nor si"},
      // The amplitude law: a clip of at least 2.5 sigma, a kurtosis of 3 to
      // 10, not both.
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --clip 2.4", "--clip: must be at least 2.5: 2.4"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --clip inf", "--clip: not a finite number"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --kurtosis 2.5", "--kurtosis: must be from 3 to 10: 2.5"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --kurtosis 12", "--kurtosis: must be from 3 to 10: 12"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --clip 3 --kurtosis 5",
       "--clip with --kurtosis: clip and kurtosis together are not supported"},
      {"psd.txt sine.txt --duration 1 --rate 20000", "nothing to write"},
      // The rate rule, the sample count, the ramp and the frame.
      {"psd.txt sine.txt --duration 1 --rate 3999.9 -o a.npy", "below twice the top of the band (2000 Hz)"},
      {"psd.txt high.txt --duration 1 --rate 5999 -o a.npy", "below four times the highest tone (1500 Hz)"},
      {"psd.txt sine.txt --duration 0.00004 --rate 20000 -o a.npy", "gives no sample"},
      {"psd.txt sine.txt --duration 1 --rate 20000 --ramp 0.6 -o a.npy", "more than half the history"},
      // Products past 2^64 samples: no wrap-around to "no sample" or to no ramp.
      {"psd.txt sine.txt --duration 1e20 --rate 20000 -o a.npy", "more than 2^52 samples"},
      {"psd.txt sine.txt --duration 1 --rate 1e300 -o a.npy", "more than 2^52 samples"},
      {"psd.txt sine.txt --duration 1 --rate 20000 --ramp 1e20 -o a.npy", "more than half the history"},
      {"psd.txt sine.txt --duration 1 --rate 20000 --resolution 1e-6 -o a.npy", "longer than 2^24 samples"},
      // The specification files.
      {"missing.txt sine.txt --duration 1 --rate 20000 -o a.npy", "PSD file missing.txt: cannot open it"},
      {"descending.txt sine.txt --duration 1 --rate 20000 -o a.npy", "PSD file descending.txt, line 2: the frequency 10 Hz is below"},
      {"psd.txt sub --duration 1 --rate 20000 -o a.npy", "sine file sub: it is a folder"},
      // The outputs.
      {"psd.txt sine.txt --duration 1 --rate 20000 -o psd.txt --force", "is an input file"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.csv --displacement sine.txt --force", "is an input file"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.txt --velocity ./a.txt", "named twice"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o existing.npy --velocity link.npy --force", "named twice"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o existing.npy", "existing.npy exists; add --force"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --velocity link.npy", "link.npy exists; add --force"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o sub --force", "is a folder"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o nowhere/a.txt", "its folder does not exist"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.txt --quantities accel,vel", "holds one quantity"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o a.npy --quantities accel,vel --format text", "holds one quantity"},
      // What cannot be a drive: no power, one file as both, a tone far below
      // the band (a tenth of its lowest breakpoint is the limit: 2 Hz here).
      {"flat.txt sine.txt --duration 1 --rate 20000 -o a.npy", "the PSD has no power (its band, 20 to 20 Hz, has no width)"},
      {"psd.txt psd.txt --duration 1 --rate 20000 -o a.npy", "sine file psd.txt: it is the PSD file psd.txt as well"},
      {"psd.txt crawl.txt --duration 1 --rate 20000 -o a.npy", "below a tenth of the band's lowest breakpoint (20 Hz)"},
      {"psd.txt tiny.txt --duration 1 --rate 20000 -o a.npy", "below a tenth of the band's lowest breakpoint"},
      {"psd.txt edge.txt --duration 1 --rate 20000 -o a.npy", "the tone at 1.99"},
      // A band that no line of a 64-sample frame reaches (lines every 312.5 Hz
      // at 20 kHz: 10-100 Hz lies in the empty DC bin).
      {"low_band.txt none.txt --duration 1 --rate 20000 --resolution 1e300 -o a.npy", "no line of the frame holds any"},
      // Numbers are decimal; an "=" with nothing after it is no value.
      {"psd.txt sine.txt --duration 0x10 --rate 20000 -o a.npy", "--duration: not a decimal number: 0x10"},
      {"psd.txt sine.txt --duration 1 --rate 0x4e20 -o a.npy", "--rate: not a decimal number: 0x4e20"},
      {"psd.txt sine.txt --duration 1 --rate 20000 --ramp 0x1p-2 -o a.npy", "--ramp: not a decimal number"},
      {"psd.txt sine.txt --duration infinity --rate 20000 -o a.npy", "not a finite number"},
      {"psd.txt sine.txt --duration 1 --rate 20000 --seed= -o a.npy", "--seed=: no value after the \"=\""},
      // Control characters in a name are shown escaped, not sent raw.
      {"psd.txt sine.txt --duration 1 --rate 20000 -o \"$(printf 'a\\033[2Jb/c.npy')\"",
       "output a\\x1b[2Jb/c.npy: its folder does not exist"},
      {"\"$(printf 'p\\nsd.txt')\" sine.txt --duration 1 --rate 20000 -o a.npy", "p\\x0asd.txt"},
      // C1 controls too: U+009B (CSI) in UTF-8, and the lone byte 0x9b that
      // 8-bit terminals take as CSI; other UTF-8 letters stay as they are.
      {"psd.txt sine.txt --duration 1 --rate 20000 -o \"$(printf 'a\\302\\2332Jb/c.npy')\"",
       "output a\\xc2\\x9b2Jb/c.npy: its folder does not exist"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o \"$(printf 'a\\2332Jb/c.npy')\"",
       "output a\\x9b2Jb/c.npy: its folder does not exist"},
      {"psd.txt sine.txt --duration 1 --rate 20000 -o \"$(printf '\\303\\251t\\303\\251/c.npy')\"",
       "output \u00e9t\u00e9/c.npy: its folder does not exist"},
      // HDF5 seeks in its file and reads it back: a MAT file cannot go to a
      // device or a pipe (to /dev/null it crashed at exit after a success).
      {"psd.txt sine.txt --duration 1 --rate 20000 -o /dev/null --format mat", "/dev/null: a MAT file must be a regular file"},
  };
  gen_folder f;
  f.dir.write("high.txt", "1500 1.0\n");
  f.dir.write("slow.txt", "2.5 1e38\n");
  f.dir.write("flat.txt", "20 0.01\n20 0.01\n");
  f.dir.write("crawl.txt", "0.001 1\n");
  f.dir.write("tiny.txt", "1.2e-38 1\n");
  f.dir.write("edge.txt", "1.99 1\n");
  f.dir.write("low_band.txt", "10 0.01\n100 0.01\n");
  f.dir.write("none.txt", "");
  f.dir.write("descending.txt", "20 0.01\n10 0.02\n");
  const std::vector<std::string> before = folder_snapshot(f.dir.path());
  for (const refusal& c : cases) {
    gen_result r = run_gen(f.dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << c.args << "\nexpected: " << c.message << "\ngot: " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err.find('\033'), std::string::npos) << c.args << ": a raw control character in the message";
    EXPECT_EQ(r.err.find('\x9b'), std::string::npos) << c.args << ": a raw C1 control in the message";
    EXPECT_EQ(folder_snapshot(f.dir.path()), before) << c.args;
  }
}

// A name that is a loop of symbolic links leads nowhere: refused, and the
// link stays (it was replaced by the history, without --force).
TEST(GenRefusals, LinkLoopIsNotReplaced) {
  gen_folder f;
  std::filesystem::create_symlink("loop", f.dir / "loop");
  gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 0.01 --rate 20000 -o loop");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(has(r.err, "output loop: too many levels of symbolic links")) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir / "loop"));
}

// libsndfile cannot write a WAV file into a pipe (its header is completed
// at the end): refused before anything is written, as a MAT file on a device.
TEST(GenRefusals, WavIntoAPipe) {
  if (!wav_supported()) GTEST_SKIP() << "built without libsndfile (Debian: libsndfile1-dev)";
  gen_folder f;
  ASSERT_EQ(::mkfifo((f.dir / "fifo").c_str(), 0600), 0) << std::strerror(errno);
  // A reader, so that opening the pipe for writing does not wait.
  int reader = ::open((f.dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 0.01 --rate 20000 -o fifo --format wav");
  char buf[16];
  EXPECT_EQ(::read(reader, buf, sizeof buf), 0) << "something was written into the pipe";
  ::close(reader);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(has(r.err, "output fifo: a WAV file cannot be written into a pipe")) << r.err;
}

TEST(GenRefusals, RateRuleBoundariesAreAllowed) {
  gen_folder f;
  f.dir.write("high.txt", "1000 1.0\n");
  // Exactly twice the top of the band, and exactly four times the highest tone.
  EXPECT_EQ(run_gen(f.dir, "psd.txt sine.txt --duration 0.1 --rate 4000 -o a.npy --quiet").status, 0);
  EXPECT_EQ(run_gen(f.dir, "psd.txt high.txt --duration 0.1 --rate 4000 -o b.npy --quiet").status, 0);
  // 0.29 s at 100 samples/s is 29 samples, not 28.
  f.dir.write("low.txt", "1 0.01\n40 0.01\n");
  f.dir.write("none.txt", "");
  ASSERT_EQ(run_gen(f.dir, "low.txt none.txt --duration 0.29 --rate 100 -o c.npy --quiet").status, 0);
  EXPECT_EQ(read_npy(f.dir / "c.npy").rows(), 29u);
}

// Write errors: status 1, the message, and no file under the final name.
TEST(GenWriteErrors, DevFullInEveryFormat) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  gen_folder f;
  // A MAT file on a device is refused before anything is written (see the
  // refusals); its write errors are the full disk's below.
  for (std::string format : {"text", "csv", "npy", "wav", "uff"}) {
    if (format == "wav" && !wav_supported()) continue;
    gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 2 --rate 20000 -o /dev/full --format " + format);
    EXPECT_EQ(r.status, 1) << format << "\n" << r.err;
    EXPECT_TRUE(has(r.err, "cannot write /dev/full") || has(r.err, "cannot create /dev/full")) << format << r.err;
    EXPECT_EQ(r.out, "") << format << ": a failed run prints no summary";
  }
}

// Every output is complete before any takes its final name: when the last
// one fails at its end (a short history, all in its buffer until then),
// the first keeps the file that was there.
TEST(GenWriteErrors, AnOutputFailingAtItsEndLeavesTheOthersAsTheyWere) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  gen_folder f;
  const std::vector<std::string> before = folder_snapshot(f.dir.path());
  gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 0.05 --rate 20000 --force -o existing.npy "
                                                         "--velocity /dev/full");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "cannot write /dev/full")) << r.err;
  EXPECT_EQ(folder_snapshot(f.dir.path()), before);
}

TEST(GenWriteErrors, FullDiskKeepsTheOldFileAndLeavesNoTemporaryFile) {
  scratch_dir d;
  std::string mnt = d / "small";
  std::filesystem::create_directory(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (" << std::strerror(errno)
                 << "); that needs root with CAP_SYS_ADMIN";
  struct unmount {
    std::string at;
    ~unmount() { ::umount(at.c_str()); }
  } guard{mnt};
  d.write("psd.txt", example_psd());
  d.write("sine.txt", example_sine());
  // 5 s at 20 kHz is 100000 samples: well over 1 MiB in every format.
  for (std::string name : {"h.txt", "h.csv", "h.npy", "h.mat", "h.wav", "h.uff"}) {
    if (name == "h.wav" && !wav_supported()) continue;
    d.write("small/" + name, "the file that was there\n");
    const std::vector<std::string> before = folder_snapshot(mnt);
    std::string q = name == "h.txt" ? "accel" : name == "h.wav" ? "accel,vel,disp --wav-mixed" : "accel,vel,disp";
    gen_result r = run_gen(d, std::string(spec_args) + "--duration 5 --rate 20000 --force -o small/" + name +
                                  " --quantities " + q);
    EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
    EXPECT_TRUE(has(r.err, "cannot write small/" + name)) << r.err;
    EXPECT_EQ(folder_snapshot(mnt), before) << name << ": the old file changed or a temporary file stayed";
    std::filesystem::remove(mnt + "/" + name);
  }
}

// A MAT file, 7.3 and 5, on a disk that fills at any point of the run: HDF5 writes
// some of its data only when it evicts a chunk or closes the file, and
// matio does not look at those writes' results. Each run, for a sweep of
// lengths that runs out of room early, late, at the close and not at all,
// either succeeds with every sample in the file or fails with status 1,
// the old file as it was and no temporary file. The disk is a 1 MiB tmpfs
// when this runs as root, else a 1 MiB file size limit (ulimit -f, its
// SIGXFSZ ignored so that the writes fail with EFBIG as on a full disk).
TEST(GenWriteErrors, MatOnAFillingDiskIsWholeOrFailsKeepingTheOldFile) {
  scratch_dir d;
  std::string mnt = d / "small";
  std::filesystem::create_directory(mnt);
  bool tmpfs = ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") == 0;
  struct unmount {
    std::string at;
    bool on;
    ~unmount() {
      if (on) ::umount(at.c_str());
    }
  } guard{mnt, tmpfs};
  d.write("psd.txt", example_psd());
  d.write("sine.txt", example_sine());
  ASSERT_EQ(run_gen(d, std::string(spec_args) + "--duration 30 --rate 20000 -o full.npy --quiet").status, 0);
  const std::vector<double> full = read_npy(d / "full.npy").column("accel");
  for (const char* version : {"7.3", "5"}) {
  int failed = 0, whole = 0;
  for (double seconds : {2.5, 3.0, 3.05, 3.1, 3.3, 4.0, 5.0, 10.0, 30.0}) {
    SCOPED_TRACE("MAT " + std::string(version) + ", --duration " + std::to_string(seconds) +
                 (tmpfs ? " on a 1 MiB tmpfs" : " under ulimit -f 1024"));
    d.write("small/h.mat", "the file that was there\n");
    const std::vector<std::string> before = folder_snapshot(mnt);
    std::string cmd = "cd '" + d.path() + "' && " + (tmpfs ? "" : "trap '' XFSZ; ulimit -f 1024; ") + "exec '" +
                      GEN_EXE + "' " + spec_args + "--rate 20000 --force -o small/h.mat --quiet --mat-version " + version + " --duration " +
                      std::to_string(seconds) + " >tool.out 2>tool.err </dev/null";
    int rc = std::system(cmd.c_str());
    int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::string err = read_file(d / "tool.err");
    if (status == 0) {
      ++whole;
      mat_t* m = Mat_Open((mnt + "/h.mat").c_str(), MAT_ACC_RDONLY);
      ASSERT_NE(m, nullptr);
      matvar_t* v = Mat_VarRead(m, "accel");
      ASSERT_NE(v, nullptr);
      const size_t n = size_t(std::llround(seconds * 20000));
      ASSERT_EQ(v->dims[0], n);
      EXPECT_TRUE(std::equal(full.begin(), full.begin() + long(n), static_cast<const double*>(v->data)));
      Mat_VarFree(v);
      Mat_Close(m);
    } else {
      ++failed;
      EXPECT_EQ(status, 1) << err;
      EXPECT_TRUE(has(err, "cannot write small/h.mat")) << err;
      EXPECT_EQ(folder_snapshot(mnt), before) << "the old file changed or a temporary file stayed";
    }
    std::filesystem::remove(mnt + "/h.mat");
  }
  // The sweep crosses the disk's end: some runs fit, the longer ones fail.
  EXPECT_GT(whole, 0);
  EXPECT_GT(failed, 0);
  }
}

// Starts kestrune-gen in dir with the arguments (standard output and
// error to files named by tag); returns its process id.
pid_t start_gen(const scratch_dir& dir, const std::vector<std::string>& args, const std::string& tag) {
  std::fflush(nullptr);  // nothing buffered here is written twice by the child
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    if (!std::freopen((tag + ".out").c_str(), "w", stdout) || !std::freopen((tag + ".err").c_str(), "w", stderr))
      ::_exit(127);
    std::vector<char*> argv{const_cast<char*>("kestrune-gen")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(GEN_EXE, argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_temporary(const scratch_dir& dir, const std::string& stem) {
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(stem, 0) == 0) return true;
  return false;
}

// Without --force, a name that another run (or anyone) fills while this
// run writes is left as it is: the run fails with status 1 and removes its
// temporary file. Deterministic: the name is written once the run's
// temporary file is there, long before its end.
TEST(GenOutputs, AFileThatAppearsMeanwhileIsNotReplaced) {
  gen_folder f;
  pid_t pid = start_gen(f.dir, {"psd.txt", "sine.txt", "--duration", "60", "--rate", "20000", "-o", "new.npy"}, "run");
  ASSERT_GT(pid, 0);
  bool started = false;
  for (int i = 0; i < 400 && !started; ++i) {
    ::usleep(5000);
    started = has_temporary(f.dir, ".new.npy.tmp-");
  }
  f.dir.write("new.npy", "theirs\n");
  EXPECT_EQ(wait_status(pid), 1);
  ASSERT_TRUE(started) << "no temporary file appeared";
  std::string err = read_file(f.dir / "run.err");
  EXPECT_TRUE(has(err, "cannot write new.npy: a file of that name appeared while this run was writing")) << err;
  EXPECT_EQ(read_file(f.dir / "new.npy"), "theirs\n");
  EXPECT_FALSE(has_temporary(f.dir, ".new.npy.tmp-"));
}

// Two runs on one new name at once: never both status 0 with one file
// silently replacing the other. One wins; the other is refused (status 2,
// the file exists by the time it looks) or fails at its end (status 1).
// Repeated with the start order swapped.
TEST(GenOutputs, TwoRunsOnOneNewNameNeverBothSucceed) {
  for (int round = 0; round < 3; ++round) {
    gen_folder f;
    std::vector<std::string> args = {"psd.txt", "sine.txt", "--duration", "20", "--rate", "20000", "-o", "race.npy",
                                     "--quiet", "--seed"};
    pid_t a = start_gen(f.dir, [&] { auto x = args; x.push_back("1"); return x; }(), "a");
    pid_t b = start_gen(f.dir, [&] { auto x = args; x.push_back("2"); return x; }(), "b");
    int sa = wait_status(a), sb = wait_status(b);
    std::printf("statuses %d and %d\n", sa, sb);
    EXPECT_EQ(std::min(sa, sb), 0) << read_file(f.dir / "a.err") << read_file(f.dir / "b.err");
    EXPECT_TRUE(std::max(sa, sb) == 1 || std::max(sa, sb) == 2)
        << sa << " " << sb << "\n" << read_file(f.dir / "a.err") << read_file(f.dir / "b.err");
    EXPECT_EQ(read_npy(f.dir / "race.npy").rows(), 400000u);
    EXPECT_FALSE(has_temporary(f.dir, ".race.npy.tmp-"));
  }
}

// --force keeps the replaced file's permissions; names up to the file
// system's longest work (the temporary name is cut to fit); "-" is
// standard output, with the summary on standard error.
TEST(GenOutputs, ForceKeepsTheModeLongNamesWorkAndDashIsStandardOutput) {
  gen_folder f;
  ASSERT_EQ(::chmod((f.dir / "existing.npy").c_str(), 0600), 0);
  ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 0.01 --rate 20000 --force -o existing.npy").status, 0);
  struct stat sb;
  ASSERT_EQ(::stat((f.dir / "existing.npy").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  EXPECT_EQ(read_npy(f.dir / "existing.npy").rows(), 200u);

  long most = ::pathconf(f.dir.path().c_str(), _PC_NAME_MAX);
  for (long length : {most - 11, most - 1, most}) {
    std::string name = std::string(size_t(length) - 4, 'n') + ".npy";
    gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 0.01 --rate 20000 --quiet -o " + name);
    EXPECT_EQ(r.status, 0) << length << ": " << r.err;
    EXPECT_EQ(read_npy(f.dir / name).rows(), 200u) << length;
  }

  gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 0.001 --rate 20000 -o -");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "0.000000000000e+000 ")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20);
  EXPECT_TRUE(has(r.err, "written: /dev/stdout")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(f.dir / "-"));
}

// A temporary file that an ended run left beside an output is named in a
// warning, with its size, and left alone; one that a run is writing is not.
TEST(GenOutputs, LeftoverTemporariesAreNamed) {
  gen_folder f;
  f.dir.write(".out.npy.tmp-AbC123", std::string(5000, 'x'));
  gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 0.01 --rate 20000 --quiet -o out.npy");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "warning: out.npy: a temporary file of an earlier run that did not end is beside it: ")) << r.err;
  EXPECT_TRUE(has(r.err, "/.out.npy.tmp-AbC123 (5000 bytes)")) << r.err;
  EXPECT_TRUE(std::filesystem::exists(f.dir / ".out.npy.tmp-AbC123"));
  // Held open and locked by a run still writing: no warning.
  pid_t pid = start_gen(f.dir, {"psd.txt", "sine.txt", "--duration", "300", "--rate", "20000", "-o", "busy.npy"}, "busy");
  bool started = false;
  for (int i = 0; i < 400 && !started; ++i) {
    ::usleep(5000);
    started = has_temporary(f.dir, ".busy.npy.tmp-");
  }
  gen_result other = run_gen(f.dir, std::string(spec_args) + "--duration 0.01 --rate 20000 --quiet --force -o busy.npy");
  ::kill(pid, SIGTERM);
  wait_status(pid);
  ASSERT_TRUE(started);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_FALSE(has(other.err, "temporary file")) << other.err;
}

// An explicit --resolution coarser than the specification needs is taken,
// with a warning of what it costs; one fine enough gives none.
TEST(GenOutputs, CoarseResolutionIsTakenWithItsCost) {
  gen_folder f;
  gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 0.1 --rate 20000 --quiet --resolution 1e300 -o c.npy");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "warning: --resolution 1e+300 Hz gives lines every 312.5 Hz, coarser than the 0.625 Hz the "
                         "specification needs: line powers differ from the PSD at their frequencies up to ")) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("up to [0-9.]+ dB, [0-9.]+ % of its power falls in no line"))) << r.err;
  EXPECT_TRUE(has(r.err, "warning: --resolution 1e+300 Hz gives frames of 64 samples, under the 32768 of the "
                         "default")) << r.err;
  r = run_gen(f.dir, std::string(spec_args) + "--duration 0.1 --rate 20000 --quiet --resolution 0.6 -o d.npy");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Finer than the specification needs, but frames short enough that an
  // integral of the acceleration drifts (a band of 1000 to 4000 Hz: 1024
  // samples at 20 kHz).
  f.dir.write("high.txt", "1000 0.01\n4000 0.01\n");
  f.dir.write("none.txt", "");
  r = run_gen(f.dir, "high.txt none.txt --duration 0.1 --rate 20000 --quiet --resolution 30 -o e.npy");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kestrune-gen: warning: --resolution 30 Hz gives frames of 1024 samples, under the 32768 of the "
                   "default: each sampled frame's acceleration sums to zero only up to a residual, so a trapezoid "
                   "integral of the acceleration drifts from frame to frame and a displacement integrated from it "
                   "wanders (the velocity and displacement written stay its integrals)\n");
}

// Runs the example into out.npy with the extra arguments and returns the table.
npy_table example_npy(const scratch_dir& dir, const std::string& extra, const std::string& name = "out.npy") {
  gen_result r = run_gen(dir, std::string(spec_args) + "--rate 20000 --force -o " + name + " " + extra);
  EXPECT_EQ(r.status, 0) << extra << "\n" << r.err;
  return read_npy(dir / name);
}

TEST(GenFormats, NpyHeaderAndNumPyReadsIt) {
  gen_folder f;
  npy_table t = example_npy(f.dir, "--duration 0.5 --quantities disp,accel --quiet");
  ASSERT_EQ(t.fields, (std::vector<std::string>{"time", "accel", "disp"}));
  EXPECT_EQ(t.rows(), 10000u);
  EXPECT_EQ((10 + t.header.size()) % 64, 0u) << "the data must start at a multiple of 64 bytes";
  EXPECT_EQ(t.header.back(), '\n');
  EXPECT_TRUE(has(t.header, "'shape': (10000,)")) << t.header;
  if (!python_ready()) GTEST_SKIP() << "/usr/bin/python3 with NumPy and SciPy is missing (Debian: python3-numpy python3-scipy)";
  std::string cmd = "/usr/bin/python3 -c \"import numpy as np; a = np.load('" + (f.dir / "out.npy") +
                    "'); assert a.dtype.names == ('time', 'accel', 'disp'); assert a.shape == (10000,); "
                    "assert (a['time'] == np.arange(10000) / 20000.0).all(); print(repr(float(a['accel'][1234])))\" > " +
                    (f.dir / "py.out") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(f.dir / "py.out");
  EXPECT_EQ(std::stod(read_file(f.dir / "py.out")), t.column("accel")[1234]);
}

TEST(GenFormats, TextAndCsvCarryTheSameValuesAsNpy) {
  gen_folder f;
  npy_table t = example_npy(f.dir, "--duration 0.05 --quantities accel,vel,disp --quiet");
  ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 0.05 --rate 20000 -o a.txt --velocity v.dat "
                                                     "--displacement d.csv --quiet").status, 0);
  ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 0.05 --rate 20000 -o all.csv --units si "
                                                     "--quantities vel,disp,accel --quiet").status, 0);
  const std::string text = read_file(f.dir / "a.txt");
  // kestrune's layout: time, one blank, %14.7e with three exponent digits.
  EXPECT_EQ(text.substr(0, 35), "0.000000000000e+000 " + text.substr(20, 14) + "\n");
  EXPECT_EQ(text.substr(35, 20), "5.000000000000e-005 ");
  const char* names[] = {"accel", "vel", "disp"};
  const std::string files[] = {"a.txt", "v.dat", "d.csv"};
  for (int q = 0; q < 3; ++q) {
    std::istringstream in(read_file(f.dir / files[q]));
    std::string line;
    if (q == 2) {
      std::getline(in, line);
      EXPECT_EQ(line, "time (s),displacement (inch)");
    }
    std::vector<double> want = t.column(names[q]), time = t.column("time");
    size_t i = 0;
    for (; std::getline(in, line); ++i) {
      ASSERT_LT(i, want.size());
      double tt = 0, v = 0;
      char sep = 0;
      std::istringstream ls(line);
      ls >> tt;
      if (q == 2) ls >> sep;
      ls >> v;
      EXPECT_NEAR(tt, time[i], 1e-12 * (1 + time[i])) << files[q] << " line " << i;
      EXPECT_NEAR(v, want[i], 6e-8 * std::fabs(want[i])) << files[q] << " line " << i;  // 8 digits
    }
    EXPECT_EQ(i, want.size()) << files[q];
  }
  std::istringstream csv(read_file(f.dir / "all.csv"));
  std::string header, first;
  std::getline(csv, header);
  std::getline(csv, first);
  EXPECT_EQ(header, "time (s),acceleration (m/s^2),velocity (m/s),displacement (m)");
  EXPECT_EQ(std::count(first.begin(), first.end(), ','), 3);
  EXPECT_EQ(first.find(' '), std::string::npos) << "no blanks in a CSV line: " << first;
}

// MAT 5 by default, MAT 7.3 when asked: the same variables either way.
TEST(GenFormats, MatHoldsTheNpyValuesFsAndUnits) {
  gen_folder f;
  npy_table t = example_npy(f.dir, "--duration 4 --quantities accel,vel,disp --quiet");
  for (const char* units : {"g", "si"})
  for (const char* version : {"", "7.3", "5"}) {
    SCOPED_TRACE(std::string(units) + " MAT " + version);
    ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 4 --rate 20000 --force -o h.mat --quiet "
                                                       "--quantities accel,vel,disp --units " + units +
                                 (*version ? std::string(" --mat-version ") + version : "")).status, 0);
    mat_t* m = Mat_Open((f.dir / "h.mat").c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Mat_GetVersion(m), std::string(version) == "7.3" ? MAT_FT_MAT73 : MAT_FT_MAT5);
    for (const char* name : {"time", "accel", "vel", "disp"}) {
      matvar_t* v = Mat_VarRead(m, name);
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(v->class_type, MAT_C_DOUBLE);
      ASSERT_EQ(v->dims[0], 80000u) << name;
      EXPECT_EQ(v->dims[1], 1u) << name;
      std::vector<double> want = t.column(name);
      const double* got = static_cast<const double*>(v->data);
      double scale = std::string(units) == "g" ? 1 : std::string(name) == "accel" ? 9.80665 :
                     std::string(name) == "time" ? 1 : 9.80665 / 386;
      size_t mismatches = 0;
      for (size_t i = 0; i < want.size(); ++i)
        if (scale == 1 ? got[i] != want[i] : std::fabs(got[i] - scale * want[i]) > 1e-9 * std::fabs(scale * want[i]) + 1e-300)
          ++mismatches;
      EXPECT_EQ(mismatches, 0u) << name << " in " << units;
      Mat_VarFree(v);
    }
    matvar_t* fs = Mat_VarRead(m, "fs");
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(*static_cast<const double*>(fs->data), 20000.0);
    Mat_VarFree(fs);
    matvar_t* u = Mat_VarRead(m, "units");
    ASSERT_NE(u, nullptr);
    // MATLAB keeps characters as 16-bit codes.
    ASSERT_EQ(u->data_type, MAT_T_UINT16);
    const uint16_t* codes = static_cast<const uint16_t*>(u->data);
    EXPECT_EQ(std::string(codes, codes + u->dims[1]), std::string(units) == "g" ? "G, inch/sec, inch" : "m/s^2, m/s, m");
    Mat_VarFree(u);
    Mat_Close(m);
  }
}

TEST(GenFormats, WavHasAFloatChannelPerQuantity) {
  if (!wav_supported()) GTEST_SKIP() << "built without libsndfile (Debian: libsndfile1-dev)";
  if (!python_ready()) GTEST_SKIP() << "/usr/bin/python3 with NumPy and SciPy is missing (Debian: python3-numpy python3-scipy)";
  gen_folder f;
  npy_table t = example_npy(f.dir, "--duration 0.5 --quantities accel,disp --quiet");
  ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 0.5 --rate 20000 -o h.wav --quiet "
                                                     "--quantities accel,disp --wav-mixed").status, 0);
  // SciPy reads it back: the rate, two float32 channels, the .npy's values
  // rounded to float.
  std::string cmd = "cd '" + f.dir.path() + "' && /usr/bin/python3 -c \"import numpy as np; from scipy.io import wavfile; "
                    "r, d = wavfile.read('h.wav'); a = np.load('out.npy'); "
                    "assert r == 20000 and d.dtype == np.float32 and d.shape == (10000, 2), (r, d.dtype, d.shape); "
                    "assert (d[:, 0] == a['accel'].astype(np.float32)).all(); "
                    "assert (d[:, 1] == a['disp'].astype(np.float32)).all()\" > py.out 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(f.dir / "py.out");
  EXPECT_EQ(t.rows(), 10000u);
  // WAVE_FORMAT_EXTENSIBLE with a channel mask of the first positions (0
  // makes readers complain): 0x4 (front centre) for one channel, 0x3 for
  // two, 0x7 for three, up to 0x1ff for all three quantities of three axes.
  for (auto [q, mask] : {std::pair<const char*, uint32_t>{"accel", 0x4}, {"accel,vel", 0x3}, {"accel,vel,disp", 0x7},
                         {"accel,vel --axes 3", 0x3f}, {"accel,vel,disp --axes 3", 0x1ff}}) {
    ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 0.01 --rate 20000 --force -o m.wav --quiet "
                                                       "--wav-mixed --quantities " + q).status, 0);
    std::string bytes = read_file(f.dir / "m.wav");
    size_t fmt = bytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_GE(bytes.size(), fmt + 8 + 24);
    auto le = [&](size_t at, int n) {
      uint32_t v = 0;
      for (int i = n - 1; i >= 0; --i) v = v << 8 | (unsigned char)bytes[at + size_t(i)];
      return v;
    };
    EXPECT_EQ(le(fmt + 8, 2), 0xfffeu) << q;
    EXPECT_EQ(le(fmt + 8 + 20, 4), mask) << q;
  }
}

// Text and CSV never print a negative zero: the ramp's ends are 0 times
// a value of either sign, and the .npy keeps the sign bit that arithmetic
// gives (checked, so that the case is really met here).
TEST(GenFormats, NoNegativeZeroInTextAndCsv) {
  gen_folder f;
  bool met = false;
  for (const char* seed : {"1", "2", "3", "4"}) {
    std::string args = std::string(spec_args) + "--duration 0.05 --rate 20000 --ramp 0.01 --force --quiet --seed " + seed;
    ASSERT_EQ(run_gen(f.dir, args + " -o z.npy --quantities accel,vel,disp").status, 0);
    npy_table t = read_npy(f.dir / "z.npy");
    for (const char* q : {"accel", "vel", "disp"})
      met |= std::signbit(t.column(q).front()) || std::signbit(t.column(q).back());
    ASSERT_EQ(run_gen(f.dir, args + " -o z.csv --quantities accel,vel,disp --velocity v.txt").status, 0);
    for (const char* file : {"z.csv", "v.txt"}) {
      std::string text = read_file(f.dir / file);
      EXPECT_EQ(text.find("-0.0000000e+000"), std::string::npos) << file << " with seed " << seed;
      EXPECT_NE(text.find("0.0000000e+000"), std::string::npos) << file;
    }
  }
  EXPECT_TRUE(met) << "no negative zero in any .npy: the case is not exercised";
}

// -o /dev/stdout with standard output sent to a file (> h.csv): the shell
// has made the file already, so it is written through that descriptor, not
// refused as an existing file; the summary goes to standard error.
TEST(GenFormats, StandardOutputRedirectedToAFile) {
  gen_folder f;
  ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 0.05 --rate 20000 -o h.csv --quantities accel,vel "
                                                     "--quiet").status, 0);
  gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 0.05 --rate 20000 -o /dev/stdout --format csv "
                                                         "--quantities accel,vel");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == read_file(f.dir / "h.csv")) << r.out.size() << " bytes on standard output";
  EXPECT_TRUE(has(r.err, "written: /dev/stdout (csv: accel, vel)")) << r.err;
}

// Standard output opened for appending (>> file) takes text, CSV and NPY
// after what is there, but a WAV file's header, completed at the end, was
// appended after its data (status 0, a file SciPy cannot read), and a MAT
// file was written from the start over the old content (status 0). Both
// are refused with status 2 and the file as it was.
TEST(GenFormats, WavAndMatCannotBeAppendedToStandardOutput) {
  gen_folder f;
  struct append_case {
    const char* format;
    int status;
  } cases[] = {{"wav", 2}, {"mat", 2}, {"csv", 0}};
  for (const append_case& c : cases) {
    if (std::string(c.format) == "wav" && !wav_supported()) continue;
    SCOPED_TRACE(c.format);
    f.dir.write("log", "what was there\n");
    std::string cmd = "cd '" + f.dir.path() + "' && exec '" + GEN_EXE + "' " + spec_args +
                      "--duration 0.05 --rate 20000 --quiet -o - --format " + c.format + " >>log 2>tool.err </dev/null";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), c.status) << read_file(f.dir / "tool.err");
    const std::string log = read_file(f.dir / "log");
    if (c.status == 2) {
      EXPECT_TRUE(has(read_file(f.dir / "tool.err"), "file cannot be appended to (standard output opened with >>)"));
      EXPECT_EQ(log, "what was there\n");
    } else {
      EXPECT_EQ(log.rfind("what was there\ntime (s),acceleration (G)\n", 0), 0u) << log.substr(0, 80);
    }
  }
}

TEST(GenFormats, KestruneVerifyReadsTheTextAndPassesIt) {
#ifndef VERIFY_EXE
  GTEST_SKIP() << "kestrune-verify is not built here";
#else
  gen_folder f;
  for (const char* units : {"g", "si"}) {
    ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 20 --rate 20000 --quiet --force -o h.txt --units " +
                                 units).status, 0);
    // In SI the values are m/s^2: 9.8 times the G the specification asks.
    std::string cmd = "cd '" + f.dir.path() + "' && '" VERIFY_EXE "' psd.txt sine.txt h.txt > verify.out 2>&1";
    int rc = std::system(cmd.c_str());
    std::string report = read_file(f.dir / "verify.out");
    if (std::string(units) == "g") {
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << report;
      EXPECT_TRUE(has(report, "Result: PASS")) << report;
    } else {
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << report;
    }
  }
#endif
}

TEST(GenSeeds, SameSeedSameBytesAndAPrefixOfALongerRun) {
  gen_folder f;
  for (const char* name : {"a1.npy", "a2.npy"})
    ASSERT_EQ(run_gen(f.dir, std::string(spec_args) + "--duration 3 --rate 20000 --seed 42 --quiet "
                                                       "--quantities accel,vel,disp -o " + name).status, 0);
  EXPECT_EQ(read_file(f.dir / "a1.npy"), read_file(f.dir / "a2.npy"));
  // The history does not depend on its length: the first 3 s of a 7 s run
  // are the 3 s run, sample for sample.
  npy_table longer = example_npy(f.dir, "--duration 7 --seed 42 --quiet --quantities accel,vel,disp", "b.npy");
  npy_table shorter = read_npy(f.dir / "a1.npy");
  ASSERT_EQ(shorter.rows(), 60000u);
  EXPECT_TRUE(std::equal(shorter.values.begin(), shorter.values.end(), longer.values.begin()));
}

// The same seed gives the same bytes whatever the thread count: the frames
// made ahead on helper threads, and the blocks formatted on them, against
// one thread, which does everything in turn as it always did. Each setup
// takes another part of the work: tones (text, CSV, NPY, MAT, UFF 58b and
// ASCII, WAV), several axes, clipping and kurtosis (frames shaped in turn),
// a swept tone and a narrow band (added in order), the ramp in SI units,
// frames of 512 samples (hundreds of frames through the helpers' rings),
// frames past the helpers' limit, and standard output; each with a length
// that is no whole number of frames.
TEST(GenThreads, EveryThreadCountWritesTheSameBytes) {
  gen_folder f;
  f.dir.write("sweep.toml", "[random]\nbreakpoints = [[10, 0.001], [500, 0.001]]\n[[tone]]\nfrequency = [16, 40]\n"
                            "amplitude = 0.7\nsweep = \"log\"\nrate = 4.0\ndirection = \"up-down\"\n"
                            "[drive]\nrate = 2048\nduration = 20.3\n");
  f.dir.write("band.toml", "[random]\nbreakpoints = [[20, 0.0001], [1000, 0.0001]]\n[[narrowband]]\n"
                           "frequency = [60, 80]\nwidth = 4\npsd = 0.5\nsweep = \"linear\"\nrate = 2\n"
                           "direction = \"up-down\"\n[drive]\nrate = 16384\nduration = 5.1\nseed = 5\n");
  struct setup {
    std::string args;
    std::vector<std::string> files;  // besides standard output
  };
  const std::string tones = std::string(spec_args) + "--rate 20000 --duration 7.3 --seed 11 ";
  const setup setups[] = {
      {tones + "-o h.npy --quantities accel,vel,disp --velocity v.txt --displacement d.csv", {"h.npy", "v.txt", "d.csv"}},
      {tones + "-o h.mat --quantities accel,disp", {"h.mat"}},
      {tones + "-o h.uff --quantities accel,vel", {"h.uff"}},
      {tones + "-o h.uff --uff-ascii --quantities disp", {"h.uff"}},
      {tones + "--axes 3 -o h.csv --quantities accel,vel --velocity v.txt",
       {"h.csv", "v_x.txt", "v_y.txt", "v_z.txt"}},
      {tones + "--axes 2 --axis-files -o h.npy --quantities accel,vel,disp", {"h_x.npy", "h_y.npy"}},
      {std::string(spec_args) + "--rate 20000 --duration 4.1 --clip 3 -o h.npy --quantities accel,vel,disp", {"h.npy"}},
      {std::string(spec_args) + "--rate 20000 --duration 4.1 --kurtosis 5 -o h.npy --quantities accel,disp",
       {"h.npy"}},
      {"sweep.toml -o h.npy --quantities accel,vel,disp", {"h.npy"}},
      {"band.toml -o h.csv --quantities accel,vel,disp", {"h.csv"}},
      {tones + "--ramp 0.4 --units si -o h.npy --quantities accel,vel,disp", {"h.npy"}},
      {tones + "--resolution 40 -o h.npy --quantities accel,vel,disp", {"h.npy"}},
      {std::string(spec_args) + "--rate 20000 --duration 3.3 --resolution 0.03 -o h.npy", {"h.npy"}},
      {tones + "-o - --format csv --quantities accel,vel,disp", {}},
  };
#ifdef KESTRUNE_GEN_WAV
  const setup wav{tones + "-o h.wav --quantities accel", {"h.wav"}};
#endif
  std::vector<setup> all(std::begin(setups), std::end(setups));
#ifdef KESTRUNE_GEN_WAV
  all.push_back(wav);
#endif
  for (const setup& c : all) {
    std::vector<std::string> first;  // --threads 1: standard output, then each file
    for (int threads : {1, 2, 3}) {
      gen_result r = run_gen(f.dir, c.args + " --force --threads " + std::to_string(threads));
      ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
      std::vector<std::string> got{r.out};
      for (const std::string& name : c.files) got.push_back(read_file(f.dir / name));
      for (const std::string& name : c.files) std::filesystem::remove(f.dir / name);
      if (threads == 1) {
        first = got;
        ASSERT_GT(got.back().size(), 1000u) << c.args;
        continue;
      }
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == first[i]) << c.args << " --threads " << threads << ": "
                                        << (i == 0 ? std::string("standard output") : c.files[i - 1])
                                        << " differs from --threads 1";
    }
  }
}

// --threads's default is the CPUs the process may use (its affinity, as
// taskset sets it), not the machine's cores: the child inherits this
// thread's mask.
TEST(GenThreads, DefaultIsTheCpusTheProcessMayUse) {
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  gen_folder f;
  gen_result r = run_gen(f.dir, "--help");
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("--threads N:INT in [1 - 64]=1\n"), std::string::npos) << r.out;
}

// Threads the system refuses to start (here: each thread's 4 GiB stack
// beyond an address space of 6 GiB, so one helper starts and the rest are
// refused, as a pids limit would) are done without, with the bytes of one
// thread: no abort.
TEST(GenThreads, RefusedThreadsLeaveTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address-space limit this test sets";
#else
  gen_folder f;
  const std::string args = std::string(spec_args) +
                           "--rate 20000 --duration 5 --seed 3 --axes 3 --quantities accel,vel,disp --quiet --force ";
  ASSERT_EQ(run_gen(f.dir, args + "-o one.csv --threads 1").status, 0);
  const std::string cmd = "cd '" + f.dir.path() + "' && ulimit -s 4194304 && ulimit -v 6291456 && '" GEN_EXE "' " +
                          args + "-o many.csv --threads 64 >tool.out 2>tool.err </dev/null";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << read_file(f.dir / "tool.err");
  const std::string one = read_file(f.dir / "one.csv");
  ASSERT_GT(one.size(), 1000u);
  EXPECT_TRUE(read_file(f.dir / "many.csv") == one) << "--threads 64 with refused threads differs from --threads 1";
#endif
}

// Memory that runs out on a helper thread (a piece's text, a frame's
// arrays) ends the run as on the main thread: "out of memory", status 1, no
// file left behind; never an abort. Limits from where helpers run short to
// where all of it fits.
TEST(GenThreads, MemoryShortOnHelpersIsReportedNotAborted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address-space limit this test sets";
#else
  gen_folder f;
  f.dir.write("flat.txt", "20 0.01\n1000 0.01\n");
  f.dir.write("tone.txt", "100 1\n");
  const std::string args = "flat.txt tone.txt --rate 44100 --duration 30 --quantities accel,vel,disp --quiet --force ";
  ASSERT_EQ(run_gen(f.dir, args + "-o one.csv --threads 1").status, 0);
  const std::string one = read_file(f.dir / "one.csv");
  for (int mib : {300, 400, 500, 600, 800, 1200}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const std::string cmd = "cd '" + f.dir.path() + "' && ulimit -v " + std::to_string(mib * 1024) + " && '" GEN_EXE
                            "' " + args + "-o many.csv --threads 8 >tool.out 2>tool.err </dev/null";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << "ended by a signal: " << read_file(f.dir / "tool.err");
    if (WEXITSTATUS(rc) == 0) {
      EXPECT_TRUE(read_file(f.dir / "many.csv") == one);
    } else {
      EXPECT_EQ(WEXITSTATUS(rc), 1);
      EXPECT_NE(read_file(f.dir / "tool.err").find("out of memory"), std::string::npos) << read_file(f.dir / "tool.err");
      EXPECT_FALSE(std::filesystem::exists(f.dir / "many.csv"));
    }
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    std::filesystem::remove(f.dir / "many.csv");
  }
#endif
}

TEST(GenSeeds, TwoSeedsAreUncorrelatedOverAMillionSamples) {
  gen_folder f;
  f.dir.write("none.txt", "");  // the tones are the same whatever the seed
  std::vector<double> x[2];
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(run_gen(f.dir, "psd.txt none.txt --duration 50 --rate 20000 --quiet --force -o s.npy --seed " +
                                 std::to_string(s + 1)).status, 0);
    x[s] = read_npy(f.dir / "s.npy").column("accel");
    ASSERT_EQ(x[s].size(), 1000000u);
  }
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < x[0].size(); ++i) {
    xy += x[0][i] * x[1][i];
    xx += x[0][i] * x[0][i];
    yy += x[1][i] * x[1][i];
  }
  // Two independent processes of effective bandwidth B over T seconds give a
  // correlation that scatters by about 1/sqrt(2 B T): B is over 1 kHz here
  // and T = 50 s, so 0.0022 rms; 0.01 is more than four of those.
  double r = xy / std::sqrt(xx * yy);
  EXPECT_LT(std::fabs(r), 0.01) << r;
}

// With --ramp the history starts and ends at rest and stays a consistent
// triple: integrating the acceleration twice from rest (trapezoid, in
// double, no constants) follows the velocity and displacement files at
// every sample within the trapezoid rule's own error (see
// trapezoid_prediction: 6.5 of its rms plus the tones' peaks), and ends at
// rest. Between the fades the history is the plain one, byte for byte.
TEST(GenHistory, RampStartsAndEndsAtRestAndIntegratesFromRest) {
  gen_folder f;
  f.dir.write("notch.txt", notch_psd());
  specification spec;
  spec.freq = {20, 80, 300, 320, 340, 2000};
  spec.psd = {0.01, 0.04, 0.04, 0.0004, 0.04, 0.007};
  spec.tone_freq = {100, 250, 500};
  spec.tone_amp = {2.0, 1.5, 1.0};
  const trapezoid_error want = trapezoid_prediction(spec, 20000, 386);
  const double v_bound = 6.5 * want.vel_rms + want.vel_tones, d_bound = 6.5 * want.disp_rms + want.disp_tones;
  const std::string common = "notch.txt sine.txt --rate 20000 --duration 20 --quiet --quantities accel,vel,disp -o ";
  ASSERT_EQ(run_gen(f.dir, common + "plain.npy").status, 0);
  npy_table plain = read_npy(f.dir / "plain.npy");
  for (const char* ramp : {"0.05", "2"}) {
    SCOPED_TRACE(std::string("--ramp ") + ramp);
    gen_result r = run_gen(f.dir, common + "ramp.npy --force --ramp " + ramp);
    ASSERT_EQ(r.status, 0) << r.err;
    npy_table t = read_npy(f.dir / "ramp.npy");
    std::vector<double> a = t.column("accel"), v = t.column("vel"), d = t.column("disp");
    ASSERT_EQ(a.size(), 400000u);
    for (const std::vector<double>* q : {&a, &v, &d}) {
      EXPECT_EQ(q->front(), 0.0);
      EXPECT_EQ(q->back(), 0.0);
    }
    const double dt = 1 / 20000.0;
    double vi = 0, di = 0, ev_max = 0, ed_max = 0, d_lo = 0, d_hi = 0;
    for (size_t i = 1; i < a.size(); ++i) {
      double vi_before = vi;
      vi += dt / 2 * 386 * (a[i] + a[i - 1]);
      di += dt / 2 * (vi + vi_before);
      ev_max = std::max(ev_max, std::fabs(vi - v[i]));
      ed_max = std::max(ed_max, std::fabs(di - d[i]));
      d_lo = std::min(d_lo, d[i]), d_hi = std::max(d_hi, d[i]);
    }
    EXPECT_LT(ev_max, v_bound);
    EXPECT_LT(ed_max, d_bound);
    EXPECT_LT(std::fabs(vi), v_bound) << "the integral of the acceleration does not end at rest";
    EXPECT_LT(std::fabs(di), d_bound) << "the double integral does not end where it started";
    EXPECT_LT(d_bound, 1e-3 * (d_hi - d_lo));
    const size_t fade = size_t(std::stod(ramp) * 20000);
    for (const char* q : {"accel", "vel", "disp"}) {
      std::vector<double> x = t.column(q), p = plain.column(q);
      EXPECT_TRUE(std::equal(x.begin() + fade, x.end() - fade, p.begin() + fade)) << q;
    }
  }
  // A ramp shorter than a sample still starts and ends the history at rest.
  ASSERT_EQ(run_gen(f.dir, common + "brief.npy --ramp 0.00001").status, 0);
  npy_table brief = read_npy(f.dir / "brief.npy");
  for (const char* q : {"accel", "vel", "disp"}) {
    std::vector<double> x = brief.column(q), p = plain.column(q);
    EXPECT_EQ(x.front(), 0.0) << q;
    EXPECT_EQ(x.back(), 0.0) << q;
    EXPECT_TRUE(std::equal(x.begin() + 1, x.end() - 1, p.begin() + 1)) << q;
  }
}

TEST(GenHistory, SiUnitsScaleTheGHistory) {
  gen_folder f;
  npy_table g = example_npy(f.dir, "--duration 1 --quiet --quantities accel,vel,disp");
  npy_table si = example_npy(f.dir, "--duration 1 --quiet --units si --quantities accel,vel,disp", "si.npy");
  const std::pair<const char*, double> scales[] = {{"accel", 9.80665}, {"vel", 9.80665 / 386}, {"disp", 9.80665 / 386}};
  for (auto [q, scale] : scales) {
    std::vector<double> a = g.column(q), b = si.column(q);
    double peak = 0, worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      peak = std::max(peak, std::fabs(a[i]));
      worst = std::max(worst, std::fabs(b[i] - scale * a[i]));
    }
    EXPECT_LT(worst, 1e-12 * scale * peak) << q;
  }
}

TEST(GenSummary, ReportsTheRunAndQuietSilencesIt) {
  gen_folder f;
  gen_result r = run_gen(f.dir, std::string(spec_args) + "--duration 2 --rate 20000 --seed 9 -o a.npy");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress when standard error is not a terminal";
  for (const char* part : {"40000 samples, 2 s at 20000 samples/s, seed 9", "written: a.npy (npy: accel)",
                           "frame: 32768 samples, lines every 0.610352 Hz", "rms of the random part:",
                           "(specified 6.05818,", "rms of the whole:", "(specified 6.35032,",
                           "peak acceleration:", "peak velocity:", "inch/sec", "peak-to-peak displacement:"})
    EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
  // The amplitude law asked for and reached.
  r = run_gen(f.dir, std::string(spec_args) + "--duration 2 --rate 20000 --seed 9 -o c.npy --clip 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "clip: asked +-3 sigma (18.1745 G); reached a crest factor of ")) << r.out;
  EXPECT_TRUE(has(r.out, "random part clipped at +-3 sigma, its PSD kept")) << r.out;
  r = run_gen(f.dir, std::string(spec_args) + "--duration 2 --rate 20000 --seed 9 -o k.npy --kurtosis 5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "kurtosis: asked 5; reached ")) << r.out;
  f.dir.write("none.txt", "");
  // A lowest breakpoint of 0.1 Hz asks for lines every 0.003 Hz, finer than
  // the default frames reach at 20 kHz: said, not left to the frame line.
  f.dir.write("low.txt", "0.1 0.01\n2000 0.01\n");
  r = run_gen(f.dir, "low.txt none.txt --duration 0.01 --rate 20000 -o w.npy --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "warning: default frames stop at 2^20 samples (--resolution takes them up to 2^24): lines "
                         "every 0.0190735 Hz, coarser than the 0.003125 Hz")) << r.err;
  r = run_gen(f.dir, std::string(spec_args) + "--duration 2 --rate 20000 -o b.npy --quiet");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = run_gen(f.dir, "--version");
  EXPECT_EQ(r.out, "kestrune-gen " KESTRUNE_VERSION "\n");
  r = run_gen(f.dir, "--help");
  EXPECT_EQ(r.status, 0);
  // (seed, ramp and units default to the profile's, else to 1, 0 and g)
  for (const char* option : {"--duration", "--rate", "--seed N", "(default 1)", "--output", "--velocity",
                             "--displacement", "--format", "--ramp SECONDS", "--units g|si", "--force", "--quiet",
                             "--quantities LIST=accel", "--resolution", "xoshiro256**", "--level DB",
                             "--print-spec DIR|PREFIX", "PROFILE.toml", "--clip SIGMA", "--kurtosis K"})
    EXPECT_TRUE(has(r.out, option)) << option;
}

// A summary that cannot be written (standard output on a full disk) is a
// failed run, said on standard error.
TEST(GenSummary, UnwritableSummaryFails) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  gen_folder f;
  std::string cmd = "cd '" + f.dir.path() + "' && '" GEN_EXE "' psd.txt sine.txt --duration 0.1 --rate 20000 "
                    "-o a.npy >/dev/full 2>err.txt";
  int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
  EXPECT_TRUE(has(read_file(f.dir / "err.txt"), "kestrune-gen: cannot write the summary")) << read_file(f.dir / "err.txt");
}

TEST(GenSummary, ProgressOnATerminalOnly) {
  gen_folder f;
  // Standard error on a pseudo-terminal, standard output on a file: a run
  // of a few seconds shows its progress there, and the summary still goes
  // to standard output.
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(f.dir.path().c_str()) != 0 || !std::freopen("summary.txt", "w", stdout)) ::_exit(127);
    ::execl(GEN_EXE, "kestrune-gen", "psd.txt", "sine.txt", "--duration", "1200", "--rate", "20000", "-o",
            "/dev/null", "--format", "npy", "--quantities", "accel,vel,disp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_TRUE(has(seen, "\rkestrune-gen: ")) << seen;
  EXPECT_TRUE(has(seen, " % (")) << seen;
  EXPECT_TRUE(has(seen, "of 1200.0 s)")) << seen;
  EXPECT_TRUE(has(read_file(f.dir / "summary.txt"), "24000000 samples"));
}

TEST(GenSignals, InterruptedRunLeavesNothing) {
  gen_folder f;
  const std::vector<std::string> before = folder_snapshot(f.dir.path());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(f.dir.path().c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "w", stdout);
    ::execl(GEN_EXE, "kestrune-gen", "psd.txt", "sine.txt", "--duration", "36000", "--rate", "20000", "-o",
            "long.csv", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the staged file has grown, then interrupt.
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    ::usleep(50000);
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
      started |= e.path().filename().string().rfind(".long.csv.tmp-", 0) == 0 && e.file_size() > 0;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(started) << "no staged file appeared";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(folder_snapshot(f.dir.path()), before);
}

// A reader that goes away (a pipe closed after `head`) ends the run by
// SIGPIPE, as it does any Unix tool; the other outputs' staged files go too.
TEST(GenSignals, BrokenPipeLeavesNoStagedFile) {
  gen_folder f;
  const std::vector<std::string> before = folder_snapshot(f.dir.path());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(f.dir.path().c_str()) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(127);
    ::close(fds[0]);
    ::close(fds[1]);
    std::signal(SIGPIPE, SIG_DFL);
    ::execl(GEN_EXE, "kestrune-gen", "psd.txt", "sine.txt", "--duration", "50", "--rate", "20000", "-o",
            "/dev/stdout", "--format", "csv", "--velocity", "v.npy", "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);  // nobody reads
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(folder_snapshot(f.dir.path()), before);
}

// A run started under nohup (SIGHUP ignored) goes on when the terminal
// hangs up.
TEST(GenSignals, IgnoredHangupStaysIgnored) {
  gen_folder f;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(f.dir.path().c_str()) != 0) ::_exit(127);
    std::signal(SIGHUP, SIG_IGN);
    ::execl(GEN_EXE, "kestrune-gen", "psd.txt", "sine.txt", "--duration", "600", "--rate", "20000", "-o",
            "h.npy", "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(200000);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the run ended before the hangup";
  ::kill(pid, SIGHUP);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_npy(f.dir / "h.npy").rows(), 12000000u);
}

// One hour at 20 kHz with all three quantities, in bounded memory.
TEST(GenScale, OneHourHistoryInUnder64MiB) {
  scratch_dir d;
  d.write("psd.txt", example_psd());
  d.write("sine.txt", example_sine());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(d.path().c_str()) != 0) ::_exit(127);
    ::execl(GEN_EXE, "kestrune-gen", "psd.txt", "sine.txt", "--duration", "3600", "--rate", "20000", "-o",
            "/dev/null", "--format", "npy", "--quantities", "accel,vel,disp", "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage use{};
  ASSERT_EQ(::wait4(pid, &status, 0, &use), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(use.ru_maxrss, 64 * 1024) << "peak resident memory, KiB";
  std::printf("one hour at 20 kHz: peak resident memory %ld KiB, %.1f s CPU\n", use.ru_maxrss,
              double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec));
}

}  // namespace
