// The run driver: the dialogue with its output-name checks, the segment
// loop and the closing report.
#include "driver/run.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "driver/state.h"
#include "input/readers.h"
#include "output/output.h"
#include "platform/console.h"
#include "platform/file_place.h"
#include "synth/synth.h"

namespace {

file_place from_identity(const file_identity& id) {
  file_place p;
  p.exists = id.regular;
  p.regular = id.regular;
  p.dev = id.dev;
  p.ino = id.ino;
  return p;
}

// Standard input or output when it is a regular file (an answers file, a
// log of the console), which no output may replace.
file_place standard_stream(int fd) {
  file_place p;
  struct stat sb;
  if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
    p.exists = p.regular = true;
    p.dev = sb.st_dev;
    p.ino = sb.st_ino;
  }
  return p;
}

file_place outputs_opened[3];
int n_outputs_opened = 0;
char psd_name[name_cap];  // the PSD file's name as typed: input_name is reused for the sine file
double breakpoint_grms;   // overall rms of the PSD breakpoints as read, G

// Reads one output name, refuses one that would overwrite a file this run
// reads or writes, and opens it with mode "w".
out_file* open_output(char* name) {
  if (!con_read_word(name, name_cap))
    fatal("\n Error:  file names may not exceed 259 characters \n");
  file_place p = locate_file(name);
  if (p.regular || !p.exists) {
    bool clash = false;
    if (p.regular) {
      clash = same_place(p, from_identity(psd_identity)) ||
              same_place(p, from_identity(sine_identity)) ||
              same_place(p, standard_stream(STDIN_FILENO)) ||
              same_place(p, standard_stream(STDOUT_FILENO));
    }
    for (int i = 0; i < n_outputs_opened; ++i)
      if (outputs_opened[i].regular && same_place(p, outputs_opened[i])) clash = true;
    file_place gauss = locate_file("gauss.out");
    if ((!gauss.exists || gauss.regular) && same_place(p, gauss)) clash = true;
    if (clash)
      fatal("\n Error:  the output file %s would overwrite another file of this run \n", name);
  }
  out_file* f = out_open(name);
  if (!f) fatal(" Failed to open file: %s \n", name);
  outputs_opened[n_outputs_opened++] = locate_file(name);
  return f;
}

// Every segment recreates gauss.out: an input file that it is, by any
// name or link, would be emptied by the first segment.
void refuse_inputs_under_gauss_out() {
  file_place gauss = locate_file("gauss.out");
  if (!gauss.exists) return;  // the inputs exist: they have been read
  if (same_place(gauss, from_identity(psd_identity)))
    fatal("\n Error:  the input file %s would be overwritten by gauss.out \n", psd_name);
  if (same_place(gauss, from_identity(sine_identity)))
    fatal("\n Error:  the input file %s would be overwritten by gauss.out \n", st.input_name);
}

// A standard descriptor closed at start-up is opened on /dev/null; else the
// first file the run opens would take its number, and the console text
// would go into a history, or a history be read as the answers.
void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so open() returns fd itself.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) ::_exit(1);
  }
}

}  // namespace

void run_dialogue() {
  n_outputs_opened = 0;
  st.vprev = 0;
  st.dprev = 0;

  kprintf("\n\n kestrune    ver 1.2   August 12, 2008");
  kprintf("\n\n by the kestrune developers \n");
  kprintf("\n\n This program synthesizes a time history to satisfy");
  kprintf("\n a specified Sine-on-Random function. ");
  kprintf("\n\n Two input files are required. ");
  kprintf("\n\n The PSD input file must have two columns: ");
  kprintf("\n    Frequency(Hz) & PSD(G^2/Hz) ");
  kprintf("\n\n The Sine input file must have two columns: ");
  kprintf("\n    Frequency(Hz) & Accel(G peak) ");
  kprintf("\n\n Each input file may contain up to 100 coordinates. ");
  kprintf("\n The format is free, but no header lines are allowed. \n");

  read_psd_file();
  std::strcpy(psd_name, st.input_name);
  breakpoint_grms = rms_breakpoints();  // before intlog replaces them
  intlog();
  read_sine_file();
  refuse_inputs_under_gauss_out();

  kprintf("\n ******* Output Filenames ******** \n");
  kprintf("\n\n Enter the output acceleration time history filename. \n");
  st.accel_file = open_output(st.accel_name);
  kprintf("\n\n Enter the output velocity time history filename. \n");
  st.vel_file = open_output(st.vel_name);
  kprintf("\n\n Enter the output displacement time history filename. \n");
  st.disp_file = open_output(st.disp_name);

  kprintf("\n Enter the duration (seconds) \n");
  con_read_float(st.dur);

  double a = double(st.fmax) * 10.0;
  double b = double(st.fsine_max) * 10.0;
  double suggested = a < b ? b : a;
  kprintf("\n\n The minimum suggested sample rate is %10.3g (samples/sec). \n", suggested);

  kprintf("\n Enter the sample rate (samples/sec) \n");
  con_read_float(st.sr);
  apply_rate_rule();
}

