// The console: formatted output, reads from standard input or a test's
// text, the final key and the fatal-error exit.
#include "platform/console.h"

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "platform/format.h"
#include "platform/out_file.h"

FILE* con_out = stdout;
void (*fatal_hook)() = nullptr;

namespace {
text_scanner* make_console_in() {
  // Built only on the first con_in() call, since the static pointer there is initialized once, so
  // attach_fd runs once.
  static text_scanner s;
  s.attach_fd(STDIN_FILENO);
  return &s;
}
}  // namespace

text_scanner& con_in() {
  static text_scanner* s = make_console_in();
  return *s;
}

int kprintf(const char* fmt, ...) {
  std::string s;
  va_list ap;
  va_start(ap, fmt);
  kvformat(s, fmt, ap);
  va_end(ap);
  // The count is what fwrite accepted, which can be below the formatted length on a write error.
  return int(std::fwrite(s.data(), 1, s.size(), con_out));
}

namespace {
inline bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

bool con_read_word(char* dst, size_t cap) {
  // Flushes first so that a prompt written with kprintf appears before the read blocks.
  std::fflush(con_out);
  text_scanner& in = con_in();
  in.skip_space();
  size_t n = 0;
  bool fits = true;
  for (int c; (c = in.peek()) >= 0 && !is_space(c); in.advance()) {
    // One byte is kept for the terminator: with cap 4, "abc" fits, while "abcd" stops at n = 3 and
    // gives false. With cap 0 nothing is stored at all.
    if (n + 1 >= cap) {
      // Too long: stop here rather than read on, since a console input
      // without white space (such as /dev/zero) would never end the word.
      fits = false;
      break;
    }
    dst[n++] = char(c);
  }
  if (cap > 0) dst[n] = '\0';
  return fits;
}

void con_read_float(float& value) {
  std::fflush(con_out);
  scan_number(con_in(), value);
}

int con_read_key() {
  std::fflush(con_out);
  // A source other than standard input, or a standard input that is not a terminal, takes the
  // character scan below.
  if (con_in().source_fd() == STDIN_FILENO && isatty(STDIN_FILENO)) {
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios raw = saved;
      raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      unsigned char c = 0;
      ssize_t r = ::read(STDIN_FILENO, &c, 1);
      // The saved settings come back before returning, whether or not the read got a byte; a
      // failed or empty read gives 0.
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return r == 1 ? c : 0;
    }
  }
  text_scanner& in = con_in();
  // Line ends left by earlier reads, such as the one after the last number, are skipped.
  for (int c; (c = in.peek()) >= 0; in.advance()) {
    if (c != '\n' && c != '\r') {
      in.advance();
      return c;
    }
  }
  return 0;
}

void fatal_exit() {
  std::fflush(nullptr);
  out_flush_all();
  if (fatal_hook) fatal_hook();
  std::exit(1);
}

void fatal(const char* fmt, ...) {
  std::string s;
  va_list ap;
  va_start(ap, fmt);
  kvformat(s, fmt, ap);
  va_end(ap);
  std::fwrite(s.data(), 1, s.size(), con_out);
  fatal_exit();
}
