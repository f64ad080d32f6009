// PLplot figure: PSD against the tolerance band, the history over time, the amplitude distribution.
#include "verify/plot.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <plplot.h>
#include <unistd.h>
#include <vector>

#include "common/loglog.h"
#include "common/test_setup.h"
#include "verify/check_api.h"
#include "verify/errors.h"
#include "verify/strf.h"

namespace {

// Colour map 0 of the figure.
enum colour : PLINT { white, black, blue, band_fill, red, grid, bar_fill, orange, grey_line, ncolours };
const PLINT palette_r[ncolours] = {255, 0, 31, 204, 200, 225, 174, 230, 120};
const PLINT palette_g[ncolours] = {255, 0, 90, 228, 30, 225, 199, 110, 120};
const PLINT palette_b[ncolours] = {255, 0, 180, 204, 30, 225, 232, 0, 120};

// Scale of all text against PLplot's default size.
constexpr PLFLT text_scale = 0.72;

// The temporary file PLplot is writing, removed if PLplot gives up; empty
// when it writes the final name itself (a device or a pipe).
std::string plot_temp;

// PLplot ends the process through this on a fatal error: status 2, since
// it can only be the plot file that failed.
int on_plplot_exit(const char* message) {
  std::fprintf(stderr, "kestrune-verify: cannot draw the plot: %s\n", message);
  if (!plot_temp.empty()) ::unlink(plot_temp.c_str());
  return 2;
}

bool installed(const char* device) {
  const int cap = 128;
  const char* menu[cap];
  const char* names[cap];
  const char** pm = menu;
  const char** pn = names;
  int n = cap;
  plgFileDevs(&pm, &pn, &n);
  for (int i = 0; i < n; ++i)
    if (std::strcmp(names[i], device) == 0) return true;
  return false;
}

// Text for PLplot, which takes '#' as the start of an escape.
std::string literal(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '#') r += '#';
    r += c;
  }
  return r;
}

// PLplot drops a whole string that is not UTF-8, with an error on the
// console: a file name in another encoding keeps its other characters, each
// stray byte shown as '?'.
std::string utf8_or_marks(const std::string& s) {
  std::string r;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool ok = len > 0;
    for (size_t k = 1; ok && k < len; ++k) ok = cont(i + k);
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if (ok && len == 3) ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
    if (ok && len == 4) ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
    if (ok) {
      r.append(s, i, len);
      i += len;
    } else {
      r += '?';
      ++i;
    }
  }
  return r;
}

// The names as the figure shows them.
report_names printable(const report_names& given) {
  report_names r = given;
  for (std::string* s : {&r.accel, &r.psd, &r.sine, &r.velocity, &r.displacement, &r.profile, &r.title}) *s = utf8_or_marks(*s);
  for (std::string& s : r.notes) s = utf8_or_marks(s);
  return r;
}

// Characters, not bytes, of UTF-8 text.
size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<PLFLT> log10_of(const std::vector<double>& v, double floor) {
  std::vector<PLFLT> r;
  for (double x : v) r.push_back(std::log10(std::max(x, floor)));
  return r;
}

// The grid and the frame with its ticks; ytick the spacing of the y
// axis's labelled ticks (0: PLplot's choice).
void frame_box(const char* xopt, const char* yopt, double ytick = 0) {
  plcol0(grid);
  plwidth(0.5);
  plbox(xopt[0] == 'l' ? "gh" : "g", 0, 0, yopt[0] == 'l' ? "gh" : "g", ytick, 0);
  plcol0(black);
  plwidth(1);
  std::string x = std::string("bcnst") + (xopt[0] == 'l' ? "l" : "");
  std::string y = std::string("bcnstv") + (yopt[0] == 'l' ? "l" : "");
  plbox(x.c_str(), 0, 0, y.c_str(), ytick, 0);
}

// A panel's viewport, in the page's normalised coordinates.
struct box {
  double x0, x1, y0, y1;
};

// How the figure shows values: --units.
struct units_shown {
  double accel = 1;       // shown per G
  const char* unit = "G";  // PLplot text
  std::string psd_unit;
};
units_shown shown_in(unit_system u) {
  units_shown s;
  if (u == unit_system::si) {
    s.accel = g_si;
    s.unit = "m/s#u2#d";
  }
  s.psd_unit = psd_unit_label(u);
  return s;
}

// The PSD panel's range: a decade below the lowest breakpoint less the
// widest limit, a decade above the highest plus it.
struct psd_range {
  double f_lo, f_hi, p_lo, p_hi;
};
psd_range psd_range_of(const specification& spec, const verification& v, double scale) {
  const tolerance_band& band = v.options.tolerance;
  const tolerance_band abort_band = v.options.abort_limits();
  const double widest = band.widest(spec.freq.front(), spec.freq.back());
  const double tol = std::pow(10.0, std::max(widest, abort_band.widest(spec.freq.front(), spec.freq.back())) / 10);
  psd_range r;
  r.f_lo = std::pow(10.0, std::floor(std::log10(spec.freq.front() / 1.5)));
  r.f_hi = std::min(spec.freq.back() * 1.5, v.fs / 2);
  r.p_lo = std::pow(10.0, std::floor(std::log10(*std::min_element(spec.psd.begin(), spec.psd.end()) * scale / tol / 10)));
  r.p_hi = std::pow(10.0, std::ceil(std::log10(*std::max_element(spec.psd.begin(), spec.psd.end()) * scale * tol * 10)));
  return r;
}

