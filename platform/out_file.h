// The output files of the histories: buffered streams that hand each full
// block to a writer thread, so that the copy into the system's page cache
// runs beside the computation. The program writes its lines straight into
// the block being filled; nothing else copies them.
//
// Every byte handed to a file reaches it, in the order handed, whatever the
// exit: out_close() writes a file's bytes and closes it; out_flush_all()
// (called by the fatal exit) writes the bytes of every file still open.
// The writer thread runs while a file is open and is joined when the last
// one closes; a process must not fork while a file is open.
#pragma once

#include <cassert>
#include <cstddef>

class out_file {
 public:
  // The bytes of each write but the last: 1 MiB, so that every write
  // starts at a multiple of 1 MiB in the file, as a copy with that block
  // size does (the page cache then holds the file in large pages, which
  // cost less to fill and to truncate than small ones).
  static constexpr size_t block_size = size_t(1) << 20;
  // The most a request for room may ask.
  static constexpr size_t room_max = 64;

  // Room for n more bytes (n <= room_max) at the end of the file's text:
  // the bytes written there are the file's once advance() is called with
  // their end. They may run past the block's end; advance() hands the full
  // block to the writer and carries the excess into the next one.
  char* room([[maybe_unused]] size_t n) {
    assert(n <= room_max);
    return at_;
  }
  void advance(char* end) {
    at_ = end;
    if (at_ >= end_) hand_over();
  }

  // Appends n bytes.
  void write(const char* data, size_t n);

 private:
  friend struct out_file_impl;
  // The block's first block_size bytes (or, at a flush, what it holds) to
  // the writer, and a fresh block holding the excess.
  void hand_over();

  char* block_ = nullptr;
  char* at_ = nullptr;
  char* end_ = nullptr;
  int fd_ = -1;
  int in_flight_ = 0;   // blocks handed over and not yet written
  bool failed_ = false;  // a write or the close failed
  out_file* next_open_ = nullptr;
};

// Opens name as fopen(name, "w") does: created with permissions 0666 less
// the umask, or truncated. nullptr, with errno set, when it cannot be.
out_file* out_open(const char* name);
// The same over a descriptor already open for writing, which the file then
// owns (tests: a temporary file whose bytes they read back).
out_file* out_open_fd(int fd);

// Writes every byte handed to f and waits until they are in the file.
// False when a write of f has failed.
bool out_flush(out_file* f);

// Writes every byte handed to f, closes it and frees it. False when any
// write of f or the close failed.
bool out_close(out_file* f);

// out_flush() of every open file, in the order they were opened: the fatal
// exit calls it before the process ends, so the lines written so far stay.
void out_flush_all();

// True (the default): full blocks are written by the writer thread. False:
// each is written on the calling thread when it is handed over, the plain
// path that the tests and the plain build hold the threaded one to. Set
// only while no file is open.
extern bool out_writer_thread;
