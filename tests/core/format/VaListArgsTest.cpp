// The formatter from a real variable argument list, as the exports call it: a wrong argument
// width anywhere would shift every argument after it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FormatTestSupport.h"

using namespace tslog::format;
using namespace tslog::format::test;

namespace {

std::u16string FormatList(const char16_t* format, va_list list)
{
    char16_t buffer[kLogLimit];
    VaListArgs args(list);
    FormatWide(buffer, kLogLimit, format, args);
    return buffer;
}

std::u16string FormatVa(const char16_t* format, ...)
{
    va_list list;
    va_start(list, format);
    std::u16string text = FormatList(format, list);
    va_end(list);
    return text;
}

// Formats twice from one list: each source works on its own copy.
std::u16string FormatTwice(const char16_t* format, ...)
{
    va_list list;
    va_start(list, format);
    const std::u16string first = FormatList(format, list);
    const std::u16string second = FormatList(format, list);
    va_end(list);
    return first == second ? first : u"<differs>";
}

TEST(VaListArgs, MixedWidthsStayInStep)
{
    const CountedString narrow{3, 3, "abc"};
    const CountedString wide{4, 4, u"xy"};
    int sentinel = 0;
    const std::u16string text = FormatVa(
        u"%d|%lld|%d|%I64x|%hd|%ld|%Id|%Iu|%c|%C|%s|%S|%p|%f|%d|%e|%Z|%wZ|%*d|%.*s|%n%g|%u",
        -1, static_cast<long long>(-1234567890123), 2, static_cast<long long>(0xABCDEF012345),
        0x18000, static_cast<int32_t>(-7), static_cast<ptrdiff_t>(-3), static_cast<size_t>(4), u'W', 'n',
        u"wide", "narrow", reinterpret_cast<void*>(static_cast<uintptr_t>(0xBEEF)), 2.5, 9, 1e10,
        &narrow, &wide, 4, 5, 2, u"xyz", &sentinel, 0.125f, 42u);
    const std::u16string pointer = kIs64 ? u"000000000000BEEF" : u"0000BEEF";
    EXPECT_EQ(Show(text), Show(u"-1|-1234567890123|2|abcdef012345|-32768|-7|-3|4|W|n|wide|narrow|" + pointer +
                               u"|2.500000|9|1.000000e+10|abc|xy|   5|xy|0.125|42"));
    EXPECT_EQ(sentinel, 0);
}

TEST(VaListArgs, CallersListIsLeftAsItWas)
{
    EXPECT_EQ(Show(FormatTwice(u"%s %d %I64d", u"a", 1, static_cast<long long>(2))), "a 1 2");
}

#ifdef _WIN32
TEST(VaListArgs, WcharStringsOfTheHost)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");
    const wchar_t* format = L"%s=%ls";
    EXPECT_EQ(Show(FormatVa(reinterpret_cast<const char16_t*>(format), L"key", L"value")), "key=value");
}
#endif

} // namespace
