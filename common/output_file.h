// Files that kestrune-verify and kestrune-gen write: a file written under a
// temporary name beside its final one and renamed into place only when it
// is complete, so that no reader ever sees half a file and a failed run
// leaves whatever was there before.
#pragma once

#include <cstdio>
#include <string>

#include "platform/file_place.h"

// An output in the making. open() creates a temporary file in the final
// name's folder; commit() flushes it to the disk and renames it over the
// final name. Anything short of a commit (an error, an exception, the
// destructor) removes the temporary file and leaves the final name as it
// was. A name that is an existing device, FIFO or socket (/dev/stdout, a
// pipe), or the file that standard output goes to, is written directly
// instead. Errors come back as false with the
// reason in error().
class staged_file {
 public:
  staged_file() = default;
  ~staged_file() { discard(); }
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  // Creates the temporary file for final_name (mode 0666 less the umask,
  // as an ordinary new file).
  bool open(const std::string& final_name);
  FILE* stream() const { return file_; }
  const std::string& temp_name() const { return temp_; }
  const std::string& final_name() const { return final_; }
  // Flushes the file to the disk and closes it, leaving it under its
  // temporary name; false (and the temporary file removed) when a write or
  // the flush failed. Lets several outputs be completed before any of them
  // replaces its final name.
  bool finish();
  // finish() if not done yet, then renames into place; false (and the
  // temporary file removed) when a write, the flush or the rename failed.
  bool commit();
  // Removes the temporary file, if any.
  void discard();
  const std::string& error() const { return error_; }

 private:
  FILE* file_ = nullptr;
  bool finished_ = false;  // closed by finish(), not renamed yet
  std::string final_, temp_, error_;
};

// Removes every staged file that is still open when the process is ended
// by SIGINT, SIGTERM, SIGHUP or SIGPIPE, then ends it as that signal would.
// Signals the process ignores stay ignored. Call once, early in main().
void remove_staged_files_on_signal();
