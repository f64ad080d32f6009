// Locating file names through links and comparing them.
#include "platform/file_place.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

std::string final_target(const std::string& name) {
  std::string s = name;
  for (int links = 0; links < 40; ++links) {
    struct stat lb;
    // A name that lstat cannot reach, such as one not yet created, or that is not a link, ends the
    // walk as the final target.
    if (::lstat(s.c_str(), &lb) != 0 || !S_ISLNK(lb.st_mode)) return s;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(s.c_str(), buf, sizeof buf);
    // A target that fills the whole buffer may be cut short, so the walk stops at the current
    // name.
    if (n <= 0 || size_t(n) >= sizeof buf) return s;
    std::string target(buf, size_t(n));
    size_t slash = s.rfind('/');
    // A relative target is taken from the link's folder: link "d/l" pointing to "x" gives "d/x".
    if (target[0] != '/' && slash != std::string::npos) target = s.substr(0, slash + 1) + target;
    s = target;
  }
  return name;
}

file_place locate_file(const std::string& name) {
  file_place p;
  struct stat sb;
  if (::stat(name.c_str(), &sb) == 0) {
    p.exists = true;
    p.regular = S_ISREG(sb.st_mode);
    p.folder = S_ISDIR(sb.st_mode);
    p.dev = sb.st_dev;
    p.ino = sb.st_ino;
  }
  char buf[PATH_MAX];
  if (p.exists) {
    if (::realpath(name.c_str(), buf)) p.path = buf;
    return p;
  }
  std::string s = final_target(name);
  size_t slash = s.rfind('/');
  // Splits at the last slash: "/a" gives folder "/" and base "a", and "f" gives folder ".".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : s.substr(0, slash));
  std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
  if (!base.empty() && base != "." && base != ".." && ::realpath(dir.c_str(), buf)) {
    p.path = buf;
    if (p.path != "/") p.path += '/';
    p.path += base;
  }
  return p;
}

bool same_place(const file_place& a, const file_place& b) {
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  // Otherwise only matching non-empty paths count, so two unresolved names are never the same.
  return !a.path.empty() && a.path == b.path;
}
