// Calls that must compile, on both architectures, under C++20 (checked) and C++17 (unchecked,
// the macros checked): every conversion with the argument types it takes.
#include <windows.h>
#include <winternl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TessaraLog.hpp"

enum Plain { kPlain = 3 };

constexpr const wchar_t* kNamedFormat = L"%s=%d";
constexpr wchar_t kArrayFormat[] = L"%d of %Iu";

void Callback() {}

void Cases(size_t n, ptrdiff_t d, intptr_t ip, uintptr_t up, long long ll, unsigned long long ull,
           int64_t i64, uint64_t u64, long l, unsigned long ul, int i, unsigned u, short s, unsigned short us16,
           char c, signed char sc, unsigned char uc, wchar_t wc, char16_t c16, bool b, float fl, double dbl,
           const char* narrow, const unsigned char* bytes, const wchar_t* wide, const char16_t* wide16, void* ptr,
           const int* ip32, UNICODE_STRING* us, const ANSI_STRING* as, const std::wstring& ws, const wchar_t* runtime)
{
    const wchar_t wideArray[] = L"array";
    char narrowArray[] = "array";

    // integers: none, h and l are 32 bits, ll and I64 64, I pointer-sized
    tslog::log(L"t", L"%d %i %u %x %X %o", i, u, s, us16, c, b);
    tslog::log(L"t", L"%d %d %u %x", sc, uc, wc, c16);
    tslog::log(L"t", L"%ld %lu %lx %I32d %I32u", l, ul, l, i, u);
    tslog::log(L"t", L"%hd %hu %hhd %hx", i, s, c, us16);
    tslog::log(L"t", L"%lld %llu %I64d %I64u %I64x %llX", ll, ull, i64, u64, ll, ull);
    tslog::log(L"t", L"%Iu %Id %Ix %IX %Io %Ii", n, d, ip, up, n, d);
    tslog::log(L"t", L"%d %x", kPlain, kPlain);
    tslog::log(L"t", L"%+05d|%-8.3x|% i|%#o|%#X", i, u, i, u, u);
#ifdef _WIN64
    tslog::log(L"t", L"%Id %Iu", ll, ull);
#else
    tslog::log(L"t", L"%Id %Iu %u", i, u, n);
#endif

    // pointers
    tslog::log(L"t", L"%p %p %p %p %p %p", ptr, ip32, narrow, wide, nullptr, &Callback);
    tslog::log(L"t", L"%p %p", us, as);

    // wide and narrow text
    tslog::log(L"t", L"%s %ls %ws %lS %wS %I64s", wide, L"literal", wideArray, wide16, wide, wide);
    tslog::log(L"t", L"%S %hs %hS %S %S", narrow, "literal", narrowArray, bytes, nullptr);
    tslog::log(L"t", L"%s %.3s %-10s|%*s|%.*s", nullptr, wide, wide, i, wide, s, wide);
    tslog::log(L"t", L"%s", ws.c_str());
    tslog::log(L"t", L"%c %lc %wc %c %lC %wC", wc, c16, L'x', i, wc, wc);
    tslog::log(L"t", L"%C %hc %hC %C %C", c, 'x', uc, sc, i);
    tslog::log(L"t", L"%Z %hZ %lZ %wZ %Z %wZ", as, as, as, us, nullptr, nullptr);

    // floating point
    tslog::log(L"t", L"%f %e %E %g %G %a %A", dbl, fl, dbl, fl, dbl, fl, dbl);
    tslog::log(L"t", L"%lf %Lf %.3f %-10.2e %+#g", dbl, dbl, dbl, fl, dbl);

    // * takes an int
    tslog::log(L"t", L"%*d %-*.*f %.*S", i, i, s, c, dbl, b, narrow);

    // what prints itself takes nothing
    tslog::log(L"t", L"100%% %q %Is %Ip %I %5%");
    tslog::log(L"t", L"");
    tslog::log(L"t", L"%z");
    tslog::log(L"t", L"end %");

    // other forms of format
    tslog::log(L"t", kNamedFormat, wide, i);
    tslog::log(L"t", kArrayFormat, i, n);
    tslog::log(L"t", tslog::unchecked(runtime), i, wide);
    tslog::log(L"t", tslog::unchecked(ws.c_str()), i);
    tslog::log(nullptr, L"%d", i);

    // attached data
    const std::vector<unsigned char> vector = {1, 2, 3};
    const std::array<uint32_t, 2> array = {7, 8};
    const std::string text = "bytes";
    tslog::log_data(L"t", vector, L"%Iu bytes", vector.size());
    tslog::log_data(L"t", array, L"no arguments");
    tslog::log_data(L"t", text, L"%S", text.c_str());
    tslog::log_data(L"t", tslog::Bytes(ptr, n), L"%p", ptr);
    tslog::log_data(L"t", {}, L"none");

    // the macros check under every standard
    TSLOG_LOG(L"t", L"%s has %Iu items", wide, n);
    TSLOG_LOG(L"t", L"no arguments");
    TSLOG_LOG(L"t", kNamedFormat, wide, i);
    TSLOG_LOG_DATA(L"t", vector, L"%d %S", i, narrow);

#if !TSLOG_FORMAT_CHECKED
    // unchecked before C++20: the C calls' trust in the caller
    tslog::log(L"t", L"%zu", n);
#endif
}

void Settings()
{
    tslog::Session session;
    tslog::Session moved = std::move(session);
    session = std::move(moved);
    const bool active = session.active();
    (void)active;

    const auto [result, level] = tslog::get_number(tslog::Setting::LogLevel);
    const tslog::Value<std::wstring> folder = tslog::get_string(tslog::Setting::LogDirectory);
    uint32_t set = tslog::set_number(tslog::Setting::RetentionDays, 30);
    set = tslog::set_string(tslog::Setting::LogDirectory, L"C:\\Logs");
    set = tslog::set_string(tslog::Setting::LogDirectory, folder.value);
    const bool ok = folder.ok() && result == RESULT_OK && level >= 0 && set == RESULT_OK;
    (void)ok;
    const std::wstring version = tslog::version().value;
}

// The README's example, as it stands there.
void ReadmeExample(const std::wstring& name, const std::vector<int>& items, const std::vector<unsigned char>& bytes)
{
    tslog::Session session;  // TSLog_Initialize now, TSLog_Terminate when it ends; movable, not copyable
    tslog::log(L"app", L"%s has %Iu items", name.c_str(), items.size());
    tslog::log_data(L"app", bytes, L"%Iu bytes attached", bytes.size());  // any contiguous container
    auto [result, folder] = tslog::get_string(tslog::Setting::LogDirectory);  // both calls, no terminator
    uint32_t status = tslog::set_number(tslog::Setting::RetentionDays, 30);
    (void)result, (void)folder, (void)status;
}
