// The figure for the test report, drawn with PLplot.
#pragma once

#include <string>

#include "verify/check.h"
#include "verify/report.h"

// The PLplot device for a file name, chosen by its extension (svg, pdf,
// png, ps, eps; any case) among the devices installed. Throws input_error
// for another extension or when no installed device writes that format.
std::string plot_device(const std::string& file);

// Draws the figure into file (kestrune-verify gives a temporary name beside
// the final one, temporary true, and renames it when PLplot is done; PLplot
// ending the process on an error removes it) with the device that
// plot_device chose: (1) the random part's PSD against the specification,
// its tolerance band and abort limits on log-log axes, tones marked; (2)
// the history over time, steps marked; (3) the distribution of the random
// part's amplitudes against the Gaussian of the same mean and rms, on a log
// density axis.
void write_plot(const std::string& file, bool temporary, const std::string& device, const report_names& names,
                const specification& spec, const verification& v, const std::vector<float>& random_part);
