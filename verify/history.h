// The histories to check: kestrune's text layout, CSV, NumPy .npy and
// MATLAB .mat, read into compact arrays.
#pragma once

#include <string>
#include <vector>

// Units of the files: kestrune's (acceleration G, velocity inch/sec,
// displacement inch) or SI (m/s^2, m/s, m).
enum class unit_system { kestrune, si };

// Acceleration of gravity in the velocity unit per second: kestrune's 386
// inch/sec^2 per G, or the standard 9.80665 m/s^2.
double gravity_in(unit_system u);
const char* velocity_unit(unit_system u);      // "inch/sec" or "m/s"
const char* displacement_unit(unit_system u);  // "inch" or "m"

enum class history_format { by_name, text, csv, npy, mat };
// The format a name's extension selects: .csv, .npy, .mat, anything else text.
history_format format_of(const std::string& name, history_format asked);

enum class quantity { acceleration, velocity, displacement };

// Values beyond these are refused as no shaker history (G, and the
// velocity or displacement unit).
constexpr double absurd_accel = 1e6;
constexpr double absurd_motion = 1e6;

// Samples are kept as float (4 bytes each): eight printed digits, which is
// what kestrune writes, lose nothing that the analysis can see, and a
// history of all three quantities stays within 12 bytes per sample. The
// time column is checked while it is read and not kept.
struct history {
  std::vector<float> accel;  // G (converted from m/s^2 when the files are SI)
  std::vector<float> vel;    // velocity unit; empty when the file has none
  std::vector<float> disp;   // displacement unit; empty when the file has none
  double t0 = 0;             // s, time of the first sample
  double dt = 0;             // s, the uniform step
  size_t size() const;       // samples of whichever quantity is present
};

// Reads a history file. A text file holds one quantity, the one named by
// text_holds; CSV, .npy and .mat files hold time and any of the three, as
// their header, fields or variables say. Every time must sit on one uniform
// grid to within the precision it is printed with (binary times to within
// 1e-12 of their size), so that a long history whose printed times repeat
// is accepted. Throws input_error naming the file (and the line of a text
// file) for: a file that cannot be read, text that is not numbers in the
// layout, a non-finite value or one beyond the absurd limits, fewer than
// two samples, a time off the grid, and units in a file that contradict
// the ones given.
history read_history(const std::string& name, history_format format, unit_system units,
                     quantity text_holds);
