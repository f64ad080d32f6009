// The output side of kestrune-gen on several threads: blocks of the history
// are turned into bytes (text, CSV, NPY: history_writer::format_block) on
// helper threads, several at once, and written in the history's order, while
// the main thread makes the next blocks. The bytes are those of the writers'
// own write(): formatting depends on nothing but the block, and the writes
// keep the order of the samples.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gen/threads.h"
#include "gen/writers.h"

class block_pipeline {
 public:
  // writers: those whose formats_blocks() is true, opened. helpers: threads
  // beside the caller's (those the system refuses to start are done
  // without: the caller formats what no helper takes). columns: how many of the
  // max_axes * n_quantities column pointers a block carries (the first ones).
  block_pipeline(std::vector<history_writer*> writers, int helpers, size_t columns);
  ~block_pipeline();
  block_pipeline(const block_pipeline&) = delete;
  block_pipeline& operator=(const block_pipeline&) = delete;

  // Queues n samples from sample index first, copying every column (cols as
  // history_writer::write takes them), in pieces of at most piece samples.
  // When the queue is full the caller formats and writes a queued piece
  // itself. False once a writer has failed: failed() names it.
  bool submit(uint64_t first, size_t n, const double* const* cols);
  // Waits until everything queued is written and ends the threads; false
  // when a writer failed.
  bool finish();
  // The first writer that failed, or nullptr.
  history_writer* failed() const;

  // Samples a queued piece holds at most: memory stays bounded whatever the
  // frame (three quantities of one axis: 192 KiB of values and up to 650 KiB
  // of CSV a piece, two pieces a thread).
  static constexpr size_t piece = 8192;

 private:
  struct job {
    uint64_t first = 0;
    size_t n = 0;
    std::vector<double> values;               // columns x piece
    std::vector<byte_buffer> bytes;           // one per writer
  };
  void work();
  void process(uint64_t seq);
  void stop();
  // Ends the threads and throws what a formatting thread threw.
  [[noreturn]] void rethrow_error();

  std::vector<history_writer*> writers_;
  size_t columns_;
  std::vector<job> ring_;
  std::vector<std::thread> threads_;
  mutable std::mutex m_;
  std::condition_variable work_;  // helpers waiting for a piece
  std::condition_variable turn_;  // a piece written: turns, free slots, finish
  // Pieces queued, taken by a thread and written so far; piece s lives in
  // ring_[s % ring_.size()] until it is written.
  uint64_t submitted_ = 0, claimed_ = 0, written_ = 0;
  bool stopping_ = false;
  history_writer* failed_ = nullptr;
  std::exception_ptr error_;  // what a piece's formatting threw, first
};
