// ns per formatted message for typical log formats: the library's formatter against the C
// runtime's, called the same way (a va_list into a 2048-unit buffer) in the same run.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "BenchReport.h"
#include "core/format/WideFormat.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace tslog::format;

namespace {

constexpr size_t kLimit = 2048;
char16_t g_ours[kLimit];
wchar_t g_theirs[kLimit];

void Ours(const char16_t* format, ...)
{
    va_list list;
    va_start(list, format);
    VaListArgs args(list);
    FormatWide(g_ours, kLimit, format, args);
    va_end(list);
}

#ifdef _WIN32
// The system runtime's own entry point, not a compiler-provided replacement.
using VsnwprintfFn = int(__cdecl*)(wchar_t*, size_t, const wchar_t*, va_list);
VsnwprintfFn g_vsnwprintf = nullptr;
const char* const kTheirName = "msvcrt _vsnwprintf";

void Theirs(const wchar_t* format, ...)
{
    va_list list;
    va_start(list, format);
    g_vsnwprintf(g_theirs, kLimit - 1, format, list);
    va_end(list);
}
#define THEIR_S L"s"  // the same format means the same on both
#else
const char* const kTheirName = "glibc vswprintf";

void Theirs(const wchar_t* format, ...)
{
    va_list list;
    va_start(list, format);
    vswprintf(g_theirs, kLimit, format, list);
    va_end(list);
}
#define THEIR_S L"ls"  // ISO C: %s would be narrow
#endif

const char16_t kLongWide[] = u"the quick brown fox jumps over the lazy dog, again and again, until the end of the line";
const wchar_t kLongWideW[] = L"the quick brown fox jumps over the lazy dog, again and again, until the end of the line";

struct Case {
    const char* name;
    void (*ours)();
    void (*theirs)();
};

const Case kCases[] = {
    {"user %s id %d", [] { Ours(u"user %s id %d", u"alice", 1234); },
     [] { Theirs(L"user %" THEIR_S L" id %d", L"alice", 1234); }},
    {"hex dump line",
     [] { Ours(u"%08X  %02X %02X %02X %02X %02X %02X %02X %02X  %02X %02X %02X %02X %02X %02X %02X %02X",
               0x1F30, 0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00); },
     [] { Theirs(L"%08X  %02X %02X %02X %02X %02X %02X %02X %02X  %02X %02X %02X %02X %02X %02X %02X %02X",
                 0x1F30, 0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00); }},
    {"long string, width 120", [] { Ours(u"[%-120s] %5d", kLongWide, 42); },
     [] { Theirs(L"[%-120" THEIR_S L"] %5d", kLongWideW, 42); }},
    {"float %.3f", [] { Ours(u"took %.3f ms", 12.34567); }, [] { Theirs(L"took %.3f ms", 12.34567); }},
    {"float %g %e", [] { Ours(u"%g / %e", 0.000123456, 98765.4321); },
     [] { Theirs(L"%g / %e", 0.000123456, 98765.4321); }},
};

double NsPerCall(void (*body)(), int iterations)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        body();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() / iterations;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
#ifdef _WIN32
    g_vsnwprintf = reinterpret_cast<VsnwprintfFn>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"msvcrt.dll"), "_vsnwprintf")));
    if (g_vsnwprintf == nullptr) {
        std::printf("msvcrt.dll has no _vsnwprintf\n");
        return 1;
    }
#endif
#if defined(__SANITIZE_ADDRESS__)
    std::printf("note: built with sanitizers, the figures mean nothing\n");
#endif
    constexpr int kRounds = 9;
    constexpr int kIterations = 50000;
    for (const Case& c : kCases) {  // warm-up: clocks, caches, lazy binding
        NsPerCall(c.ours, kIterations);
        NsPerCall(c.theirs, kIterations);
    }
    char paragraph[1024];
    std::snprintf(paragraph, sizeof paragraph,
                  "ns per message formatted from a va_list into a 2048-unit buffer; baseline: %s, called the same "
                  "way. Median of %d alternating rounds of %d calls.",
                  kTheirName, kRounds, kIterations);
    tslog::bench::BeginSection("Formatter against the C runtime's", paragraph, kTheirName);
    for (const Case& c : kCases) {
        // Alternating rounds, so that a change of machine load hits both alike.
        std::vector<double> ours, theirs;
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(NsPerCall(c.ours, kIterations));
            theirs.push_back(NsPerCall(c.theirs, kIterations));
        }
        const double a = Median(ours), b = Median(theirs);
        tslog::bench::Row(tslog::bench::Better::Lower, tslog::bench::Cell("%s, ns", c.name),
                          tslog::bench::Cell("%.1f", a), tslog::bench::Cell("%.1f", b), a, b);
    }
    tslog::bench::EndSection();
    return 0;
}
