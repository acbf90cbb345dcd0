// The Markdown that every benchmark prints for the report (scripts/bench.sh): a `###` section per
// measurement, a sentence on what was measured and against what, and one table whose rows each
// set a figure beside its baseline from the same run. Header-only, portable; one thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tslog::bench {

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

// Heading, an optional paragraph, then the table's head. `baseline` names the baseline column.
inline void BeginSection(const char* heading, const char* paragraph, const char* baseline = "baseline")
{
    std::printf("### %s\n\n", heading);
    if (paragraph != nullptr && paragraph[0] != '\0')
        std::printf("%s\n\n", paragraph);
    std::printf("| figure | ours | %s | ratio |\n|---|---:|---:|---:|\n", baseline);
}

// One row; the ratio is ours / baseline, or a dash when there is no baseline to divide by.
inline void Row(const std::string& figure, const std::string& ours, const std::string& baseline, double oursValue,
                double baselineValue)
{
    const std::string ratio = baselineValue > 0 ? Cell("%.2f", oursValue / baselineValue) : std::string("-");
    std::printf("| %s | %s | %s | %s |\n", figure.c_str(), ours.c_str(), baseline.c_str(), ratio.c_str());
}

// Ends the table; `note` (optional) follows it as a paragraph.
inline void EndSection(const char* note = nullptr)
{
    std::printf("\n");
    if (note != nullptr && note[0] != '\0')
        std::printf("%s\n\n", note);
    std::fflush(stdout);
}

} // namespace tslog::bench
