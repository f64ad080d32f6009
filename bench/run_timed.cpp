// Runs a command and appends to FILE one line "wall cpu maxrss_kb": its
// wall time (the monotonic clock, from just before the fork to the
// child's end), its CPU time (user + system, from wait4's rusage, in
// microseconds' resolution) in seconds, and its peak resident memory in
// KiB. The command's own output goes where this program's goes.
//
//   run_timed FILE COMMAND [ARGUMENT...]
//
// Exit status: the command's, or 128 + the signal that ended it; 127 when
// it cannot be started, 2 on a usage or file fault.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_timed FILE COMMAND [ARGUMENT...]\n");
    return 2;
  }
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "run_timed: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "run_timed: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  while (wait4(child, &status, 0, &ru) < 0)
    if (errno != EINTR) {
      std::fprintf(stderr, "run_timed: wait4: %s\n", std::strerror(errno));
      return 2;
    }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double wall = double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
  const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  FILE* f = std::fopen(argv[1], "a");
  if (!f || std::fprintf(f, "%.6f %.6f %ld\n", wall, cpu, ru.ru_maxrss) < 0 || std::fclose(f) != 0) {
    std::fprintf(stderr, "run_timed: cannot write %s\n", argv[1]);
    return 2;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
