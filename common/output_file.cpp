// Staged output files: written under a temporary name beside the final one
// and renamed into place when complete; removed on failure or a signal.
#include "common/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/file.h>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

// The temporary names of the staged files now open, for the signal
// handler: a fixed table of fixed-size names, so that the handler reads
// nothing that an allocation could move.
constexpr int max_staged = 16;
constexpr size_t max_temp_name = PATH_MAX + 32;
char staged_names[max_staged][max_temp_name];
std::atomic<bool> staged_used[max_staged];

int register_staged(const std::string& name) {
  if (name.size() >= max_temp_name) return -1;
  for (int i = 0; i < max_staged; ++i) {
    bool expected = false;
    if (!staged_used[i].load() && staged_used[i].compare_exchange_strong(expected, true)) {
      std::memcpy(staged_names[i], name.c_str(), name.size() + 1);
      return i;
    }
  }
  return -1;
}

void unregister_staged(const std::string& name) {
  for (int i = 0; i < max_staged; ++i)
    if (staged_used[i].load() && name == staged_names[i]) staged_used[i].store(false);
}

void on_signal(int sig) {
  for (int i = 0; i < max_staged; ++i)
    if (staged_used[i].load()) ::unlink(staged_names[i]);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::string folder_of(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string base_of(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

constexpr char temp_infix[] = ".tmp-";
constexpr size_t temp_random = 6;  // mkstemp's XXXXXX

// The start of the temporary names for a final name's base: "." + base,
// cut so that the whole, with ".tmp-XXXXXX", fits the folder's longest name.
std::string temp_stem(const std::string& folder, const std::string& base) {
  long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (most <= 0) most = 255;
  size_t room = size_t(most) - 1 - (sizeof temp_infix - 1) - temp_random;
  std::string stem(1, '.');
  stem.append(base, 0, std::min(base.size(), room));
  return stem;
}

// Renames from onto to unless to exists: renameat2's RENAME_NOREPLACE, or
// where the file system lacks it a hard link (which fails on an existing
// name too) and the removal of the old name.
bool rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

}  // namespace

bool staged_file::open(const std::string& final_name, bool replace) {
  discard();
  written_back_ = 0;
  final_ = final_name;
  replace_ = replace;
  error_.clear();
  // Beside the final file (its link target's folder when it is a link), so
  // that the rename stays on one file system.
  file_place where = locate_file(final_name);
  if (where.folder) {
    error_ = "it is a folder";
    return false;
  }
  struct stat out;
  if (where.exists && ::fstat(STDOUT_FILENO, &out) == 0 && (unsigned long long)out.st_dev == where.dev &&
      (unsigned long long)out.st_ino == where.ino) {
    // The caller's standard output (/dev/stdout sent to a file by "> h.csv"
    // or ">> log"): the shell has opened it already, so it is written
    // through that descriptor, at its place and in its mode, not replaced.
    int fd = ::dup(STDOUT_FILENO);
    file_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!file_) {
      error_ = std::strerror(errno);
      if (fd >= 0) ::close(fd);
    }
    return file_ != nullptr;
  }
  if (where.exists && !where.regular) {
    // A device, a FIFO or a socket (/dev/stdout, /dev/null, a pipe to
    // another program) is written as it is: renaming over it would replace
    // the device node itself.
    file_ = std::fopen(final_name.c_str(), "wb");
    if (!file_) error_ = std::strerror(errno);
    return file_ != nullptr;
  }
  std::string target = where.path.empty() ? final_name : where.path;
  const std::string folder = folder_of(target);
  std::string pattern = folder + "/" + temp_stem(folder, base_of(target)) + temp_infix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  int fd = ::mkstemp(buf.data());
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  temp_ = buf.data();
  ::flock(fd, LOCK_EX | LOCK_NB);
  // The replaced file's permissions (not its owner, which takes privilege),
  // or those of a new file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat old;
  if (where.exists && where.regular && ::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  else ::fchmod(fd, 0666 & ~mask);
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    error_ = std::strerror(errno);
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  register_staged(temp_);
  return true;
}

bool staged_file::finish() {
  if (finished_) return true;
  if (!file_) {
    if (error_.empty()) error_ = "not open";
    return false;
  }
  bool ok = !std::ferror(file_);
  if (!ok) error_ = "write error";
  if (ok && std::fflush(file_) != 0) ok = false, error_ = std::strerror(errno);
  if (ok && !temp_.empty() && ::fsync(fileno(file_)) != 0 && errno != EINVAL && errno != EROFS)
    ok = false, error_ = std::strerror(errno);
  if (std::fclose(file_) != 0 && ok) ok = false, error_ = std::strerror(errno);
  file_ = nullptr;
  if (!ok) {
    discard();
    return false;
  }
  finished_ = true;
  return true;
}

bool staged_file::start_writeback() {
  if (!file_ || temp_.empty()) return true;
  errno = 0;
  if (std::fflush(file_) != 0) {
    error_ = errno ? std::strerror(errno) : "write error";
    return false;
  }
  const off_t end = ::lseek(fileno(file_), 0, SEEK_CUR);
  if (end > written_back_) {
    ::sync_file_range(fileno(file_), written_back_, end - written_back_, SYNC_FILE_RANGE_WRITE);  // a hint: no error to report
    written_back_ = end;
  }
  return true;
}

bool staged_file::commit() {
  if (!finish()) return false;
  finished_ = false;
  if (temp_.empty()) return true;  // written in place
  file_place where = locate_file(final_);
  std::string target = where.path.empty() ? final_ : where.path;
  bool ok = replace_ ? ::rename(temp_.c_str(), target.c_str()) == 0 : rename_no_replace(temp_.c_str(), target.c_str());
  if (!ok) {
    error_ = errno == EEXIST ? "a file of that name appeared while this run was writing (another run?); it was left "
                               "as it is and nothing was written"
                             : std::strerror(errno);
    ::unlink(temp_.c_str());
  }
  unregister_staged(temp_);
  temp_.clear();
  return ok;
}

void staged_file::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  finished_ = false;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    unregister_staged(temp_);
    temp_.clear();
  }
}

std::vector<leftover_file> leftover_temporaries(const std::string& final_name) {
  std::vector<leftover_file> found;
  file_place where = locate_file(final_name);
  if (where.exists && !where.regular) return found;
  std::string target = where.path.empty() ? final_name : where.path;
  const std::string folder = folder_of(target);
  const std::string stem = temp_stem(folder, base_of(target)) + temp_infix;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() != stem.size() + temp_random || name.compare(0, stem.size(), stem) != 0) continue;
    std::string path = folder + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat sb;
    // A run still writing it holds its lock.
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      found.push_back({path, (unsigned long long)sb.st_size});
    ::close(fd);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const leftover_file& a, const leftover_file& b) { return a.name < b.name; });
  return found;
}

void remove_staged_files_on_signal() {
  // SIGPIPE: one output is a pipe whose reader has gone, the others are
  // staged files.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal the caller ignores stays ignored (nohup, a shell's trap):
    // a write to a closed pipe then fails as a write error instead.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    std::signal(sig, on_signal);
  }
}
