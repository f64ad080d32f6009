// kestrune-gen's helper threads: how many by default, and starting them
// without failing when the system refuses some.
#pragma once

#include <algorithm>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

// --threads's default: the CPUs this process may run on (its affinity mask,
// as taskset and cpusets set it), else the machine's cores, clamped to
// 1..64.
inline int default_threads() {
  long n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = long(std::thread::hardware_concurrency());
  return int(std::clamp(n, 1L, 64L));
}

// Starts up to n threads running f into threads; a thread the system
// refuses (EAGAIN: a limit on processes or memory) ends the starting, and
// the work falls to the threads started and the caller. Returns how many
// there are.
template <class F>
int start_threads(std::vector<std::thread>& threads, int n, F f) {
  for (int i = 0; i < n; ++i) {
    try {
      threads.emplace_back(f);
    } catch (const std::system_error&) {
      break;
    }
  }
  return int(threads.size());
}
