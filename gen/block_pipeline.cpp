// Formatting on helper threads, writing in order.
#include "gen/block_pipeline.h"

#include <algorithm>

block_pipeline::block_pipeline(std::vector<history_writer*> writers, int helpers, size_t columns)
    : writers_(std::move(writers)), columns_(columns) {
  // Two pieces a thread in the ring: one being formatted, one waiting.
  const int threads = std::max(1, helpers);
  ring_.resize(size_t(2 * (threads + 1)));
  for (job& j : ring_) {
    j.values.resize(columns_ * piece);
    j.bytes.resize(writers_.size());
  }
  start_threads(threads_, threads, [this] { work(); });
}

block_pipeline::~block_pipeline() { stop(); }

void block_pipeline::stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
  }
  work_.notify_all();
  turn_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

history_writer* block_pipeline::failed() const {
  std::lock_guard<std::mutex> lock(m_);
  return failed_;
}

bool block_pipeline::submit(uint64_t first, size_t n, const double* const* cols) {
  for (size_t at = 0; at < n; at += piece) {
    const size_t count = std::min(piece, n - at);
    std::unique_lock<std::mutex> lock(m_);
    // A free slot: the oldest piece written. While none is, the caller
    // takes a queued piece itself (the helpers are behind), or waits.
    while (submitted_ - written_ >= ring_.size() && !failed_ && !error_) {
      if (claimed_ < submitted_) {
        const uint64_t seq = claimed_++;
        lock.unlock();
        process(seq);
        lock.lock();
      } else {
        turn_.wait(lock);
      }
    }
    if (error_) {
      lock.unlock();
      rethrow_error();
    }
    if (failed_) return false;
    job& j = ring_[submitted_ % ring_.size()];
    lock.unlock();
    // The slot is the caller's until submitted_ moves past it.
    j.first = first + at;
    j.n = count;
    for (size_t c = 0; c < columns_; ++c)
      if (cols[c]) std::copy_n(cols[c] + at, count, j.values.begin() + long(c * piece));
    lock.lock();
    ++submitted_;
    lock.unlock();
    work_.notify_one();
  }
  return true;
}

bool block_pipeline::finish() {
  {
    std::unique_lock<std::mutex> lock(m_);
    // The caller takes what no helper has taken (all of it when none started).
    while (claimed_ < submitted_ && !failed_ && !error_) {
      const uint64_t seq = claimed_++;
      lock.unlock();
      process(seq);
      lock.lock();
    }
    turn_.wait(lock, [this] { return written_ == submitted_ || failed_ || error_; });
  }
  stop();
  if (error_) std::rethrow_exception(error_);
  return failed_ == nullptr;
}

void block_pipeline::rethrow_error() {
  stop();
  std::rethrow_exception(error_);
}

void block_pipeline::work() {
  for (;;) {
    uint64_t seq;
    {
      std::unique_lock<std::mutex> lock(m_);
      work_.wait(lock, [this] { return stopping_ || claimed_ < submitted_; });
      if (claimed_ == submitted_) return;  // stopping, nothing left
      seq = claimed_++;
    }
    process(seq);
  }
}

// Formats piece seq for every writer, waits for its turn, writes it.
void block_pipeline::process(uint64_t seq) {
  job& j = ring_[seq % ring_.size()];
  const double* cols[max_axes * n_quantities] = {};
  for (size_t c = 0; c < columns_; ++c) cols[c] = j.values.data() + c * piece;
  bool skip;
  {
    std::lock_guard<std::mutex> lock(m_);
    skip = failed_ != nullptr || error_ != nullptr;
  }
  // A piece that cannot be formatted (no memory for its text) stops the
  // pipeline: nothing after it is written, and the caller's submit() or
  // finish() throws what the formatting threw.
  std::exception_ptr error;
  if (!skip) try {
      for (size_t w = 0; w < writers_.size(); ++w) {
        j.bytes[w].clear();
        writers_[w]->format_block(j.first, j.n, cols, j.bytes[w]);
      }
    } catch (...) {
      error = std::current_exception();
    }
  std::unique_lock<std::mutex> lock(m_);
  if (error && !error_) error_ = error;
  turn_.wait(lock, [this, seq] { return written_ == seq; });
  if (!failed_ && !error_) {
    // Only the thread whose turn it is writes; the others format meanwhile.
    lock.unlock();
    history_writer* bad = nullptr;
    for (size_t w = 0; w < writers_.size() && !bad; ++w)
      if (!writers_[w]->put_bytes(j.bytes[w])) bad = writers_[w];
    lock.lock();
    if (bad && !failed_) failed_ = bad;
  }
  ++written_;
  lock.unlock();
  turn_.notify_all();
}