// Panel 1: the PSD of the random part against the specification. Above the
// panel: its heading, the analysis and the result lines, and the legend in
// one row (outside the panel, so that it covers no band edge).
void psd_panel(const box& b, const specification& spec, const verification& v, double text) {
  const units_shown u = shown_in(v.options.units);
  const double scale = u.accel * u.accel;
  const welch_psd& p = v.psd;
  const tolerance_band& band = v.options.tolerance;
  const tolerance_band abort_band = v.options.abort_limits();
  const psd_range r = psd_range_of(spec, v, scale);
  const double lf_lo = std::log10(r.f_lo), lf_hi = std::log10(r.f_hi);
  const double lp_lo = std::log10(r.p_lo), lp_hi = std::log10(r.p_hi);

  plvpor(b.x0, b.x1, b.y0, b.y1);
  plwind(lf_lo, lf_hi, lp_lo, lp_hi);

  // The tolerance band (it may change with frequency), sampled finely on a
  // log axis, and the abort limits.
  std::vector<double> fs;
  const double fa = spec.freq.front(), fb = spec.freq.back();
  for (int i = 0; i <= 600; ++i) fs.push_back(fa * std::pow(fb / fa, i / 600.0));
  for (double f : spec.freq) fs.push_back(f);
  for (const tolerance_band* t : {&band, &abort_band})
    for (const tolerance_band::piece& pc : t->pieces)
      for (double e : {pc.lo, pc.hi})
        if (e > fa && e < fb) {
          fs.push_back(e * (1 - 1e-9));
          fs.push_back(e * (1 + 1e-9));
        }
  std::sort(fs.begin(), fs.end());
  std::vector<PLFLT> bx, by, ax, ayu, ayl;
  // Each side of the band and of the abort limits as given (they may differ).
  for (double f : fs) {
    double sp = loglog_at(spec.freq, spec.psd, f) * scale;
    bx.push_back(std::log10(f));
    by.push_back(std::log10(sp * std::pow(10.0, band.upper(f) / 10)));
    ax.push_back(std::log10(f));
    ayu.push_back(std::log10(sp * std::pow(10.0, abort_band.upper(f) / 10)));
    ayl.push_back(std::log10(sp / std::pow(10.0, abort_band.lower(f) / 10)));
  }
  for (size_t i = fs.size(); i-- > 0;) {
    bx.push_back(std::log10(fs[i]));
    by.push_back(std::log10(loglog_at(spec.freq, spec.psd, fs[i]) * scale / std::pow(10.0, band.lower(fs[i]) / 10)));
  }
  plcol0(band_fill);
  plfill(PLINT(bx.size()), bx.data(), by.data());
  frame_box("l", "l");

  std::vector<PLFLT> mx, my;
  for (long k = 1; k <= p.frame / 2 && size_t(k) < p.psd.size(); ++k) {
    double f = double(k) * p.df;
    if (f < r.f_lo || f > r.f_hi) continue;
    mx.push_back(std::log10(f));
    my.push_back(std::log10(std::max(p.psd[size_t(k)] * scale, r.p_lo / 10)));
  }
  plcol0(grey_line);
  pllsty(3);
  plline(PLINT(ax.size()), ax.data(), ayu.data());
  plline(PLINT(ax.size()), ax.data(), ayl.data());
  pllsty(1);
  plcol0(blue);
  plwidth(1.2);
  plline(PLINT(mx.size()), mx.data(), my.data());

  std::vector<PLFLT> sx = log10_of(spec.freq, 1e-300), sy;
  for (double x : spec.psd) sy.push_back(std::log10(std::max(x * scale, 1e-300)));
  plcol0(black);
  plwidth(2);
  plline(PLINT(sx.size()), sx.data(), sy.data());

  // The tones: a dashed line each, labelled with its frequency and peak,
  // the labels in rows along the bottom where they would overlap.
  plcol0(red);
  plwidth(1);
  pllsty(2);
  plschr(0, 0.75 * text);
  PLFLT def_ht, ht, sx0, sx1, sy0, sy1;
  plgchr(&def_ht, &ht);    // mm
  plgspa(&sx0, &sx1, &sy0, &sy1);  // the page in mm
  const double width_mm = (b.x1 - b.x0) * (sx1 - sx0), height_mm = (b.y1 - b.y0) * (sy1 - sy0);
  std::vector<double> freqs;
  std::vector<std::string> labels;
  for (const tone_check& t : v.tones) {
    if (t.freq < r.f_lo || t.freq > r.f_hi) continue;
    PLFLT x[2] = {std::log10(t.freq), std::log10(t.freq)};
    PLFLT y[2] = {lp_lo, lp_hi};
    plline(2, x, y);
    freqs.push_back(t.freq);
    labels.push_back(strf("%g Hz, %.4g %s", t.freq, t.specified * u.accel, u.accel == 1 ? "G" : "m/s²"));
  }
  pllsty(1);
  const std::vector<tone_label> placed = place_tone_labels(freqs, labels, r.f_lo, r.f_hi, width_mm, ht);
  int left_out = 0;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (!placed[i].shown) {
      ++left_out;
      continue;
    }
    const double y_mm = (0.6 + 1.5 * placed[i].row) * ht;
    plptex(lf_lo + placed[i].x_mm / width_mm * (lf_hi - lf_lo), lp_lo + y_mm / height_mm * (lp_hi - lp_lo), 1, 0, 0,
           labels[i].c_str());
  }
  plschr(0, text);

  plcol0(black);
  pllab("Frequency (Hz)", ("PSD (" + u.psd_unit + ")").c_str(), "");

  // Above the panel: the legend in rows just above it (outside, so that
  // it covers no band edge), then the result lines, the analysis and the
  // heading, from the bottom up.
  const double top = std::min(spec.freq.back(), v.fs / 2);
  std::string band_text = "tolerance " + band_words(band, spec.freq.front(), top);
  std::string abort_text = "abort " + band_words(abort_band, spec.freq.front(), top);
  if (band_text.size() > 24) band_text = "tolerance band";
  if (abort_text.size() > 24) abort_text = "abort limits";
  const char* names[5] = {"measured", "specification", band_text.c_str(), abort_text.c_str(), "tones"};
  PLINT opts[5] = {PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_COLOR_BOX, PL_LEGEND_LINE, PL_LEGEND_LINE};
  PLINT text_colours[5] = {black, black, black, black, black};
  PLINT box_colours[5] = {0, 0, band_fill, 0, 0};
  PLINT box_patterns[5] = {0, 0, 0, 0, 0};
  PLFLT box_scales[5] = {0, 0, 0.8, 0, 0};
  PLFLT box_widths[5] = {0, 0, 1, 0, 0};
  PLINT line_colours[5] = {blue, black, 0, grey_line, red};
  PLINT line_styles[5] = {1, 1, 1, 3, 2};
  PLFLT line_widths[5] = {1.2, 2, 1, 1, 1};
  PLFLT legend_w, legend_h;
  const double legend_above = 0.05;  // of the panel's height: clear of the top tick label
  plschr(0, 0.8 * text);
  pllegend(&legend_w, &legend_h, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX, PL_POSITION_TOP | PL_POSITION_OUTSIDE,
           0, legend_above, 0.05, white, black, 1, 2, 3, 5, opts, 0.8, 0.8 * text, 1.6, 0, text_colours, names,
           box_colours, box_patterns, box_scales, box_widths, line_colours, line_styles, line_widths, nullptr,
           nullptr, nullptr, nullptr);

  const size_t chars = size_t(std::max(40.0, width_mm / (0.66 * 0.78 / 0.75 * ht)));
  const std::vector<std::string> lines = psd_subtitle(spec, v, chars, left_out);
  plschr(0, 0.78 * text);
  PLFLT line_ht;
  plgchr(&def_ht, &line_ht);
  double disp = (legend_above + legend_h) * height_mm / line_ht + 0.9;
  for (size_t i = lines.size(); i-- > 0; disp += 1.35) plmtex("t", disp, 0.5, 0.5, lines[i].c_str());
  plschr(0, text);
  plmtex("t", disp * 0.78 + 0.5, 0.5, 0.5, "PSD of the random part (tones removed)");
}

