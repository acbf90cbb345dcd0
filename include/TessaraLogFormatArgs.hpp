// The C++ argument types as the variable argument list passes them, for the compile-time format
// check (TessaraLogFormat.hpp): each argument's kind and size, whether it can be passed at all, and
// whether it fits what a conversion takes (TessaraLogFormatParse.hpp).
//
// Pure C++17; sizes are the target's (a long is 32 bits, pointers 32 or 64).
// Included through TessaraLogFormat.hpp.
#ifndef TESSARALOG_FORMAT_ARGS_HPP
#define TESSARALOG_FORMAT_ARGS_HPP

#include <cstddef>
#include <type_traits>

#include "TessaraLogFormatParse.hpp"

namespace tslog {
namespace detail {

enum class arg_kind : unsigned char {
    int32,
    int64,
    narrow_char,  // char, signed char, unsigned char, char8_t
    wide_char,    // wchar_t, char16_t
    floating,     // float, double
    long_double,  // wider than double (mingw): the formatter would read it wrongly
    narrow_string,
    wide_string,
    narrow_counted,  // pointer to a record with Length, MaximumLength and a narrow Buffer
    wide_counted,    // the same with a wchar_t Buffer (UNICODE_STRING)
    null_pointer,
    pointer,
    class_type,
    scoped_enum,
    other,
};

struct arg_info {
    arg_kind kind;
    bool is_unsigned;
};

template <class T>
struct is_narrow_unit
    : std::integral_constant<bool, std::is_same<T, char>::value || std::is_same<T, signed char>::value ||
                                       std::is_same<T, unsigned char>::value
#if defined(__cpp_char8_t)
                                       || std::is_same<T, char8_t>::value
#endif
                             > {};

template <class T>
struct is_wide_unit
    : std::integral_constant<bool, std::is_same<T, wchar_t>::value || std::is_same<T, char16_t>::value> {};

// A counted-string record: Length and MaximumLength of 16 bits, then Buffer.
template <class T, class = void>
struct counted_record : std::integral_constant<int, 0> {};
template <class T>
struct counted_record<T, std::void_t<decltype(T::Length), decltype(T::MaximumLength), decltype(T::Buffer)>>
    : std::integral_constant<int,
                             sizeof(T::Length) != 2 || sizeof(T::MaximumLength) != 2 ||
                                     !std::is_pointer<decltype(T::Buffer)>::value
                                 ? 0
                             : is_wide_unit<std::remove_cv_t<std::remove_pointer_t<decltype(T::Buffer)>>>::value ? 2
                             : is_narrow_unit<std::remove_cv_t<std::remove_pointer_t<decltype(T::Buffer)>>>::value ? 1
                                                                                                                    : 0> {};

template <class T>
constexpr arg_kind pointer_kind()
{
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if (is_narrow_unit<Pointee>::value)
        return arg_kind::narrow_string;
    if (is_wide_unit<Pointee>::value)
        return arg_kind::wide_string;
    if (counted_record<Pointee>::value == 1)
        return arg_kind::narrow_counted;
    if (counted_record<Pointee>::value == 2)
        return arg_kind::wide_counted;
    return arg_kind::pointer;
}

// The kind of an argument as it reaches the variable argument list (arrays decayed).
template <class Arg>
constexpr arg_info classify()
{
    using T = std::decay_t<Arg>;
    if constexpr (std::is_same<T, std::nullptr_t>::value) {
        return {arg_kind::null_pointer, false};
    } else if constexpr (std::is_pointer<T>::value) {
        return {pointer_kind<T>(), false};
    } else if constexpr (is_narrow_unit<T>::value) {
        return {arg_kind::narrow_char, false};
    } else if constexpr (is_wide_unit<T>::value) {
        return {arg_kind::wide_char, false};
    } else if constexpr (std::is_enum<T>::value) {
        if constexpr (std::is_convertible<T, std::underlying_type_t<T>>::value)
            return classify<decltype(+T{})>();  // an unscoped enum is passed as its promoted type
        else
            return {arg_kind::scoped_enum, false};
    } else if constexpr (std::is_integral<T>::value) {
        using Promoted = decltype(+T{});
        if constexpr (sizeof(Promoted) == 4)
            return {arg_kind::int32, std::is_unsigned<Promoted>::value};
        else if constexpr (sizeof(Promoted) == 8)
            return {arg_kind::int64, std::is_unsigned<Promoted>::value};
        else
            return {arg_kind::other, false};
    } else if constexpr (std::is_floating_point<T>::value) {
        return {sizeof(T) <= sizeof(double) ? arg_kind::floating : arg_kind::long_double, false};
    } else if constexpr (std::is_class<T>::value || std::is_union<T>::value) {
        return {arg_kind::class_type, false};
    } else {
        return {arg_kind::other, false};
    }
}

template <class Arg>
constexpr bool passable()
{
    switch (classify<Arg>().kind) {
    case arg_kind::long_double:
    case arg_kind::class_type:
    case arg_kind::scoped_enum:
    case arg_kind::other: return false;
    default: return true;
    }
}

constexpr bool fits(takes t, arg_kind a)
{
    switch (t) {
    case takes::int32:
    case takes::star: return a == arg_kind::int32 || a == arg_kind::narrow_char || a == arg_kind::wide_char;
    case takes::int64: return a == arg_kind::int64;
    case takes::narrow_char: return a == arg_kind::narrow_char || a == arg_kind::int32;
    case takes::wide_char: return a == arg_kind::wide_char || a == arg_kind::int32;
    case takes::pointer:
        return a == arg_kind::pointer || a == arg_kind::null_pointer || a == arg_kind::narrow_string ||
               a == arg_kind::wide_string || a == arg_kind::narrow_counted || a == arg_kind::wide_counted;
    case takes::floating: return a == arg_kind::floating;
    case takes::narrow_string: return a == arg_kind::narrow_string || a == arg_kind::null_pointer;
    case takes::wide_string: return a == arg_kind::wide_string || a == arg_kind::null_pointer;
    case takes::narrow_counted: return a == arg_kind::narrow_counted || a == arg_kind::null_pointer;
    case takes::wide_counted: return a == arg_kind::wide_counted || a == arg_kind::null_pointer;
    }
    return false;
}

} // namespace detail
} // namespace tslog

#endif // TESSARALOG_FORMAT_ARGS_HPP
