// The histories to check: kestrune's text layout and any tool's text or
// CSV table, NumPy .npy, MATLAB .mat (5 and 7.3), WAV and Universal File
// Format dataset 58 (ASCII and binary), read into compact arrays.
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

enum class history_format { by_name, text, csv, npy, mat, wav, uff };
// The format a name's extension selects: .csv, .npy, .mat, .wav, .uff or
// .unv (UFF), anything else text.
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

// How to read a file that is not in kestrune's own layouts (the options of
// the same names). Empty or 0: not given.
struct read_options {
  // The column of a table, the field of a structured .npy, the column of a
  // 2-D array or MAT matrix, the channel of a WAV file, the record of a UFF
  // file: a number from 1, or a name (a table's header, a field, the ID line
  // or ordinate label of a UFF record; case ignored, with or without the
  // unit in brackets).
  std::string column;
  // Samples per second of a file without time (a table without a time
  // column, a plain array, a MAT variable without time or fs).
  double rate = 0;
  // WAV: the unit per full scale of an integer file, per unit of a float one.
  double scale = 0;
  // MAT: the variable to read.
  std::string variable;
  // Threads for reading kestrune's text and .npy layouts (the values and
  // the time grid the same for any count).
  int threads = 1;
  // The fast paths for kestrune's text and for .npy records with a time
  // field (threads, the time grid checked in stretches); false reads every
  // file one value after another. Both give the same history and the same
  // messages.
  bool fast = true;
};

// Reads a history file. A text file holds one quantity, the one named by
// text_holds; CSV, .npy and .mat files in kestrune-gen's layouts hold time
// and any of the three, as their header, fields or variables say, and a
// UFF file as its records' ordinate types say. Any other file gives one
// column (the one opt.column names, or its only one besides the time) as
// text_holds, its time from a time column (a table's "time..." or "t", the
// first of a table without header or of a 2-D array, a .npy field or MAT
// variable time or t, a MAT scalar fs, a UFF record's abscissa, a WAV
// file's rate) or from opt.rate. Every time must sit on one uniform
// grid to within the precision it is printed with (binary times to within
// 1e-12 of their size), so that a long history whose printed times repeat
// is accepted. Throws input_error naming the file (and the line of a text
// file) for: a file that cannot be read, text that is not numbers in the
// layout, a non-finite value or one beyond the absurd limits, fewer than
// two samples, a time off the grid, units in a file that contradict the
// ones given, a column, record, channel or variable that is not there or
// not chosen among several, a file cut short or damaged, a time given both
// by the file and by opt.rate that disagree.
history read_history(const std::string& name, history_format format, unit_system units,
                     quantity text_holds, const read_options& opt = {});

// How many times, since the program began, a fast reader gave up on a file
// (something refused, or a layout it does not take) and the file was read
// again one value after another: for the tests that a file takes the fast
// path.
long fast_readers_gave_up();