// Panel 2: each line's deviation from its expected value, 10 log10(P/E),
// against each side of the tolerance band and the abort limits, over the
// band the lines are judged in (lines near a tone, left out of the check,
// are left out here too).
void deviation_panel(const box& b, const specification& spec, const verification& v, double text) {
  const welch_psd& p = v.psd;
  const tolerance_band& band = v.options.tolerance;
  const tolerance_band abort_band = v.options.abort_limits();
  const psd_range r = psd_range_of(spec, v, 1);
  const double lo = spec.freq.front(), hi = std::min(spec.freq.back(), v.fs / 2);
  const double widest = std::max(band.widest(lo, hi), abort_band.widest(lo, hi));
  const double lim = std::ceil(std::max(3.0, 1.5 * widest));
  plvpor(b.x0, b.x1, b.y0, b.y1);
  plwind(std::log10(r.f_lo), std::log10(r.f_hi), -lim, lim);
  // Three to five labelled ticks: 0 and the nearest round steps.
  double step = 1;
  for (double nice : {1.0, 2.0, 3.0, 5.0, 10.0, 20.0})
    if (nice >= lim / 2.5) {
      step = nice;
      break;
    }
  frame_box("l", "-", step);

  // The limits, each side as given, stepping where a piece ends.
  std::vector<double> fs = {lo, hi};
  for (const tolerance_band* t : {&band, &abort_band})
    for (const tolerance_band::piece& pc : t->pieces)
      for (double e : {pc.lo, pc.hi})
        if (e > lo && e < hi) {
          fs.push_back(e * (1 - 1e-9));
          fs.push_back(e * (1 + 1e-9));
        }
  std::sort(fs.begin(), fs.end());
  std::vector<PLFLT> x, tu, tl, au, al;
  for (double f : fs) {
    x.push_back(std::log10(f));
    tu.push_back(band.upper(f));
    tl.push_back(-band.lower(f));
    au.push_back(abort_band.upper(f));
    al.push_back(-abort_band.lower(f));
  }
  plcol0(black);
  PLFLT zx[2] = {std::log10(r.f_lo), std::log10(r.f_hi)}, zy[2] = {0, 0};
  plline(2, zx, zy);
  plcol0(red);
  plwidth(1.2);
  plline(PLINT(x.size()), x.data(), tu.data());
  plline(PLINT(x.size()), x.data(), tl.data());
  plcol0(grey_line);
  pllsty(3);
  plline(PLINT(x.size()), x.data(), au.data());
  plline(PLINT(x.size()), x.data(), al.data());
  pllsty(1);
  plwidth(1);

  // The lines, in runs between the tones.
  plcol0(blue);
  std::vector<PLFLT> dx, dy;
  auto flush = [&] {
    if (dx.size() > 1) plline(PLINT(dx.size()), dx.data(), dy.data());
    dx.clear();
    dy.clear();
  };
  for (long k = 1; k < p.frame / 2 && size_t(k) < p.psd.size() && size_t(k) < v.expected.size(); ++k) {
    const double f = double(k) * p.df;
    if (f < lo || f > hi || near_a_tone(v, f) || !(v.expected[size_t(k)] > 0)) {
      flush();
      continue;
    }
    const double db = 10 * std::log10(std::max(p.psd[size_t(k)], 1e-300) / v.expected[size_t(k)]);
    dx.push_back(std::log10(f));
    dy.push_back(std::clamp(db, -0.99 * lim, 0.99 * lim));
  }
  flush();
  plcol0(black);
  pllab("Frequency (Hz)", "P/E (dB)", "");
  // The limits in words when they fit one line, else by their lines alone.
  std::string words = strf("each line against its expected value: tolerance %s (red), abort limits %s (dotted)",
                           band_words(band, lo, hi).c_str(), band_words(abort_band, lo, hi).c_str());
  if (words.size() > 95) words = "each line against its expected value: tolerance band (red), abort limits (dotted)";
  plschr(0, 0.78 * text);
  plmtex("t", 0.8, 0.5, 0.5, literal(words).c_str());
  plschr(0, text);
  plmtex("t", 2.2, 0.5, 0.5, "Deviation from the specification");
}