void apply_rate_rule() {
  st.tmax = double(st.dur);
  // The product of two floats is exact in double.
  if (double(st.sr) * double(st.dur) > 65536.0) st.dur = float(65536.0 / double(st.sr));

  double bound = 2.0 * double(st.fmax);
  if (double(st.sr) < bound) fatal("\n Error:  the sample rate must be >= %14.5g \n", bound);
  bound = 4.0 * double(st.fsine_max);
  if (double(st.sr) < bound) fatal("\n Error:  the sample rate must be >= %14.5g \n", bound);

  double samples = double(st.sr) * double(st.dur);
  if (!(samples >= 1.0)) fatal("\n Error:  the duration must span at least one sample \n");
  // A rate near the bottom of the float range leaves a duration, a period
  // or a sample count that no integer or float holds.
  if (!std::isfinite(st.dur) || !std::isfinite(float(double(st.dur) * 2.1)) || !std::isfinite(samples))
    fatal("\n Error:  the sample rate is too low \n");

  st.nt = int32_t(samples);
  st.T = float(double(st.dur) * 2.1);
  st.dt = float(1.0 / double(st.sr));
}

void warn_of_lost_peaks() {
  // Narrow peaks between two points of the fine grid are lost to it.
  double db = 20.0 * std::log10(double(st.grms) / breakpoint_grms);
  if (db > 1.0 || db < -1.0)
    kprintf("\n Warning:  the fine grid holds %10.4g grms of the %10.4g grms that the PSD breakpoints give \n",
            double(st.grms), breakpoint_grms);
}

void run_segments() {
  int segments = 0;
  for (; segments < segment_cap && st.done != 1; ++segments) {
    kprintf("\n white ");
    white();
    kprintf("\n fft ");
    fft();
    kprintf("\n scalefft ");
    scalefft();
    kprintf("\n ifft ");
    ifft();
    kprintf("\n scaleth ");
    scaleth();
    kprintf("\n addsine ");
    addsine();
    integth();
  }
  // tsample is the last sample written: the last segment ran to its end.
  if (segments == segment_cap && st.done != 1 && st.tsample < st.tmax)
    kprintf("\n\n Warning:  the history ends after 200 segments, at %14.7e sec, before the duration entered \n",
            st.tsample);
}

int run_report() {
  // Close all three first, then report every stream that lost data: a
  // failed write must not pass for a finished history.
  out_file* files[3] = {st.accel_file, st.vel_file, st.disp_file};
  const char* names[3] = {st.accel_name, st.vel_name, st.disp_name};
  bool failed[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    if (files[i]) failed[i] = !out_close(files[i]);
  }
  st.accel_file = st.vel_file = st.disp_file = nullptr;
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    if (failed[i]) {
      kprintf("\n Error:  failed to write file: %s \n", names[i]);
      any = true;
    }
  }
  if (any) fatal_exit();

  kprintf("\n\n max accel = %10.3g G", double(st.accel_max));
  kprintf("\n min accel = %10.3g G \n", double(st.accel_min));
  kprintf("\n max vel = %10.3g in/sec", double(st.vel_max));
  kprintf("\n min vel = %10.3g in/sec \n", double(st.vel_min));
  kprintf("\n max disp = %10.3g in", double(st.disp_max));
  kprintf("\n min disp = %10.3g in \n", double(st.disp_min));
  kprintf("\n Output files \n");
  kprintf("\n %s \n %s \n %s \n", st.accel_name, st.vel_name, st.disp_name);
  kprintf("\n Output file units: accel(G), vel(in/sec), disp(in) \n");
  kprintf("\n Press any key to exit. \n");
  return con_read_key();
}

int kestrune_main() {
  fill_closed_standard_descriptors();
  run_dialogue();
  fftsize();
  warn_of_lost_peaks();
  run_segments();
  return run_report();
}
