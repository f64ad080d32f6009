// The figure for the test report, drawn with PLplot, and the one-page PDF
// report around it.
#pragma once

#include <string>
#include <vector>

#include "common/tolerance.h"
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
// each line's deviation from its expected value in dB against the band and
// the abort limits, as a controller shows it; (3) the history over time,
// steps marked; (4) the distribution of the random part's amplitudes
// against the Gaussian of the same mean and rms, on a log density axis.
// Values are in --units (G or m/s^2, the PSD in G^2/Hz or (m/s^2)^2/Hz).
void write_plot(const std::string& file, bool temporary, const std::string& device, const report_names& names,
                const specification& spec, const verification& v, const std::vector<float>& random_part);

// The one-page test report (A4, PDF through PLplot's pdfcairo device): the
// verdict and the failing checks, the history and the specification, the
// tolerances, the table of every check with its share of the budget and its
// outcome, the failures, and the figure's panels. Written like the figure.
void write_report_page(const std::string& file, bool temporary, const report_names& names,
                       const specification& spec, const verification& v, const std::vector<float>& random_part);

// The pieces of the figure that tests can see without drawing.

// The unit of a time axis for a record spanning seconds: "s" up to 10
// minutes, "min" up to 2 hours, "h" beyond, so that no label needs an
// exponent (an 8-hour record reads 0 to 8 h).
struct time_axis {
  const char* unit;  // "s", "min" or "h"
  double seconds;    // seconds in one unit
};
time_axis time_axis_for(double seconds);

// A tolerance band over lo .. hi Hz in words for a figure, never in the
// option's syntax: "±3 dB", "+3/-6 dB", "±1.5 dB to 1000 Hz, ±3 dB above",
// "±3 dB to 500 Hz, +3/-6 dB 500-1000 Hz, ±3 dB above".
std::string band_words(const tolerance_band& band, double lo, double hi);

// text broken into lines of at most width characters, at the blanks after
// a comma or a semicolon where it can, else at any blank (a word longer
// than width stands alone on its line).
std::vector<std::string> wrap_text(const std::string& text, size_t width);

// Labels along an axis: label i covers x[i] .. x[i] + length[i]. Each, in
// order of x, goes to the lowest row (0 first) where it keeps gap from every
// label already there. Returns each label's row.
std::vector<int> label_rows(const std::vector<double>& x, const std::vector<double>& length, double gap);

// The lines above the PSD panel, in PLplot's text: the analysis (#gD is a
// Greek Delta), then the share of lines within the band, the lines beyond
// the abort limits and the worst line, in lines of at most chars
// characters: two at most, the band named rather than spelt out when its
// pieces would need more; and how many tone labels had no room.
std::vector<std::string> psd_subtitle(const specification& spec, const verification& v, size_t chars,
                                      int labels_left_out);

// The tone labels of the PSD panel, "100 Hz, 2 G", one per tone at freq on
// a log axis from f_lo to f_hi of width_mm, in characters char_mm high:
// each starts just right of its tone's line (left of it where it would run
// past the axis's end), in the lowest row where it touches no other label
// (label_rows, a character apart); shown false beyond four rows.
struct tone_label {
  double x_mm;       // where the label starts, from the axis's left end
  double length_mm;  // its estimated length
  int row;           // 0 at the bottom
  bool shown;
};
std::vector<tone_label> place_tone_labels(const std::vector<double>& freq, const std::vector<std::string>& text,
                                          double f_lo, double f_hi, double width_mm, double char_mm);

// The title: the history, what it was checked against, the verdict, and
// for FAIL or UNCERTAIN the checks that gave it ("FAIL: tones, PSD lines").
std::string figure_title(const report_names& names, const verification& v);

// The PSD axis's unit in PLplot's text: "G#u2#d/Hz" or "(m/s#u2#d)#u2#d/Hz".
std::string psd_unit_label(unit_system units);
