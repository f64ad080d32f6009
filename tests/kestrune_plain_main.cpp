// kestrune with each block of its output files written on the run's own
// thread when it fills (the plain path of platform/out_file.h): the build
// that the tests and bench/long_run.sh hold the threaded one to, byte for
// byte.
#include "driver/run.h"
#include "platform/out_file.h"

int main() {
  out_writer_thread = false;
  return kestrune_main();
}
