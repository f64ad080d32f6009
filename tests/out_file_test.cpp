// The output files' blocks and writer thread (platform/out_file.h) against
// the plain path that writes each block on the calling thread: the same
// bytes in every file, every byte kept by the fatal exit, write failures
// reported at the close; and whole runs of kestrune against kestrune-plain,
// the build that writes on its one thread, over the end-to-end cases.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/out_file.h"
#include "tests/test_util.h"

namespace {

constexpr size_t B = out_file::block_size;

std::string fname(int i) {
  std::string s = "f";
  s += char('0' + i);
  return s;
}

// Sets the writer mode for a scope; no file may be open across it.
struct writer_mode {
  bool saved = out_writer_thread;
  explicit writer_mode(bool threaded) { out_writer_thread = threaded; }
  ~writer_mode() { out_writer_thread = saved; }
};

// Pieces of text for three files taking turns, of sizes about and across
// the block's edges, some through room()/advance() and some through
// write(); the same for the same seed.
struct piece {
  int file;
  size_t size;
  bool through_room;
  char fill;
};

std::vector<piece> pieces(uint64_t seed) {
  std::mt19937_64 gen(seed);
  const size_t sizes[] = {0, 1, 31, 32, B - 1, B, B + 1, 3 * B + 17, 4093};
  std::vector<piece> out;
  for (int n = 0; n < 60; ++n) {
    const size_t size = sizes[gen() % std::size(sizes)];
    const bool room = size <= 32 && (gen() & 1);
    out.push_back({int(gen() % 3), size, room, char('a' + gen() % 26)});
  }
  return out;
}

// Writes the pieces into the files, and what each file should hold.
void write_pieces(out_file* const f[3], const std::vector<piece>& ps, std::string expected[3]) {
  for (const piece& p : ps) {
    std::string text(p.size, p.fill);
    if (p.size > 0) text.back() = '\n';
    if (p.through_room) {
      char* at = f[p.file]->room(p.size);
      std::memcpy(at, text.data(), text.size());
      f[p.file]->advance(at + text.size());
    } else {
      f[p.file]->write(text.data(), text.size());
    }
    expected[p.file] += text;
  }
}

TEST(OutFile, ThreadedAndPlainWriteTheSameBytes) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    std::map<bool, std::vector<std::string>> held;
    for (bool threaded : {false, true}) {
      writer_mode mode(threaded);
      scratch_dir d;
      out_file* f[3];
      for (int i = 0; i < 3; ++i) f[i] = out_open(d.file(fname(i)).c_str());
      std::string expected[3];
      write_pieces(f, pieces(seed), expected);
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(out_close(f[i]));
        const std::string text = d.read(fname(i));
        EXPECT_TRUE(text == expected[i]) << "seed " << seed << (threaded ? " threaded" : " plain") << " file " << i;
        held[threaded].push_back(text);
      }
    }
    EXPECT_TRUE(held[false] == held[true]) << "seed " << seed;
  }
}

// Lines through room()/advance() that run past a block's end, at every
// offset of the line against the edge (lines of 31 and 33 bytes drift
// across it), in both modes.
TEST(OutFile, LinesAcrossTheBlockEdges) {
  for (bool threaded : {false, true}) {
    for (size_t len : {size_t(31), size_t(33), out_file::room_max}) {
      writer_mode mode(threaded);
      scratch_dir d;
      out_file* f = out_open(d.file("f").c_str());
      std::string expected;
      for (size_t n = 0; expected.size() < 3 * B + 1000; ++n) {
        std::string text = std::to_string(n);
        text.resize(len - 1, '.');
        text += '\n';
        char* at = f->room(len);
        std::memcpy(at, text.data(), len);
        f->advance(at + len);
        expected += text;
      }
      ASSERT_TRUE(out_close(f));
      EXPECT_TRUE(d.read("f") == expected) << (threaded ? "threaded" : "plain") << ", lines of " << len;
    }
  }
}

