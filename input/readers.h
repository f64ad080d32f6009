// Reading the Sine-on-Random specification: the PSD breakpoint file and the
// sine tone file, for kestrune's dialogue and, through the pair scanners,
// for the other tools.
#pragma once

#include "platform/scanner.h"

// Asks for the PSD file and reads its breakpoints into freq, psd, npsd and fmax.
void read_psd_file();
// Asks for the sine file and reads its tones into sine_freq, sine_amp, nsine
// and fsine_max.
void read_sine_file();

// Why a pair scanner stopped before the end of its pairs.
enum class pair_fault {
  none,                // every pair taken; the scan ended at the end of the
                       // text, at text that is not a number, or after 2500 pairs
  negative_frequency,  // a frequency below 0
  negative_value,      // a PSD or a peak below 0
  out_of_range,        // a number that a float cannot hold as a normal value
  descending,          // a PSD frequency below the one before it
  read_error,          // the source reported an error other than its end
};

struct pair_scan {
  pair_fault fault = pair_fault::none;
  int pair = 0;         // the pair the fault was found in, from 1 (pairs of
                        // frequency 0 count, as they use up one of the 2500)
  double f = 0, v = 0;  // its frequency and PSD or peak, as read
};

// The scanners behind both readers, over any text source; the caller has
// already reset the tables. scan_psd_pairs fills freq, psd, npsd and fmax;
// scan_sine_pairs fills sine_freq, sine_amp, nsine and fsine_max. With echo
// set, each pair taken is printed on the console as kestrune's dialogue
// shows it. At a descending frequency the offending pair is already stored
// at index npsd. They never end the run: the fault comes back.
pair_scan scan_psd_pairs(text_scanner& in, bool echo);
pair_scan scan_sine_pairs(text_scanner& in, bool echo);

// kestrune's readers after the prompt and the open: the scanners with echo,
// ending the run with the reader's message on a fault.
void read_psd_pairs(text_scanner& in);
void read_sine_pairs(text_scanner& in);

// The PSD and sine files as opened, for telling later whether an output name
// would overwrite one of them. Zero when not opened.
struct file_identity {
  unsigned long dev = 0, ino = 0;
  bool regular = false;
};
extern file_identity psd_identity, sine_identity;