// Panel 4: the amplitude distribution of the random part.
// With statistics, the mean, rms, skewness, kurtosis, peak and crest factor
// inside the panel (the report page gives them in its table instead).
void distribution_panel(const box& b, const verification& v, const std::vector<float>& x, double text,
                        bool statistics) {
  const units_shown u = shown_in(v.options.units);
  const double mean = v.random.mean;
  const double sigma = std::sqrt(std::max(v.random.rms * v.random.rms - mean * mean, 0.0));
  double span = std::max(v.random.peak, 4.5 * sigma) * 1.05;
  if (!(span > 0)) span = 1;

  constexpr int nbins = 81;
  const double width = 2 * span / nbins;
  std::vector<double> density(nbins, 0.0);
  for (float a : x) {
    int i = int(std::floor((double(a) + span) / width));
    if (i >= 0 && i < nbins) density[size_t(i)] += 1;
  }
  for (double& d : density) d /= double(x.size()) * width;

  // Shown in --units: the axis in G or m/s^2, the density per that unit.
  const double k = u.accel;
  const double two_pi = 2 * std::acos(-1.0);
  double peak_pdf = sigma > 0 ? 1 / (sigma * std::sqrt(two_pi)) : 1;
  double d_hi = std::max(*std::max_element(density.begin(), density.end()), peak_pdf) * 3 / k;
  double d_lo = 0.3 / (double(x.size()) * width) / k;  // below one sample in a bin
  plvpor(b.x0, b.x1, b.y0, b.y1);
  plwind(-span * k, span * k, std::log10(d_lo), std::log10(d_hi));

  plcol0(bar_fill);
  for (int i = 0; i < nbins; ++i) {
    if (density[size_t(i)] <= 0) continue;
    double x0 = (-span + i * width) * k, x1 = x0 + width * k, y1 = std::log10(density[size_t(i)] / k);
    PLFLT bx[4] = {x0, x0, x1, x1};
    PLFLT by[4] = {std::log10(d_lo), y1, y1, std::log10(d_lo)};
    plfill(4, bx, by);
  }
  frame_box("-", "l");

  std::vector<PLFLT> gx, gy;
  if (sigma > 0) {
    for (int i = 0; i <= 400; ++i) {
      double a = -span + 2 * span * i / 400;
      double z = (a - mean) / sigma;
      double pdf = peak_pdf * std::exp(-z * z / 2) / k;
      if (pdf < d_lo / 10) continue;
      gx.push_back(a * k);
      gy.push_back(std::log10(pdf));
    }
    plcol0(orange);
    plwidth(2);
    plline(PLINT(gx.size()), gx.data(), gy.data());
    plwidth(1);
  }

  plcol0(black);
  const std::string unit = u.unit;
  pllab(("Acceleration (" + unit + ")").c_str(), ("Probability density (1/" + unit + ")").c_str(),
        "Amplitude distribution of the random part");
  plschr(0, 0.85 * text);
  if (statistics) {
  plmtex("t", -1.8, 0.02, 0, strf("mean %.3g %s, rms %.4g %s", v.random.mean * k, unit.c_str(), v.random.rms * k, unit.c_str()).c_str());
  plmtex("t", -3.4, 0.02, 0, strf("skewness %.3f, kurtosis %.3f", v.random.skewness, v.random.kurtosis).c_str());
  plmtex("t", -5.0, 0.02, 0, strf("peak %.4g %s, crest factor %.2f", v.random.peak * k, unit.c_str(), v.random.crest).c_str());
  }
  plschr(0, text);

  std::string gauss_text = strf("Gaussian, #gs %.3g %s", sigma * k, unit.c_str());
  const char* names[2] = {"measured", gauss_text.c_str()};
  PLINT opts[2] = {PL_LEGEND_COLOR_BOX, PL_LEGEND_LINE};
  PLINT text_colours[2] = {black, black};
  PLINT box_colours[2] = {bar_fill, 0};
  PLINT box_patterns[2] = {0, 0};
  PLFLT box_scales[2] = {0.8, 0};
  PLFLT box_widths[2] = {1, 0};
  PLINT line_colours[2] = {0, orange};
  PLINT line_styles[2] = {1, 1};
  PLFLT line_widths[2] = {1, 2};
  PLFLT w, h;
  plschr(0, 0.8 * text);
  pllegend(&w, &h, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.02, 0.03, 0.08, white, black,
           1, 0, 0, 2, opts, 1.0, 0.8 * text, 2.0, 0, text_colours, names, box_colours, box_patterns,
           box_scales, box_widths, line_colours, line_styles, line_widths, nullptr, nullptr,
           nullptr, nullptr);
  plschr(0, text);
}

