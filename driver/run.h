// The run driver: dialogue, sample-rate rule, segment loop and report.
#pragma once

// Frame sizing and input summary: m, ns, np, nstages, T, df, fmax, and the
// overall rms values of the input PSD.
void fftsize();

// Steps of a run, in order; kestrune_main runs all of them.
void run_dialogue();   // banner to the derived nt, T and dt
// Its last step, from dur and sr as read: tmax, the duration cap, the two
// rate checks and the derived nt, T and dt; ends the run when they fail.
void apply_rate_rule();
// After fftsize: a warning when the fine grid's grms falls more than 1 dB
// from that of the PSD breakpoints (narrow peaks between grid points).
void warn_of_lost_peaks();
void run_segments();   // the segment loop
int run_report();      // closes the outputs, reports, returns the key's code
int kestrune_main();
