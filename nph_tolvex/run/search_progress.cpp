/*
 * Turns a raw progress count into a percentage for the job entry and into dots and percentage
 * lines for the web page, then builds and prints the redirect that ends that page. The first
 * report of a stage only fixes the total it is measured against; later ones, at least 2 seconds
 * apart, update the entry and the page. The dot and time bookkeeping also runs without a page, so
 * a command-line run takes the same path and merely prints nothing.
 */
#include "nph_tolvex/run/search_progress.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "common/jobs/control_file_layout.h"
#include "common/seqdb/scramble.h"
#include "nph_tolvex/model/engine_options.h"

namespace vendrax {

namespace {

constexpr int kMinSecondsBetweenCalls = 2;
constexpr int kSecondsBeforeSlowLine = 8;

int frameCount(int frames) {
  // Bits above the sixth are masked off, so 0x47 counts as 3 frames.
  const int bits = std::popcount(static_cast<unsigned>(frames & 0x3f));
  return bits == 0 ? 6 : bits;
}

}  // namespace

void search_progress::startStage(const progress_inputs& in, std::time_t now) {
  started_[in.stage == 1 ? 1 : 0] = true;
  lastCall_ = lastLine_ = now;
  lastPercent_ = 0;
  dots_ = 0;
  dotTarget_ = 0;
  double total = static_cast<double>(in.databaseEntries);
  if (in.stage == 1) {
    if (in.errorTolerantEntries > 0) {
      total = static_cast<double>(in.errorTolerantEntries);
      // 50 entries in 3 frames make a total of 150.
      if (in.nucleicAcid) total *= frameCount(in.frames);
    }
  } else if (in.accessionCount > 0) {
    total = in.accessionCount;
    if (in.nucleicAcid) total *= frameCount(in.frames);
  }
  // report() divides by the total, so an empty database must not leave it at 0.
  total_ = std::max(total, 1.0);
}

void search_progress::dot(std::FILE* page) {
  ++dots_;
  if (page == nullptr) return;
  std::fputc('.', page);
  if (dots_ % kDotsPerLine == 0) std::fputc('\n', page);
}

void search_progress::report(std::int64_t progress, const progress_inputs& in, std::time_t now, job_entry* job) {
  if (!started_[in.stage == 1 ? 1 : 0]) {
    startStage(in, now);
    return;
  }
  if (now - lastCall_ < kMinSecondsBetweenCalls) return;
  double divisor = in.clusterNode ? 1 : std::max(1, in.blockCount);
  if (in.decoy) divisor *= 2;
  // Hundredths of an entry divided by entries give a percentage at once: with 200 entries, 2
  // blocks and decoy the divisor is 4, and 20000 / (4 * 200) = 25.
  int percent = static_cast<int>(static_cast<double>(progress) / (divisor * total_));
  percent = std::clamp(percent, 0, 100);
  if (job != nullptr) {
    std::atomic_ref<std::int32_t>(job->percentComplete).store(percent, std::memory_order_relaxed);
  }
  std::FILE* page = in.commandLine ? nullptr : out_;
  const int rise = percent - lastPercent_;
  if (rise > 4 || (now - lastLine_ >= kSecondsBeforeSlowLine && rise > 0)) {
    // Rounds to the nearest ten, 34 to 30 and 37 to 40. It takes off at most 4 after a rise of at
    // least 6, so the printed figure still exceeds the last one. The job entry keeps the unrounded
    // value.
    if (rise > 5) percent = (percent + 5) / 10 * 10;
    // Each percentage line is padded to at least one dot more than the one before, up to 80: after
    // a target of 3, a line with 2 dots gets 2 more.
    dotTarget_ = std::min(kDotsPerLine, std::max(dotTarget_ + 1, dots_));
    if (page != nullptr) {
      for (int d = dots_; d < dotTarget_; ++d) {
        std::fputc('.', page);
        if ((d + 1) % kDotsPerLine == 0) std::fputc('\n', page);
      }
      std::fprintf(page, "%d%% complete<BR>\n", percent);
    }
    lastPercent_ = percent;
    lastLine_ = now;
    dots_ = 0;
  } else {
    dot(page);
  }
  if (page != nullptr) std::fflush(page);
  lastCall_ = now;
}

bool resultsLink(const std::string& resultsFile, bool resultsExist, const engine_options& options, std::string& link) {
  std::string name = resultsFile;
  // On failure link keeps its old value, so the caller must check the result before using it.
  if (options.EncryptURL != 0 && !vendrax::encrypt(resultsFile.c_str(), name)) return false;
  link = std::string(resultsExist ? options.ResultsPerlScript : options.NoResultsScript) + "?file=" + name;
  return true;
}

void printEndPage(std::FILE* out, long sequences, double residues, const std::string& link) {
  std::fprintf(out, "%ld sequences and %.0f residues checked.<BR>\n", sequences, residues);
  const char* l = link.c_str();
  std::fprintf(out, "<SCRIPT LANGUAGE=\"JavaScript\">\n");
  std::fprintf(out, "<!-- Begin hiding Javascript from old browsers.\n");
  std::fprintf(out, "if(window.navigator.userAgent.indexOf(\"MSIE\") != -1){\n");
  // replace() keeps the finished search page out of the browser's history, so Back does not return
  // to it and redirect again; assign() serves browsers that lack it.
  std::fprintf(out, "  window.location.replace(\"%s\");\n", l);
  std::fprintf(out, "} else if (window.location.replace == null){\n");
  std::fprintf(out, "  window.location.assign(\"%s\");\n", l);
  std::fprintf(out, "} else {\n");
  std::fprintf(out, "  window.location.replace(\"%s\");\n", l);
  std::fprintf(out, "}\n");
  std::fprintf(out, "\n");
  std::fprintf(out, "\n");
  std::fprintf(out, "// End hiding Javascript from old browsers. -->\n");
  std::fprintf(out, "</SCRIPT>\n");
  std::fprintf(out, "<NOSCRIPT>\n");
  std::fprintf(out, "<A HREF=\"%s\">Click here to see Search Report</A>\n", l);
  std::fprintf(out, "</NOSCRIPT>\n");
  std::fprintf(out, "</BODY></HTML>\n");
  std::fflush(out);
}

}  // namespace vendrax