// Panel 3: the history over time, as the least and largest sample of each
// span, with the steps that the continuity check found. Time in s, min or h
// as the record's length asks; from the first sample when the times are
// far from zero (an epoch stamp), so that no label needs an exponent.
void time_panel(const box& b, const verification& v, double text) {
  const std::vector<float>& lo = v.envelope_min;
  const std::vector<float>& hi = v.envelope_max;
  if (lo.empty()) return;
  const units_shown u = shown_in(v.options.units);
  const double T = v.duration;
  const time_axis ax = time_axis_for(T);
  const bool from_start = std::fabs(v.t0) > 100 * std::max(T, 1e-9) && std::fabs(v.t0) / ax.seconds >= 1e4;
  const double origin = from_start ? v.t0 : 0;
  auto at = [&](double t) { return (t - origin) / ax.seconds; };
  double top = 0;
  for (size_t i = 0; i < lo.size(); ++i) top = std::max({top, std::fabs(double(lo[i])), std::fabs(double(hi[i]))});
  if (!(top > 0)) top = 1;
  top *= 1.15 * u.accel;
  plvpor(b.x0, b.x1, b.y0, b.y1);
  plwind(at(v.t0), at(v.t0 + T), -top, top);
  plsxax(8, 0);  // plain numbers up to 8 digits: never a "x10^4"
  frame_box("-", "-");
  plsxax(0, 0);
  std::vector<PLFLT> x, y;
  const size_t n = lo.size();
  for (size_t i = 0; i < n; ++i) {
    x.push_back(at(v.t0 + T * (double(i) + 0.5) / double(n)));
    y.push_back(hi[i] * u.accel);
  }
  for (size_t i = n; i-- > 0;) {
    x.push_back(at(v.t0 + T * (double(i) + 0.5) / double(n)));
    y.push_back(lo[i] * u.accel);
  }
  plcol0(blue);
  plfill(PLINT(x.size()), x.data(), y.data());
  plline(PLINT(x.size()), x.data(), y.data());
  plcol0(red);
  for (size_t s : v.steps.at) {
    PLFLT tx[2] = {at(v.t0 + double(s) / v.fs), at(v.t0 + double(s) / v.fs)};
    PLFLT ty[2] = {top * 0.82, top};
    plwidth(2);
    plline(2, tx, ty);
    plwidth(1);
  }
  plcol0(black);
  const std::string unit = u.unit;
  const std::string xlabel = from_start ? strf("Time (%s) from the first sample, at %.10g s", ax.unit, v.t0)
                                        : strf("Time (%s)", ax.unit);
  pllab(xlabel.c_str(), ("Acceleration (" + unit + ")").c_str(), "");
  plschr(0, 0.78 * text);
  std::string line = strf("least and largest sample of %zu spans; peak %.3g %s, rms %.3g %s", n,
                          v.total.peak * u.accel, unit.c_str(), v.total.rms * u.accel, unit.c_str());
  if (v.steps.count > 0)
    line += strf("; %ld step%s (red)%s", v.steps.count, v.steps.count == 1 ? "" : "s",
                 v.steps.spacing ? strf(", every %zu samples", v.steps.spacing).c_str() : "");
  // In lines that fit the panel's width.
  PLFLT def_ht, ht, sx0, sx1, sy0, sy1;
  plgchr(&def_ht, &ht);
  plgspa(&sx0, &sx1, &sy0, &sy1);
  const std::vector<std::string> lines = wrap_text(line, size_t(std::max(30.0, (b.x1 - b.x0) * (sx1 - sx0) / (0.66 * ht))));
  double disp = 0.8;
  for (size_t i = lines.size(); i-- > 0; disp += 1.3) plmtex("t", disp, 0.5, 0.5, lines[i].c_str());
  plschr(0, text);
  plmtex("t", disp * 0.78 + 0.6, 0.5, 0.5, "History over time");
}

// Starts a PLplot stream into file: the device, the page in points, the
// colours, and the exit handler that removes a temporary file.
void begin_page(const std::string& file, bool temporary, const std::string& device, PLINT width, PLINT height) {
  plot_temp = temporary ? file : "";
  plsexit(on_plplot_exit);
  plsdev(device.c_str());
  plsfnam(file.c_str());
  plspage(0, 0, width, height, 0, 0);
  plscmap0(palette_r, palette_g, palette_b, ncolours);
  plinit();
  pladv(0);
  plvpor(0, 1, 0, 1);
  plwind(0, 1, 0, 1);
  plcol0(black);
}

// The title in one line of width characters at text; a longer one in two
// lines at 0.85 of it, or at 0.7 (the lines longer by as much); beyond
// that, its first two lines.
void put_title(const std::string& title, double text, double y, size_t width) {
  std::vector<std::string> lines = wrap_text(literal(title), width);
  double step = 0.018;
  for (double shrink : {0.85, 0.7}) {
    if (lines.size() == 1) break;
    lines = wrap_text(literal(title), size_t(double(width) / shrink));
    text = text / (step == 0.018 ? 1 : 0.85) * shrink;
    step = 0.015;
    if (lines.size() <= 2) break;
  }
  plschr(0, text);
  double at = y;
  for (size_t i = 0; i < lines.size() && i < 2; ++i) {
    plptex(0.5, at, 1, 0, 0.5, lines[i].c_str());
    at -= step;
  }
}

}  // namespace

