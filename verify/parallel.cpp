// run_parallel: indices spread over threads, each index's work its own.
#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "verify/welch.h"

void run_parallel(int threads, size_t count, const std::function<void(size_t)>& f) {
  const size_t t = std::min<size_t>(size_t(std::max(threads, 1)), count);
  if (t <= 1) {
    for (size_t i = 0; i < count; ++i) f(i);
    return;
  }
  std::vector<std::thread> pool;
  std::vector<size_t> not_started;  // the system refused these threads: their indices run here
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&](size_t first) {
    try {
      for (size_t i = first; i < count; i += t) f(i);
    } catch (...) {
      std::lock_guard<std::mutex> g(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  for (size_t k = 1; k < t; ++k) {
    try {
      pool.emplace_back(work, k);
    } catch (const std::system_error&) {
      not_started.push_back(k);
    }
  }
  work(0);
  for (size_t k : not_started) work(k);
  for (std::thread& th : pool) th.join();
  if (failure) std::rethrow_exception(failure);
}
