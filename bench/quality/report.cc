// SPDX-License-Identifier: BSD-3-Clause
#include "report.h"

#include <cstdio>
#include <functional>
#include <string>

#include "cli_error.h"
#include "measures.h"

namespace uvq {
namespace {

// What the library's default filter at its automatic strength should
// reach, each measured by the summary table.
constexpr double kLeastGainOfAnyPhoto = 0.5;   // dB, every photo and noise case
// The allowance is subtracted from the best peer's edge gain, so 0.3 lets a best peer at +2.00 dB
// be met by anything from about +1.70 dB up.
constexpr double kEdgeShortfall = 0.3;         // dB below the best peer's edge gain, camera noise
// Compared with the worst photo's output PSNR, not the mean, so one poor photo is enough to miss
// it.
constexpr double kLeastCleanPsnr = 45;         // dB, output against a clean photo
// An exclusive bound, unlike the other limits here: an estimate of exactly 1.5 misses the target.
constexpr double kLargestCleanEstimate = 1.5;  // levels, the automatic strength on a clean photo
constexpr double kLeastContrastKept = 0.9;     // of the text picture's chroma contrast

// The plus flag keeps a sign on gains as well as losses, so 0.5 with two digits gives "+0.50". The
// size limit cuts overlong text rather than overrunning the buffer.
std::string Signed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof(text), "%+.*f", digits, v);
  return text;
}

std::string Fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, v);
  return text;
}

// Zero or less means the row was not timed and gives a dash. Below 100 one decimal is kept, above
// that none: 12.34 gives "12.3" and 250.4 gives "250".
std::string Speed(double mb_per_s) {
  if (mb_per_s <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), mb_per_s < 100 ? "%.1f" : "%.0f", mb_per_s);
  return text;
}