std::string plot_device(const std::string& file) {
  size_t dot = file.rfind('.');
  std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  struct choice {
    const char* ext;
    const char* devices[2];
  };
  static const choice choices[] = {
      {"svg", {"svgcairo", "svg"}}, {"pdf", {"pdfcairo", "pdf"}}, {"png", {"pngcairo", "pngqt"}},
      {"ps", {"pscairo", "psc"}},   {"eps", {"epscairo", nullptr}},
  };
  for (const choice& c : choices) {
    if (ext != c.ext) continue;
    for (const char* d : c.devices)
      if (d && installed(d)) return d;
    throw input_error("no PLplot device for ." + ext + " files is installed (" + file +
                      "); on Debian, install plplot-driver-cairo");
  }
  throw input_error("the plot file " + file +
                    " must end in .svg, .pdf, .png, .ps or .eps to choose its format");
}

void write_plot(const std::string& file, bool temporary, const std::string& device, const report_names& given,
                const specification& spec, const verification& v, const std::vector<float>& random_part) {
  const report_names names = printable(given);
  begin_page(file, temporary, device, 900, 1400);
  put_title(figure_title(names, v), 1.1 * text_scale, 0.975, 70);
  plschr(0, text_scale);
  psd_panel({0.12, 0.95, 0.655, 0.83}, spec, v, text_scale);
  deviation_panel({0.12, 0.95, 0.46, 0.56}, spec, v, text_scale);
  time_panel({0.12, 0.95, 0.26, 0.35}, v, text_scale);
  distribution_panel({0.12, 0.95, 0.05, 0.175}, v, random_part, text_scale, true);
  plend();
}

namespace {

// Text on the report page at x, y (the page from 0 to 1), left-justified.
void text_at(double x, double y, const std::string& s, double just = 0) { plptex(x, y, 1, 0, just, literal(s).c_str()); }

}  // namespace

