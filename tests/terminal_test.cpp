// The final key read from a terminal, through a pseudo-terminal.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/test_util.h"

namespace {

// Reads from the terminal's master side until text appears or time runs out.
bool read_until(int fd, std::string& seen, const std::string& text, int timeout_ms) {
  while (seen.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
  }
  return true;
}

TEST(Terminal, KeyIsOneByteWithoutEchoOrLineEnd) {
  scratch_dir d;
  d.write("psd.txt", "20 0.01\n200 0.01\n");
  d.write("sine.txt", "");
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) GTEST_SKIP() << "no pseudo-terminal to be had here (forkpty: " << std::strerror(errno) << ")";
  if (pid == 0) {
    if (::chdir(d.path().c_str()) != 0) ::_exit(127);
    ::execl(KESTRUNE_EXE, "kestrune", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  ASSERT_TRUE(read_until(master, seen, "PSD input file.", 10000));
  const std::string typed = "psd.txt\nsine.txt\na.txt\nv.txt\nd.txt\n0.1\n1000\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  ASSERT_TRUE(read_until(master, seen, "Press any key to exit.", 20000)) << seen;
  // Give the program time to switch the terminal before the key arrives.
  ::usleep(200000);
  ASSERT_EQ(::write(master, "k", 1), 1);  // no line end follows
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(50000);
  if (!WIFEXITED(status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "kestrune did not end after one key";
  }
  EXPECT_EQ(WEXITSTATUS(status), 'k');
  std::string tail;
  read_until(master, tail, "\x01never", 200);
  EXPECT_EQ(tail.find('k'), std::string::npos) << "the key was echoed";
  ::close(master);
}

}  // namespace
