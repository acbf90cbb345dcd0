// The Markdown that every benchmark prints for the report (scripts/bench.sh, bench/report/): a
// `###` section per measurement, a sentence on what was measured and against what, and one table
// whose rows each set a figure beside its baseline from the same run and say which way is better.
// Lines the report lifts out of the sections (summary sentences, plots) are HTML comments followed
// by text, so that a benchmark's own output still reads as plain Markdown. Header-only, portable;
// one thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tslog::bench {

// Which way a row's ratio (ours / baseline) is good. The report labels every ratio with it and
// charts the rows that have one; Share rows are a part's share of a whole (the baseline), neither
// good nor bad; Neither rows are listed, not charted.
enum class Better { Lower, Higher, Share, Neither };

inline const char* BetterCell(Better better)
{
    switch (better) {
    case Better::Lower: return "lower";
    case Better::Higher: return "higher";
    case Better::Share: return "share";
    case Better::Neither: break;
    }
    return "";
}

// printf into a std::string, for the cells.
inline std::string Cell(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Two significant digits below 0.1 (a tail 70 times shorter is 0.014, not 0.01), two decimals
// up to 10, none above; a dash when there is nothing to divide by.
inline std::string RatioCell(double ours, double baseline)
{
    if (!(baseline > 0) || ours < 0)
        return "-";
    const double ratio = ours / baseline;
    if (ratio == 0)
        return "0";
    if (ratio < 0.001)
        return "<0.001";
    if (ratio < 0.1)
        return Cell("%.2g", ratio);
    return Cell(ratio < 10 ? "%.2f" : "%.0f", ratio);
}

// Heading, an optional paragraph, then the table's head. `baseline` names the baseline column.
inline void BeginSection(const char* heading, const char* paragraph, const char* baseline = "baseline")
{
    std::printf("### %s\n\n", heading);
    if (paragraph != nullptr && paragraph[0] != '\0')
        std::printf("%s\n\n", paragraph);
    std::printf("| figure | ours | %s | ours / baseline | better |\n|---|---:|---:|---:|:---|\n", baseline);
}

// One row: the ratio is ours / baseline, or a dash when there is no baseline to divide by.
inline void Row(Better better, const std::string& figure, const std::string& ours, const std::string& baseline,
                double oursValue, double baselineValue)
{
    std::printf("| %s | %s | %s | %s | %s |\n", figure.c_str(), ours.c_str(), baseline.c_str(),
                RatioCell(oursValue, baselineValue).c_str(), BetterCell(better));
}

// A row that states no direction: listed with its ratio, left out of the charts.
inline void Row(const std::string& figure, const std::string& ours, const std::string& baseline, double oursValue,
                double baselineValue)
{
    Row(Better::Neither, figure, ours, baseline, oursValue, baselineValue);
}

// Ends the table; `note` (optional) follows it as a paragraph.
inline void EndSection(const char* note = nullptr)
{
    std::printf("\n");
    if (note != nullptr && note[0] != '\0')
        std::printf("%s\n\n", note);
    std::fflush(stdout);
}

// One sentence for the report's summary at its top, for users rather than for us: what the
// figure means for a host. `key` (letters, digits, '-') names it, so that other documents can
// quote it (CHANGELOG.md: the text between <!-- bench:KEY --> and <!-- /bench:KEY -->). Printed
// outside a table; the summary lists the sentences in the order the benchmarks print them.
inline void Summary(const char* key, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("<!-- summary:%s --> %s\n\n", key, text);
    std::fflush(stdout);
}

// A plot of latency by percentile, drawn from `file` in the folder TSLOG_BENCH_DATA names: lines
// of whitespace-separated numbers, the first column the percentile, after a header line
// "# percent<TAB>title<TAB>title..." naming each further column (tab-separated, as titles have
// spaces). Titles beginning with "ours" are drawn solid, the others dashed; "N thread(s)" in a
// title picks its colour. Printed outside a table; the plot, headed `title`, takes its place in
// the section, `caption` above it.
inline void PercentilePlot(const char* file, const char* title, const char* caption)
{
    std::printf("<!-- percentiles:%s | %s --> %s\n\n", file, title, caption);
    std::fflush(stdout);
}

} // namespace tslog::bench