// Wraps the field in quotes and doubles each quote inside it, so that commas and quotes in names
// or settings cannot split a CSV column: a"b becomes "a""b".
std::string CsvField(const std::string& s) {
  std::string quoted = "\"";
  for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// One timed row is enough to give the whole table its MB/s column; rows without a time then show a
// dash.
bool Timed(const Report& report) {
  for (const Row& row : report.rows) {
    if (row.mb_per_s > 0) return true;
  }
  return false;
}

using CasePredicate = std::function<bool(const NoiseCase&)>;

// Returns positions rather than copies, because the same index reads report.cases, report.noisy,
// report.inputs and each row's cases. Those lists must therefore stay in the same order. The
// positions come out ascending.
std::vector<size_t> CasesWhere(const Report& report, const CasePredicate& keep) {
  std::vector<size_t> picked;
  for (size_t c = 0; c < report.cases.size(); ++c) {
    if (keep(report.cases[c])) picked.push_back(c);
  }
  return picked;
}

bool IsAdded(const NoiseCase& c) { return c.type == CaseKind::kAdded && !c.text; }
bool IsCamera(const NoiseCase& c) { return c.type == CaseKind::kCamera && !c.text; }
// Unlike the two tests above, this one ignores the text flag, so code that must tell clean from
// text has to test IsClean first, as Misses and PrintSummary do.
bool IsClean(const NoiseCase& c) { return c.type == CaseKind::kClean; }
bool IsText(const NoiseCase& c) { return c.text; }

// The position of the case of that kind and sigma, or -1 when the run has
// none.
int CaseOf(const Report& report, const char* kind, double sigma) {
  // Sigma is compared exactly, which suits the whole numbers the callers pass, and the first match
  // wins. The camera lookup passes 0 because it goes by the case's own sigma, not the one kept in
  // NoisyScores.
  for (size_t c = 0; c < report.cases.size(); ++c) {
    if (report.cases[c].kind == kind && report.cases[c].sigma == sigma) return static_cast<int>(c);
  }
  return -1;
}

// A column beside the per-case ones: a heading, the case it reads, and
// what of it.
struct SideColumn {
  std::string heading;
  // An index into report.cases as CaseOf returns it; a negative value makes PrintMethodTable leave
  // the column out.
  int c;
  std::function<std::string(const CaseScores&)> cell;
};

enum class SpeedColumn { kWithout, kWhenTimed };

// One row per method: the cell of each case in `cases`, then the side
// columns whose case the run has, then MB/s when asked for and the run
// timed them.
void PrintMethodTable(const Report& report, const std::vector<size_t>& cases,
                      const std::function<std::string(const CaseScores&)>& cell,
                      std::vector<SideColumn> side, SpeedColumn speed) {
  // Absent cases are dropped before anything is printed, so the heading, the separator and the
  // rows all loop over the same columns and stay aligned. It is also what makes the cast of s.c to
  // size_t below valid.
  std::vector<SideColumn> present;
  for (SideColumn& s : side) {
    if (s.c >= 0) present.push_back(std::move(s));
  }
  const bool timed = speed == SpeedColumn::kWhenTimed && Timed(report);
  std::printf("| method |");
  for (size_t c : cases) std::printf(" %s |", report.cases[c].Label().c_str());
  for (const SideColumn& s : present) std::printf(" %s |", s.heading.c_str());
  if (timed) std::printf(" MB/s |");
  std::printf("\n|---|");
  // One separator per column after the method name. Three cases, two side columns and a speed
  // column need six; a different count would break the Markdown table.
  for (size_t i = 0; i < cases.size() + present.size() + (timed ? 1 : 0); ++i) std::printf("---:|");
  std::printf("\n");
  for (const Row& row : report.rows) {
    // A failed row is passed over before its cases are indexed. Every other loop that reads a
    // row's scores makes the same test first.
    if (!row.failure.empty()) continue;
    std::printf("| %s |", row.method.name.c_str());
    for (size_t c : cases) std::printf(" %s |", cell(row.cases[c]).c_str());
    for (const SideColumn& s : present) {
      std::printf(" %s |", s.cell(row.cases[static_cast<size_t>(s.c)]).c_str());
    }
    if (timed) std::printf(" %s |", Speed(row.mb_per_s).c_str());
    std::printf("\n");
  }
}

std::string PsnrGain(const CaseScores& g) { return Signed(g.psnr, 2); }
std::string EdgeGain(const CaseScores& g) { return Signed(g.edge_psnr, 2); }
std::string WorstGain(const CaseScores& g) { return Signed(g.worst_psnr, 2); }
std::string SsimGain(const CaseScores& g) { return Signed(g.ssim, 3); }
std::string GainAndWorst(const CaseScores& g) {
  return Signed(g.psnr, 2) + " (" + Signed(g.worst_psnr, 2) + ")";
}

void PrintAddedTables(const Report& report) {
  const std::vector<size_t> added = CasesWhere(report, IsAdded);
  // With no such case in the run the whole section is left out, headings included. The other table
  // printers do the same.
  if (added.empty()) return;
  std::printf("Noisy input, mean chroma PSNR:");
  for (size_t i = 0; i < added.size(); ++i) {
    std::printf("%s %s: %.2f dB", i ? "," : "", report.cases[added[i]].Label().c_str(),
                report.noisy[added[i]].psnr);
  }
  std::printf(
      "\n\nMean chroma PSNR gain in dB (output minus noisy) per noise kind (white; 3x3, 5x5, "
      "7x7: blotchy, white noise blurred by that binomial kernel) and sigma; edge gain = PSNR "
      "gain on the 10%% of chroma samples with the largest clean gradient; SSIM gain = mean "
      "U/V SSIM, output minus noisy; MB/s = 10^6 chroma bytes per second, one thread, 12 MP\n\n");
  // Either lookup may give -1 when the run leaves that case out, and the side columns built on it
  // then vanish from the table.
  const int white6 = CaseOf(report, "white", 6), blotchy6 = CaseOf(report, "blotchy", 6);
  PrintMethodTable(report, added, PsnrGain,
                   {{"edges, 3x3 6", blotchy6, EdgeGain},
                    {"SSIM, white 6", white6, SsimGain},
                    {"SSIM, 3x3 6", blotchy6, SsimGain}},
                   SpeedColumn::kWhenTimed);
  std::printf("\nLeast chroma PSNR gain of any photo in dB, added noise\n\n");
  PrintMethodTable(report, added, WorstGain, {}, SpeedColumn::kWithout);
}

void PrintCameraTables(const Report& report) {
  const std::vector<size_t> camera = CasesWhere(report, IsCamera);
  if (camera.empty()) return;
  std::printf(
      "\nCamera noise, noisy input: mean chroma PSNR, sigma (the standard deviation of the "
      "chroma noise, told to the methods that take one) and the default filter's automatic "
      "estimate:");
  for (size_t i = 0; i < camera.size(); ++i) {
    // The sigma printed comes from these scores and not from the case, whose own sigma is the
    // lookup key.
    const NoisyScores& n = report.noisy[camera[i]];
    std::printf("%s %s: %.2f dB, %.2f", i ? "," : "", report.cases[camera[i]].Label().c_str(),
                n.psnr, n.sigma);
    // A negative estimate stands for none, since 0 is a valid estimate and has to be printed.
    if (n.estimate >= 0) std::printf(" (estimate %.2f)", n.estimate);
  }
  std::printf(
      "\n\nMean chroma PSNR gain in dB (output minus noisy) on camera noise, and in brackets "
      "the least gain of any photo; SSIM gain at indoor, mosaic\n\n");
  const int indoor_mosaic = CaseOf(report, "camera indoor mosaic", 0);
  PrintMethodTable(report, camera, GainAndWorst,
                   {{"SSIM, indoor, mosaic", indoor_mosaic, SsimGain}}, SpeedColumn::kWhenTimed);
  std::printf(
      "\nEdge gain in dB on camera noise: the PSNR gain on the 10%% of chroma samples with the "
      "largest clean gradient\n\n");
  PrintMethodTable(report, camera, EdgeGain, {}, SpeedColumn::kWithout);
}

void PrintCleanTable(const Report& report) {
  const std::vector<size_t> clean = CasesWhere(report, IsClean);
  if (clean.empty()) return;
  // Only the first clean case is tabulated, and its index also picks the photo names below.
  const size_t c = clean.front();
  std::printf(
      "\nClean photos (no noise added; the filters told a sigma are told 0): chroma PSNR of the "
      "output against the photo, the least of any photo (which) and the mean, and the automatic "
      "strength's largest estimate in levels (which photo). The peers, told sigma 0 too, are in "
      "the CSV only: a setting of no noise says nothing of how they treat a clean photo at the "
      "strength one would run them at\n\n"
      "| method | least PSNR | photo | mean PSNR | largest estimate | photo |\n"
      "|---|---:|---|---:|---:|---|\n");
  const std::vector<std::string>& names = report.inputs[c];
  for (const Row& row : report.rows) {
    // Peers are recognised by a non-empty peer field and kept out here, as the heading text
    // explains.
    if (!row.failure.empty() || !row.method.peer.empty()) continue;
    const CaseScores& g = row.cases[c];
    // The mean output PSNR: the noisy input is the photo itself.
    const double mean = report.noisy[c].psnr + g.psnr;
    // The mean is rebuilt from the input's mean and the mean gain: an input at 60 dB with a gain
    // of -12 gives 48 dB. The least PSNR is read directly, because the worst photo cannot be
    // derived from means.
    std::printf("| %s | %.2f | %s | %.2f |", row.method.name.c_str(), g.worst_output_psnr,
                names[g.worst_output_input].c_str(), mean);
    // Methods without an estimate carry a negative value; both cells then get a dash and the photo
    // index is not used.
    if (g.largest_estimate >= 0) {
      std::printf(" %.2f | %s |\n", g.largest_estimate, names[g.largest_estimate_input].c_str());
    } else {
      std::printf(" - | - |\n");
    }
  }
}

void PrintTextTable(const Report& report) {
  const std::vector<size_t> text = CasesWhere(report, IsText);
  if (text.empty()) return;
  std::printf(
      "\nColour text and strokes on a grey of the same luma (1 to 3 chroma samples wide, six "
      "hues): the share of the clean chroma contrast kept at the text (1 = all) and the chroma "
      "PSNR gain over the background in dB; noisy input:");
  for (size_t i = 0; i < text.size(); ++i) {
    const NoisyScores& n = report.noisy[text[i]];
    std::printf("%s %s: background %.2f dB, contrast %.3f, sigma %.2f", i ? "," : "",
                report.cases[text[i]].Label().c_str(), n.background_psnr, n.contrast_kept, n.sigma);
    if (n.estimate >= 0) std::printf(" (estimate %.2f)", n.estimate);
  }
  std::printf("\n\n| method |");
  for (size_t c : text) {
    // The heading above already says text, so the prefix is cut to keep the columns narrow. The 6
    // is the length of that prefix and has to change with it; substr throws if a label is shorter.
    const std::string label = report.cases[c].Label().substr(6);  // past "text, "
    std::printf(" contrast kept, %s | background gain, %s |", label.c_str(), label.c_str());
  }
  std::printf("\n|---|");
  // Each case fills two columns, contrast and background gain, hence twice the number of cases.
  for (size_t i = 0; i < 2 * text.size(); ++i) std::printf("---:|");
  std::printf("\n");
  for (const Row& row : report.rows) {
    if (!row.failure.empty()) continue;
    std::printf("| %s |", row.method.name.c_str());
    for (size_t c : text) {
      std::printf(" %s | %s |", Fixed(row.cases[c].contrast_kept, 3).c_str(),
                  Signed(row.cases[c].background_gain, 2).c_str());
    }
    std::printf("\n");
  }
}

// The peer row with the largest value of `of` on case c, or null.
const Row* BestPeer(const Report& report, size_t c, double (*of)(const CaseScores&)) {
  // Stays null when no peer ran without failing, so callers must test the result before using it.
  // The comparison is strict, so on a tie the earlier row is kept.
  const Row* best = nullptr;
  for (const Row& row : report.rows) {
    if (!row.failure.empty() || row.method.peer.empty()) continue;
    if (best == nullptr || of(row.cases[c]) > of(best->cases[c])) best = &row;
  }
  return best;
}

double PsnrOf(const CaseScores& g) { return g.psnr; }
double EdgeOf(const CaseScores& g) { return g.edge_psnr; }

// The targets one case holds the candidate to, and those it misses.
std::string Misses(const Report& report, size_t c, const CaseScores& g, const Row* best,
                   const Row* best_edge) {
  const NoiseCase& nc = report.cases[c];
  std::string missed;
  // Adds the name of an unmet target to the list, with a comma before all but the first: failing
  // both gain and edges ends up as "no: gain, edges".
  const auto miss = [&](bool met, const char* what) {
    if (!met) missed += std::string(missed.empty() ? "" : ", ") + what;
  };
  // The kinds of case exclude each other here, and each is held to its own targets. The clean test
  // comes first because it does not look at the text flag.
  if (IsClean(nc)) {
    miss(g.worst_output_psnr >= kLeastCleanPsnr, "clean PSNR");
    miss(g.largest_estimate < kLargestCleanEstimate, "clean estimate");
  } else if (IsText(nc)) {
    miss(g.contrast_kept >= kLeastContrastKept, "contrast");
    miss(g.background_gain > 0, "noise");
  } else {
    // Without a peer to compare with, the gain target is not applied at all. Matching the best
    // peer exactly counts as met.
    if (best != nullptr) miss(g.psnr >= best->cases[c].psnr, "gain");
    // The best peer by edge gain may be another method than the best by PSNR, which is why it is
    // passed in separately. Added noise has no edge target.
    if (IsCamera(nc) && best_edge != nullptr) {
      miss(g.edge_psnr >= best_edge->cases[c].edge_psnr - kEdgeShortfall, "edges");
    }
    miss(g.worst_psnr >= kLeastGainOfAnyPhoto, "least photo");
  }
  // PrintSummary compares the result with exactly "yes" to count the cases met, so the two must
  // change together.
  return missed.empty() ? "yes" : "no: " + missed;
}

std::string TextCell(const CaseScores& g) {
  return "kept " + Fixed(g.contrast_kept, 3) + ", background " + Signed(g.background_gain, 2);
}

// The candidate (a frame-helper filter at its automatic strength) per case
// against the best peer at its best setting, and the targets it meets.
void PrintSummary(const Report& report, const Row& candidate) {
  // The limits are printed from the constants so that text and test agree, but rounded by these
  // formats: a contrast limit of 0.85 would need a second decimal to show properly. The arguments
  // must follow the order of the placeholders.
  std::printf(
      "\n%s against the peers, each peer at its best setting per case (gain: mean chroma PSNR "
      "gain; edges: the edge gain, against the best peer's; least: the least gain of any photo, "
      "which; clean: least output PSNR and largest estimate; text: contrast kept and background "
      "gain, the best peer by PSNR gain over the whole picture). Targets: gain >= the best peer's; "
      "edges, camera noise, within %.1f dB of the best "
      "peer's; least >= %+.1f dB; clean: PSNR >= %.0f dB, estimate < %.1f; text: contrast >= "
      "%.1f, background gain > 0\n\n"
      "| case | gain | best peer | its gain | edges | best peer's edges | least | photo | "
      "targets met |\n|---|---:|---|---:|---:|---:|---:|---|---|\n",
      candidate.method.name.c_str(), kEdgeShortfall, kLeastGainOfAnyPhoto, kLeastCleanPsnr,
      kLargestCleanEstimate, kLeastContrastKept);
  int met = 0;
  for (size_t c = 0; c < report.cases.size(); ++c) {
    const NoiseCase& nc = report.cases[c];
    const CaseScores& g = candidate.cases[c];
    // Chosen afresh for each case, so the peer named can differ from row to row. On text cases it
    // is still chosen by PSNR gain, though the cell shows contrast and background gain.
    const Row* best = BestPeer(report, c, PsnrOf);
    const Row* best_edge = BestPeer(report, c, EdgeOf);
    std::printf("| %s |", nc.Label().c_str());
    if (IsClean(nc)) {
      // Clean cases reuse the columns: the least output PSNR stands under gain and the largest
      // estimate under least, with four cells left blank between them. All three branches must
      // fill seven cells, since the case comes before and the verdict after.
      std::printf(" %.2f dB | | | | | %.2f | %s |", g.worst_output_psnr, g.largest_estimate,
                  report.inputs[c][g.largest_estimate_input].c_str());
    } else if (IsText(nc)) {
      std::printf(" %s | %s | %s | | | | |", TextCell(g).c_str(),
                  best != nullptr ? best->method.name.c_str() : "-",
                  best != nullptr ? TextCell(best->cases[c]).c_str() : "-");
    } else {
      // Edge gains are shown for added noise too, although only camera cases are judged on them.
      std::printf(" %s | %s | %s | %s | %s | %s | %s |", Signed(g.psnr, 2).c_str(),
                  best != nullptr ? best->method.name.c_str() : "-",
                  best != nullptr ? Signed(best->cases[c].psnr, 2).c_str() : "-",
                  Signed(g.edge_psnr, 2).c_str(),
                  best_edge != nullptr ? Signed(best_edge->cases[c].edge_psnr, 2).c_str() : "-",
                  Signed(g.worst_psnr, 2).c_str(), report.inputs[c][g.worst_input].c_str());
    }
    const std::string misses = Misses(report, c, g, best, best_edge);
    // The comparison yields 1 or 0, so this counts the cases with no target missed.
    met += misses == "yes";
    std::printf(" %s |\n", misses.c_str());
  }
  std::printf("\n%s meets the targets in %d of %zu cases.\n", candidate.method.name.c_str(), met,
              report.cases.size());
}

}  // namespace

