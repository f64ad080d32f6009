// A PSD given at breakpoints joined by straight lines on log-log axes: its
// value at a frequency and its exact area over any band.
#pragma once

#include <vector>

// Area (G^2 for a PSD in G^2/Hz) under the log-log interpolated PSD between
// lo and hi, clipped to the band freq.front() .. freq.back(); exact for each
// power-law piece. Pieces of zero width (equal frequencies, a step) add
// nothing. Requires ascending freq and positive psd of the same size.
double loglog_area(const std::vector<double>& freq, const std::vector<double>& psd, double lo,
                   double hi);

// Overall rms (square root of the area over the whole band).
double loglog_rms(const std::vector<double>& freq, const std::vector<double>& psd);

// The PSD at f, interpolated on log-log axes; outside the band the nearest
// end's value. At a step (two breakpoints at one frequency) the later
// breakpoint holds.
double loglog_at(const std::vector<double>& freq, const std::vector<double>& psd, double f);
