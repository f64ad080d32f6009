// Output files in blocks, written by one writer thread in the order they
// were handed over (one queue for all files), or on the calling thread in
// plain mode.
#include "platform/out_file.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

bool out_writer_thread = true;

namespace {

// Each open file brings three blocks into the pool: the one it fills and
// two to hand over, so that the program runs at most two blocks a file
// ahead of the writer. Blocks are kept for files opened later and freed at
// exit.
constexpr int blocks_per_file = 3;
constexpr int queue_cap = 256;  // jobs; more than blocks are ever in flight in a run

struct job {
  out_file* file;
  char* data;
  size_t size;
};

// Writes all n bytes unless the system refuses; false when it did.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

struct out_file_impl {
  std::mutex mu;
  std::condition_variable work, done;  // a job queued or the end asked; a job written
  job queue[queue_cap];
  int head = 0, queued = 0;
  char** pool = nullptr;  // free blocks
  int pooled = 0, blocks = 0, pool_cap = 0;
  int files_open = 0;
  out_file* newest_open = nullptr;  // the open files, newest first
  std::thread thread;
  bool running = false, stop = false;

  ~out_file_impl() {
    stop_thread();
    for (int i = 0; i < pooled; ++i) std::free(pool[i]);
    std::free(pool);
  }

  // The writer thread: jobs in queue order until asked to end with none left.
  void run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      work.wait(lock, [this] { return queued > 0 || stop; });
      if (queued == 0) return;
      const job j = queue[head];
      lock.unlock();
      const bool ok = write_all(j.file->fd_, j.data, j.size);
      lock.lock();
      head = (head + 1) % queue_cap;
      --queued;
      if (!ok) j.file->failed_ = true;
      --j.file->in_flight_;
      pool[pooled++] = j.data;
      done.notify_all();
    }
  }

  void stop_thread() {
    if (!running) return;
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    work.notify_all();
    thread.join();
    running = false;
    stop = false;
  }

  // A free block, waiting for the writer while every one is in flight.
  char* take_block(std::unique_lock<std::mutex>& lock) {
    done.wait(lock, [this] { return pooled > 0; });
    return pool[--pooled];
  }

  // A new file over fd, or nullptr when there is no memory for its blocks
  // (or the writer's): the caller reports the file as not opened. Short of
  // memory, a file runs with fewer blocks ahead of the writer, down to one
  // of its own and one spare in all (a block handed over is then waited
  // for, never for ever); without a thread, every block is written here.
  out_file* open(int fd) {
    out_file* f = new (std::nothrow) out_file;
    if (!f) return nullptr;
    f->fd_ = fd;
    std::unique_lock<std::mutex> lock(mu);
    const int need = blocks_per_file * (files_open + 1);
    if (need > pool_cap) {
      char** grown = static_cast<char**>(std::realloc(pool, sizeof(char*) * size_t(need)));
      if (grown) {
        pool = grown;
        pool_cap = need;
      }
    }
    while (blocks < need && blocks < pool_cap) {
      char* b = static_cast<char*>(std::malloc(out_file::block_size + out_file::room_max));
      if (!b) break;
      pool[pooled++] = b;
      ++blocks;
    }
    if (blocks < files_open + 2) {
      delete f;
      return nullptr;
    }
    ++files_open;
    f->block_ = f->at_ = take_block(lock);
    f->end_ = f->block_ + out_file::block_size;
    f->next_open_ = newest_open;
    newest_open = f;
    if (out_writer_thread && !running) {
      // Without a thread (a limit on threads or memory) the blocks are
      // written on this one: the same bytes, later.
      try {
        thread = std::thread([this] { run(); });
        running = true;
      } catch (const std::system_error&) {
      }
    }
    return f;
  }

  // Hands over the block: its first block_size bytes when it holds more
  // (the excess, less than room_max, goes to the start of the next block),
  // else all it holds.
  void hand_over(out_file* f) {
    const size_t held = size_t(f->at_ - f->block_);
    if (held == 0) return;
    const size_t size = held < out_file::block_size ? held : out_file::block_size;
    const size_t excess = held - size;
    if (!running) {  // plain: written here, and the block filled again
      if (!write_all(f->fd_, f->block_, size)) f->failed_ = true;
      std::memmove(f->block_, f->block_ + size, excess);
      f->at_ = f->block_ + excess;
      return;
    }
    char* full = f->block_;
    {
      std::unique_lock<std::mutex> lock(mu);
      done.wait(lock, [this] { return queued < queue_cap; });
      f->block_ = take_block(lock);
    }
    std::memcpy(f->block_, full + size, excess);
    f->at_ = f->block_ + excess;
    f->end_ = f->block_ + out_file::block_size;
    {
      std::lock_guard<std::mutex> lock(mu);
      queue[(head + queued) % queue_cap] = {f, full, size};
      ++queued;
      ++f->in_flight_;
    }
    work.notify_one();
  }

  // Opens name for writing once its blocks are there: a file that could not
  // be written is not truncated.
  out_file* open_named(const char* name) {
    out_file* f = open(-1);
    if (!f) {
      errno = ENOMEM;
      return nullptr;
    }
    f->fd_ = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (f->fd_ < 0) {
      const int e = errno;
      close(f);
      errno = e;
      return nullptr;
    }
    return f;
  }

  bool flush(out_file* f) {
    hand_over(f);
    std::unique_lock<std::mutex> lock(mu);
    done.wait(lock, [f] { return f->in_flight_ == 0; });
    return !f->failed_;
  }

  bool close(out_file* f) {
    flush(f);
    bool ok = !f->failed_;
    if (f->fd_ >= 0 && ::close(f->fd_) != 0) ok = false;
    bool last;
    {
      std::lock_guard<std::mutex> lock(mu);
      pool[pooled++] = f->block_;
      out_file** link = &newest_open;
      while (*link != f) link = &(*link)->next_open_;
      *link = f->next_open_;
      last = --files_open == 0;
    }
    delete f;
    if (last) stop_thread();
    return ok;
  }

  void flush_all() {
    std::vector<out_file*> open_files;
    for (out_file* f = newest_open; f; f = f->next_open_) open_files.push_back(f);
    for (size_t i = open_files.size(); i-- > 0;) flush(open_files[i]);  // oldest first
  }
};

namespace {
out_file_impl& impl() {
  static out_file_impl w;
  return w;
}
}  // namespace

void out_file::hand_over() { impl().hand_over(this); }

void out_file::write(const char* data, size_t n) {
  while (n > 0) {
    const size_t k = n < size_t(end_ - at_) ? n : size_t(end_ - at_);
    std::memcpy(at_, data, k);
    advance(at_ + k);
    data += k;
    n -= k;
  }
}

out_file* out_open(const char* name) {
  return impl().open_named(name);
}

out_file* out_open_fd(int fd) { return impl().open(fd); }
bool out_flush(out_file* f) { return impl().flush(f); }
bool out_close(out_file* f) { return impl().close(f); }
void out_flush_all() { impl().flush_all(); }