void write_report_page(const std::string& file, bool temporary, const report_names& given,
                       const specification& spec, const verification& v, const std::vector<float>& random_part) {
  const report_names names = printable(given);
  // A4 portrait in points.
  begin_page(file, temporary, "pdfcairo", 595, 842);
  const double t = 0.62;  // text scale of the page
  const outcome result = v.result();
  const verify_options& opt = v.options;
  const bool si = opt.units == unit_system::si;

  // Heading and verdict.
  plschr(0, 1.25 * t);
  text_at(0.06, 0.965, "Sine-on-Random test report");
  plschr(0, 1.6 * t);
  plcol0(result == outcome::pass ? blue : red);
  text_at(0.94, 0.962, result == outcome::pass ? "PASS" : result == outcome::fail ? "FAIL" : "UNCERTAIN", 1);
  plcol0(black);
  plschr(0, 0.8 * t);
  std::string failing;
  for (const check_verdict& c : v.verdicts)
    if (c.active && c.result != outcome::pass) {
      std::string title = c.title;
      failing += (failing.empty() ? "" : ", ") + title.substr(0, title.find(" ("));
    }
  if (!failing.empty()) text_at(0.94, 0.945, (result == outcome::fail ? "failed: " : "uncertain: ") + failing, 1);

  // The run and the specification (left), the tolerances (right).
  std::vector<std::string> left, right;
  left.push_back("History: " + names.accel + strf(" (%zu samples at %.6g samples/s, %.6g s)", v.samples, v.fs, v.duration));
  if (!names.profile.empty())
    left.push_back("Profile: " + names.profile + (names.title.empty() ? "" : " (" + names.title + ")"));
  else
    left.push_back("Specification: " + names.psd + " and " + names.sine);
  if (names.level_db != 0) left.push_back(strf("Level: %+g dB (applied)", names.level_db));
  left.push_back(strf("Random: %zu breakpoints, %g to %g Hz, %.4g %s rms", spec.freq.size(), spec.freq.front(),
                      spec.freq.back(), spec.grms * (si ? g_si : 1), si ? "m/s^2" : "G"));
  std::string tones;
  for (size_t i = 0; i < spec.tone_freq.size(); ++i)
    tones += strf("%s%g Hz %.4g", i ? ", " : "", spec.tone_freq[i], spec.tone_amp[i] * (si ? g_si : 1));
  left.push_back(spec.tone_freq.empty() ? "Tones: none" : "Tones (peak, " + std::string(si ? "m/s^2" : "G") + "): " + tones);
  left.push_back("Run: kestrune-verify " + names.version + (names.time_utc.empty() ? "" : ", " + names.time_utc) +
                 (names.seed ? strf(", seed %llu", static_cast<unsigned long long>(*names.seed)) : ""));
  const double lo = spec.freq.front(), hi = std::min(spec.freq.back(), v.fs / 2);
  right.push_back("PSD lines: " + band_words(opt.tolerance, lo, hi) + strf(", %g %% within", opt.lines_within));
  right.push_back("Abort limits: " + band_words(opt.abort_limits(), lo, hi));
  right.push_back(strf("Tones: %g %%; rms: %g %%; mean: %g %% of rms", opt.sine_tolerance, opt.rms_tolerance, opt.mean_limit));
  right.push_back(strf("Outside the band: %g dB; false alarm: %g", opt.outside_db, opt.false_alarm));
  right.push_back(strf("Resolution: %.4g Hz lines, %.1f degrees of freedom", v.plan.df, v.plan.dof));
  std::string shaker;
  if (opt.max_stroke > 0) shaker += strf("stroke %g %s, ", opt.max_stroke, si ? "m" : "inch");
  if (opt.max_velocity > 0) shaker += strf("velocity %g %s, ", opt.max_velocity, si ? "m/s" : "inch/sec");
  if (opt.max_accel > 0) shaker += strf("acceleration %g G, ", opt.max_accel);
  if (opt.max_force > 0) shaker += strf("force %g %s, ", opt.max_force, si ? "N" : "lbf");
  if (opt.sine_force > 0) shaker += strf("sine force %g %s, ", opt.sine_force, si ? "N" : "lbf");
  if (opt.random_force > 0) shaker += strf("random force %g %s, ", opt.random_force, si ? "N" : "lbf");
  right.push_back(shaker.empty() ? "Shaker limits: none given" : "Shaker: " + shaker.substr(0, shaker.size() - 2));
  plschr(0, 0.78 * t);
  double y = 0.925;
  text_at(0.06, y + 0.003, "");
  for (const std::string& l : left)
    for (const std::string& w : wrap_text(l, 56)) {
      text_at(0.06, y, w);
      y -= 0.0135;
    }
  double yr = 0.925;
  for (const std::string& l : right)
    for (const std::string& w : wrap_text(l, 48)) {
      text_at(0.56, yr, w);
      yr -= 0.0135;
    }
  y = std::min(y, yr) - 0.008;

  // The table of checks.
  plschr(0, 0.85 * t);
  text_at(0.06, y, "Check");
  text_at(0.70, y, "share of the budget", 1);
  text_at(0.94, y, "outcome", 1);
  plcol0(grid);
  PLFLT rx[2] = {0.06, 0.94}, ry[2] = {y - 0.005, y - 0.005};
  plline(2, rx, ry);
  plcol0(black);
  y -= 0.017;
  plschr(0, 0.78 * t);
  for (const check_verdict& c : v.verdicts) {
    if (!c.active) continue;
    text_at(0.06, y, c.title);
    text_at(0.70, y, c.alpha > 0 ? strf("%.2g", c.alpha) : "fixed limits", 1);
    plcol0(c.result == outcome::pass ? black : red);
    text_at(0.94, y, outcome_text(c.result), 1);
    plcol0(black);
    y -= 0.0135;
  }

  // The failures, as many lines as the page holds.
  if (!v.failures.empty()) {
    y -= 0.004;
    std::vector<std::string> lines;
    for (const std::string& f : v.failures) {
      const std::vector<std::string> wrapped = wrap_text(f, 118);
      for (size_t i = 0; i < wrapped.size(); ++i) lines.push_back((i ? "    " : "") + wrapped[i]);
    }
    constexpr size_t most = 6;
    plschr(0, 0.7 * t);
    plcol0(red);
    for (size_t i = 0; i < lines.size() && i < most; ++i) {
      text_at(0.06, y, i + 1 == most && lines.size() > most ? strf("... and %zu lines more (the text report gives them)", lines.size() - i) : lines[i]);
      y -= 0.012;
    }
    plcol0(black);
  }

  // The figure's panels below, sharing what the text leaves: fixed gaps for
  // headings and axis labels, the rest 46 % to the PSD, 20 % to the
  // deviation, a third to the history and the distribution side by side.
  const double psd_gap = 0.095, gap = 0.08, bottom = 0.045;
  const double rest = std::max(0.15, y - bottom - psd_gap - 2 * gap);
  const double psd_top = y - psd_gap, psd_bottom = psd_top - 0.46 * rest;
  psd_panel({0.1, 0.95, psd_bottom, psd_top}, spec, v, t);
  const double dev_top = psd_bottom - gap, dev_bottom = dev_top - 0.2 * rest;
  deviation_panel({0.1, 0.95, dev_bottom, dev_top}, spec, v, t);
  const double low_top = dev_bottom - gap;
  time_panel({0.1, 0.48, bottom, low_top}, v, t * 0.85);
  distribution_panel({0.6, 0.95, bottom, low_top}, v, random_part, t * 0.85, false);
  plend();
}

time_axis time_axis_for(double seconds) {
  if (seconds <= 600) return {"s", 1};
  if (seconds <= 7200) return {"min", 60};
  return {"h", 3600};
}

std::string band_words(const tolerance_band& band, double lo, double hi) {
  auto widths = [](double up, double down) {
    return up == down ? strf("±%g dB", up) : strf("+%g/-%g dB", up, down);
  };
  // The band is constant between its pieces' ends: one segment between
  // each pair of ends inside lo .. hi, neighbours of the same widths merged.
  std::vector<double> edges = {lo, hi};
  for (const tolerance_band::piece& p : band.pieces)
    for (double e : {p.lo, p.hi})
      if (e > lo && e < hi) edges.push_back(e);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  struct segment {
    double from, to, up, down;
  };
  std::vector<segment> segs;
  for (size_t i = 0; i + 1 < edges.size() || (i == 0 && edges.size() == 1); ++i) {
    const double a = edges[i], b = i + 1 < edges.size() ? edges[i + 1] : a;
    const double mid = a > 0 && b > 0 ? std::sqrt(a * b) : (a + b) / 2;
    const double up = band.upper(mid), down = band.lower(mid);
    if (!segs.empty() && segs.back().up == up && segs.back().down == down)
      segs.back().to = b;
    else
      segs.push_back({a, b, up, down});
  }
  if (segs.size() == 1) return widths(segs[0].up, segs[0].down);
  std::string s;
  for (size_t i = 0; i < segs.size(); ++i) {
    s += i ? ", " : "";
    s += widths(segs[i].up, segs[i].down);
    if (i == 0)
      s += strf(" to %g Hz", segs[i].to);
    else if (i + 1 == segs.size())
      s += " above";
    else
      s += strf(" %g-%g Hz", segs[i].from, segs[i].to);
  }
  return s;
}