void PrintTables(const Report& report) {
  PrintAddedTables(report);
  PrintCameraTables(report);
  PrintCleanTable(report);
  PrintTextTable(report);
  // Several rows can be marked for a summary and each gets its own table; the note below appears
  // only when none was printed. A marked row that failed counts as not run.
  bool any = false;
  for (const Row& row : report.rows) {
    if (row.failure.empty() && row.summarised) {
      PrintSummary(report, row);
      any = true;
    }
  }
  if (!any) {
    std::printf(
        "\n(No summary: neither the default filter at its automatic strength nor another "
        "automatic-strength filter named by --methods ran.)\n");
  }
}

// Writes one line per method and case for every row that did not fail, peers included, replacing
// an existing file. Failure to open or close it is thrown as a CliError naming the path.
void WriteCsv(const std::string& path, const Report& report) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw uvd::CliError(path + ": cannot write");
  std::fprintf(file,
               "method,family,settings,noise,sigma,psnr_gain_db,ssim_gain,edge_psnr_gain_db,"
               "noisy_psnr_db,noisy_ssim,noisy_edge_psnr_db,mb_per_s,worst_psnr_gain_db,"
               "worst_photo,peer,is_default,worst_output_psnr_db,largest_estimate,"
               "contrast_kept,background_psnr_gain_db\n");
  for (const Row& row : report.rows) {
    if (!row.failure.empty()) continue;
    for (size_t c = 0; c < report.cases.size(); ++c) {
      const CaseScores& g = row.cases[c];
      const NoisyScores& n = report.noisy[c];
      const bool text = report.cases[c].text;
      // The noise kind goes out unquoted, unlike the other text fields, so it must not contain a
      // comma or a quote. The line ends in a comma, ready for the estimate column.
      std::fprintf(file, "%s,%s,%s,%s,%.4g,%.4f,%.5f,%.4f,%.4f,%.5f,%.4f,%.2f,%.4f,%s,%s,%d,%.4f,",
                   CsvField(row.method.name).c_str(), CsvField(row.method.family).c_str(),
                   CsvField(row.method.settings).c_str(), report.cases[c].kind.c_str(), n.sigma,
                   g.psnr, g.ssim, g.edge_psnr, n.psnr, n.ssim, n.edge_psnr, row.mb_per_s,
                   g.worst_psnr, CsvField(report.inputs[c][g.worst_input]).c_str(),
                   CsvField(row.method.peer).c_str(), row.method.is_default ? 1 : 0,
                   g.worst_output_psnr);
      // A missing estimate leaves the field empty instead of writing a negative number that could
      // be taken for a measurement.
      if (g.largest_estimate >= 0) std::fprintf(file, "%.4f", g.largest_estimate);
      // Both endings begin with the comma that closes the estimate field and supply the last two
      // columns, so every line has the header's twenty fields. Cases without text leave those two
      // empty.
      if (text) std::fprintf(file, ",%.4f,%.4f\n", g.contrast_kept, g.background_gain);
      if (!text) std::fprintf(file, ",,\n");
    }
  }
  // Closing writes out whatever is still buffered, so a full disk may show up only here; ignoring
  // the result could pass off a cut-short file as complete.
  if (std::fclose(file) != 0) throw uvd::CliError(path + ": cannot write");
}

}  // namespace uvq
