// Files that kestrune-verify and kestrune-gen write: a file written under a
// temporary name beside its final one and renamed into place only when it
// is complete, so that no reader ever sees half a file and a failed run
// leaves whatever was there before.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_place.h"

// An output in the making. open() creates a temporary file in the final
// name's folder, "." + the final name + ".tmp-" + six characters, the final
// name cut short where that would pass the folder's name length (so every
// name the file system takes works); commit() flushes it to the disk and
// renames it over the final name. The temporary file is held under an
// exclusive flock while it is open, which tells a leftover of an ended run
// from one another run is writing. Anything short of a commit (an error, an exception, the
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

  // Creates the temporary file for final_name: in the mode of the regular
  // file it will replace, or 0666 less the umask as an ordinary new file.
  // With replace false, the commit never replaces a file: a file that has
  // appeared under the final name meanwhile (another run) makes it fail
  // and is left as it is.
  bool open(const std::string& final_name, bool replace = true);
  FILE* stream() const { return file_; }
  const std::string& temp_name() const { return temp_; }
  const std::string& final_name() const { return final_; }
  // Flushes the file to the disk and closes it, leaving it under its
  // temporary name; false (and the temporary file removed) when a write or
  // the flush failed. Lets several outputs be completed before any of them
  // replaces its final name.
  bool finish();
  // finish() if not done yet, then renames into place; false (and the
  // temporary file removed) when a write, the flush or the rename failed,
  // or when replace was false and the final name exists by now.
  bool commit();
  // Hands what was written so far to the kernel and asks it to start
  // writing that to the disk without waiting (sync_file_range), so that the
  // fsync of finish() finds little left to wait for while the writer goes
  // on. Only for a staged regular file (nothing otherwise); false, with the
  // reason in error(), when handing the buffered bytes over failed.
  bool start_writeback();
  // The descriptor of the open temporary file (for a library that writes
  // through its own handle on the name), -1 when none.
  int descriptor() const { return file_ ? fileno(file_) : -1; }
  // Removes the temporary file, if any.
  void discard();
  const std::string& error() const { return error_; }

 private:
  FILE* file_ = nullptr;
  bool finished_ = false;  // closed by finish(), not renamed yet
  long long written_back_ = 0;  // bytes whose writeback has been started
  bool replace_ = true;
  std::string final_, temp_, error_;
};

// The temporary files beside final_name that a staged_file for it would
// have made (by their name) and that no process holds open for writing (no
// flock): what a run ended by SIGKILL or a power cut left behind.
struct leftover_file {
  std::string name;
  unsigned long long size = 0;  // bytes
};
std::vector<leftover_file> leftover_temporaries(const std::string& final_name);

// Removes every staged file that is still open when the process is ended
// by SIGINT, SIGTERM, SIGHUP or SIGPIPE, then ends it as that signal would.
// Signals the process ignores stay ignored. Call once, early in main().
void remove_staged_files_on_signal();
