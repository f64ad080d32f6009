// The generator rand15: every random draw of a run comes from it.
#include "driver/state.h"
#include "synth/synth.h"

int rand15() {
  rand15_state = rand15_state * 214013u + 2531011u;
  return int((rand15_state >> 16) & 0x7FFFu);
}