std::vector<std::string> wrap_text(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > width) {
    // The last break that fits: after ", " or "; " first, else any blank.
    size_t cut = std::string::npos;
    for (size_t i = std::min(width, rest.size() - 1); i > 0 && cut == std::string::npos; --i)
      if (rest[i] == ' ' && (rest[i - 1] == ',' || rest[i - 1] == ';') && i >= width / 2) cut = i;
    if (cut == std::string::npos) {
      size_t blank = rest.rfind(' ', width);
      cut = blank != std::string::npos && blank > 0 ? blank : rest.find(' ', width);
    }
    if (cut == std::string::npos) break;
    lines.push_back(rest.substr(0, cut));
    rest = rest.substr(cut + 1);
  }
  lines.push_back(rest);
  return lines;
}

std::vector<int> label_rows(const std::vector<double>& x, const std::vector<double>& length, double gap) {
  std::vector<size_t> order(x.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return x[a] < x[b]; });
  std::vector<int> row(x.size(), 0);
  std::vector<double> end;  // per row: where its last label ends
  for (size_t i : order) {
    size_t r = 0;
    while (r < end.size() && x[i] < end[r] + gap) ++r;
    if (r == end.size()) end.push_back(0);
    end[r] = x[i] + length[i];
    row[i] = int(r);
  }
  return row;
}

std::vector<std::string> psd_subtitle(const specification& spec, const verification& v, size_t chars,
                                      int labels_left_out) {
  const welch_psd& p = v.psd;
  const band_check& bc = v.band;
  const tolerance_band& band = v.options.tolerance;
  const tolerance_band abort_band = v.options.abort_limits();
  const double lo = spec.freq.front(), top = std::min(spec.freq.back(), v.fs / 2);
  std::vector<std::string> lines;
  lines.push_back(strf("Welch: Hann window, 50 %% overlap, #gDf = %.3g Hz, %ld averages, %.0f degrees of freedom",
                       p.df, p.averages, p.dof));
  const char* verdict = bc.share_pass ? "" : ": FAIL";
  std::string result =
      strf("%.1f %% of %d lines within %s (%g %% required%s), %d beyond the abort limits of %s, worst %+.2f dB at %.0f Hz",
           bc.share, bc.compared, band_words(band, lo, top).c_str(), v.options.lines_within, verdict, bc.beyond_abort,
           band_words(abort_band, lo, top).c_str(), bc.worst_db, bc.worst_freq);
  // Two lines at most: a band of many pieces is named (the deviation panel
  // and the legend show it).
  if (wrap_text(result, chars).size() > 2)
    result = strf("%.1f %% of %d lines within the tolerance band (%g %% required%s), %d beyond the abort limits, "
                  "worst %+.2f dB at %.0f Hz",
                  bc.share, bc.compared, v.options.lines_within, verdict, bc.beyond_abort, bc.worst_db, bc.worst_freq);
  if (labels_left_out > 0)
    result += strf("; %d tone label%s left out", labels_left_out, labels_left_out == 1 ? "" : "s");
  for (const std::string& l : wrap_text(result, chars)) lines.push_back(l);
  return lines;
}

std::vector<tone_label> place_tone_labels(const std::vector<double>& freq, const std::vector<std::string>& text,
                                          double f_lo, double f_hi, double width_mm, double char_mm) {
  constexpr int max_rows = 4;
  std::vector<double> at, length;
  for (size_t i = 0; i < freq.size(); ++i) {
    // DejaVu Sans averages about 0.72 of the character height a character.
    const double len = 0.72 * char_mm * double(utf8_length(text[i]));
    const double line = std::log10(freq[i] / f_lo) / std::log10(f_hi / f_lo) * width_mm;
    const double right = line + 0.4 * char_mm;
    at.push_back(right + len <= width_mm ? right : line - 0.4 * char_mm - len);
    length.push_back(len);
  }
  const std::vector<int> rows = label_rows(at, length, char_mm);
  std::vector<tone_label> placed;
  for (size_t i = 0; i < freq.size(); ++i)
    placed.push_back({at[i], length[i], rows[i], rows[i] < max_rows && at[i] >= 0});
  return placed;
}

std::string figure_title(const report_names& names, const verification& v) {
  const outcome result = v.result();
  std::string title = names.accel + " against " +
                      (names.profile.empty() ? names.psd + " and " + names.sine : names.profile) + ": " +
                      (result == outcome::pass ? "PASS" : result == outcome::fail ? "FAIL" : "UNCERTAIN");
  // The checks that gave the verdict, by the short name their title starts with.
  std::string which;
  for (const check_verdict& c : v.verdicts)
    if (c.active && c.result == result && result != outcome::pass) {
      std::string t = c.title;
      which += (which.empty() ? "" : ", ") + t.substr(0, t.find(" ("));
    }
  return which.empty() ? title : title + " (" + which + ")";
}

std::string psd_unit_label(unit_system units) {
  return units == unit_system::si ? "(m/s#u2#d)#u2#d/Hz" : "G#u2#d/Hz";
}