// out_flush() puts every byte handed over into the file while it stays
// open, and writing goes on after it.
TEST(OutFile, FlushWritesWhatWasHandedOver) {
  scratch_dir d;
  out_file* f = out_open(d.file("f").c_str());
  const std::string a(B + 100, 'a'), b(50, 'b');
  f->write(a.data(), a.size());
  EXPECT_TRUE(out_flush(f));
  EXPECT_EQ(d.read("f"), a);
  f->write(b.data(), b.size());
  EXPECT_TRUE(out_close(f));
  EXPECT_EQ(d.read("f"), a + b);
}

// A fatal error with files open: every byte handed to them is in the files
// when the process has ended, with status 1, in both modes.
TEST(OutFile, FatalExitKeepsEveryByte) {
  for (bool threaded : {false, true}) {
    scratch_dir d;
    std::string expected[3];
    {
      writer_mode mode(threaded);
      EXPECT_EXIT(
          {
            out_file* f[3];
            for (int i = 0; i < 3; ++i) f[i] = out_open(d.file(fname(i)).c_str());
            std::string unused[3];
            write_pieces(f, pieces(7), unused);
            con_out = stderr;
            fatal("the end");
          },
          testing::ExitedWithCode(1), "^the end$");
    }
    std::vector<piece> ps = pieces(7);
    for (const piece& p : ps) {
      std::string text(p.size, p.fill);
      if (p.size > 0) text.back() = '\n';
      expected[p.file] += text;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(d.read(fname(i)) == expected[i]) << (threaded ? "threaded" : "plain") << " file " << i;
    }
  }
}

