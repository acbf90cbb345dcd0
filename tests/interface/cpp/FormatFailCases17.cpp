// Under C++17 the TSLOG_LOG and TSLOG_LOG_DATA macros check a literal format as tslog::log does
// under C++20; tslog::log itself checks only that each argument can be passed at all. A text
// cannot be a template argument before C++20, so the error names the problem by enumerators.
#include <cstddef>
#include <string>

#include "TessaraLog.hpp"

static_assert(!TSLOG_FORMAT_CHECKED, "this table is for the unchecked standard");

constexpr const wchar_t* kNamedFormat = L"%d";

void Cases(size_t n, long long ll, const char* narrow, const wchar_t* wide, const std::wstring& ws, tslog::Bytes bytes)
{
    TSLOG_LOG(L"t", L"%zu", n);  // expect: [with int number = 1; problem = named<tslog::detail::fault::iso_prefix, tslog::detail::takes::int32, tslog::detail::fix::Iu, tslog::detail::fix::none>]
    TSLOG_LOG(L"t", L"%s", narrow);  // expect: named<tslog::detail::fault::mismatch, tslog::detail::takes::wide_string, tslog::detail::fix::none, tslog::detail::fix::S>
    TSLOG_LOG(L"t", L"%d", ll);  // expect x64: tslog::detail::takes::int32, tslog::detail::fix::Id, tslog::detail::fix::I64d> expect x86: tslog::detail::takes::int32, tslog::detail::fix::none, tslog::detail::fix::I64d>
    TSLOG_LOG(L"t", L"%s %d", wide);  // expect: number = 2; problem = named<tslog::detail::fault::too_few
    TSLOG_LOG(L"t", L"plain", 1);  // expect: fault::too_many
    TSLOG_LOG(L"t", kNamedFormat, ll);  // expect x64: fix::Id, tslog::detail::fix::I64d> expect x86: fix::none, tslog::detail::fix::I64d>
    TSLOG_LOG_DATA(L"t", bytes, L"%S", wide);  // expect: fix::none, tslog::detail::fix::s>
    tslog::log(L"t", L"%s", ws);  // expect: an argument cannot go through the variable argument list
}
