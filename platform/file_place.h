// Where a file name leads, links followed, and whether two names are one
// file: the checks that keep an output from overwriting another file.
#pragma once

#include <string>

// Where a name leads: the file itself when it exists, otherwise the
// canonical path it would be created at.
struct file_place {
  bool exists = false;
  bool regular = false;  // an existing regular file
  bool folder = false;   // an existing folder
  unsigned long long dev = 0, ino = 0;
  std::string path;  // canonical; empty when it cannot be resolved
};

// The name of the file that opening name would reach: a symbolic link is
// followed, link after link, to its final target, which need not exist yet
// (opening with mode "w" creates it there). After 40 links, as in the
// system's own lookup, the name is left as it is: it cannot be opened.
std::string final_target(const std::string& name);

file_place locate_file(const std::string& name);

// True when a and b are the same file: by device and inode when both
// exist, else by canonical path.
bool same_place(const file_place& a, const file_place& b);