// A write that fails is reported by the close (and not before the bytes
// are written); the other files are written whole; a file that cannot be
// opened gives nullptr with the reason in errno.
TEST(OutFile, FailuresAreReportedByTheClose) {
  for (bool threaded : {false, true}) {
    writer_mode mode(threaded);
    scratch_dir d;
    out_file* full = out_open("/dev/full");
    out_file* ok = out_open(d.file("ok").c_str());
    ASSERT_NE(full, nullptr);
    const std::string text(2 * B + 5, 'x');
    full->write(text.data(), text.size());
    ok->write(text.data(), text.size());
    EXPECT_FALSE(out_close(full)) << threaded;
    EXPECT_TRUE(out_close(ok)) << threaded;
    EXPECT_EQ(d.read("ok"), text);
    errno = 0;
    EXPECT_EQ(out_open(d.file("nowhere/f").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
  }
}

// Whole runs: kestrune (writer thread) and kestrune-plain in fresh folders
// with the same files and answers; the same exit status, console text and
// bytes in every file the folders hold afterwards. The end-to-end cases of
// the suite: the shipped example over several segments and frames, one
// segment, failed writes, and the fatal errors that come with the outputs
// open, before any line and after lines were written.
TEST(OutFile, KestruneWritesThePlainBuildsBytes) {
  const std::string ex = std::string(KESTRUNE_SOURCE_DIR) + "/examples/";
  const std::string psd = read_file(ex + "psd.txt"), sine = read_file(ex + "sine.txt");
  const struct {
    const char* name;
    std::string psd, sine;
    std::vector<std::string> typed;
  } cases[] = {
      {"three segments at 8192/s", psd, sine, {"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "20", "8192"}},
      {"a frame of 8192 at 4100/s", psd, sine, {"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "3", "4100"}},
      {"200001 lines at 20000/s", psd, sine, {"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "10", "20000"}},
      {"one segment", "20 0.01\n400 0.01\n", "", {"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "10", "1000"}},
      {"velocity to a full device", "20 0.01\n400 0.01\n", "",
       {"psd.txt", "sine.txt", "a.txt", "/dev/full", "d.txt", "10", "1000"}},
      {"two outputs to a full device", psd, "",
       {"psd.txt", "sine.txt", "/dev/full", "v.txt", "/dev/full", "5", "4096"}},
      {"a history that overflows after 4000 lines", "0.1 0.01\n1 0.01\n", "1 3e38\n",
       {"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "1000", "4"}},
      {"a PSD above the limit in the first segment", "20 2e6\n2000 2e6\n", "",
       {"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "1", "5000"}},
      {"a rate below the bound, outputs open and empty", psd, sine,
       {"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "1", "3999"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files[2];
    run_result r[2];
    const std::string exe[2] = {KESTRUNE_EXE, KESTRUNE_PLAIN_EXE};
    for (int k = 0; k < 2; ++k) {
      scratch_dir d;
      d.write("psd.txt", c.psd);
      d.write("sine.txt", c.sine);
      d.write("typed.txt", answers(c.typed));
      r[k] = run_kestrune_from(d.path(), d.file("typed.txt"), nullptr, exe[k]);
      for (const auto& e : std::filesystem::directory_iterator(d.path()))
        files[k][e.path().filename().string()] = d.read(e.path().filename().string());
    }
    EXPECT_EQ(r[0].status, r[1].status);
    EXPECT_EQ(r[0].out, r[1].out);
    ASSERT_EQ(files[0].size(), files[1].size());
    for (const auto& [name, text] : files[1]) {
      EXPECT_TRUE(files[0][name] == text) << name << ": " << files[0][name].size() << " bytes, plain " << text.size();
    }
  }
}

// Address-space limits from 10 MiB up (about the least a run of the
// single-buffer program needs to load and finish, with 4 KiB stdio buffers)
// to 32 MiB: under each, kestrune either writes the same bytes as without
// a limit or ends with status 1 and a message on the console. It is never
// ended by a signal: a writer thread or a block that cannot be had is no
// reason to abort a run that the plain streams could write.
[[maybe_unused]] rlim_t address_space_limit = RLIM_INFINITY;
[[maybe_unused]] void limit_address_space() {
  const rlimit r{address_space_limit, address_space_limit};
  ::setrlimit(RLIMIT_AS, &r);
}

TEST(OutFile, NoAbortUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not run under an address-space limit";
#else
  const std::string ex = std::string(KESTRUNE_SOURCE_DIR) + "/examples/";
  const std::vector<std::string> typed = {"psd.txt", "sine.txt", "a.txt", "v.txt", "d.txt", "1", "8192"};
  auto run = [&](rlim_t limit, std::map<std::string, std::string>& files) {
    scratch_dir d;
    d.write("psd.txt", read_file(ex + "psd.txt"));
    d.write("sine.txt", read_file(ex + "sine.txt"));
    d.write("typed.txt", answers(typed));
    for (const char* n : {"a.txt", "v.txt", "d.txt"}) d.write(n, "an older file\n");
    address_space_limit = limit;
    run_result r = run_kestrune_from(d.path(), d.file("typed.txt"), limit_address_space, KESTRUNE_EXE);
    address_space_limit = RLIM_INFINITY;
    for (const char* n : {"a.txt", "v.txt", "d.txt"}) files[n] = d.read(n);
    return r;
  };
  std::map<std::string, std::string> free_files;
  const run_result free_run = run(RLIM_INFINITY, free_files);
  ASSERT_EQ(free_run.status, 0);
  for (rlim_t mib = 10; mib <= 32; mib += 2) {
    SCOPED_TRACE("address space limit " + std::to_string(mib) + " MiB");
    std::map<std::string, std::string> files;
    const run_result r = run(mib << 20, files);
    ASSERT_NE(r.status, -1) << "ended by a signal; console ends with: "
                            << r.out.substr(r.out.size() > 120 ? r.out.size() - 120 : 0);
    if (r.status == 0) {
      EXPECT_EQ(r.out, free_run.out);
      for (const auto& [name, text] : free_files) EXPECT_TRUE(files[name] == text) << name;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out.find("Failed to open file") != std::string::npos || r.out.find("Error") != std::string::npos)
          << "status 1 without a message";
      // A file it could not open for want of memory keeps what it held.
      const size_t at = r.out.find("Failed to open file: ");
      if (at != std::string::npos) {
        const std::string name = r.out.substr(at + 21, 5);
        EXPECT_EQ(files[name], "an older file\n") << name;
      }
    }
  }
#endif
}

}  // namespace
