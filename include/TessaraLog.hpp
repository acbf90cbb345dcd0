// TessaraLog for C++: a header-only layer over the C interface of TessaraLog.h (same DLL, same
// exports).
//
//   tslog::Session session;  // TSLog_Initialize now, TSLog_Terminate at the end of the scope
//   tslog::log(L"app", L"%s has %Iu items", name, items.size());
//   auto [result, folder] = tslog::get_string(tslog::Setting::LogDirectory);
//
// Formats follow the library's Microsoft conventions (docs/formatting.md). With C++20 (consteval)
// tslog::log and tslog::log_data check the format against the argument types at compile time: a
// mistake is a compile error naming the argument, what the conversion takes and what to write
// instead (TessaraLogFormat.hpp). The format must then be a literal or constexpr; one known only
// at run time goes through tslog::unchecked(format). Under C++17 the same calls compile unchecked
// (the argument types alone are still checked); the macros TSLOG_LOG and TSLOG_LOG_DATA check a
// literal format under C++17 as well. Below C++17 the header is one #error.
#ifndef TESSARALOG_HPP
#define TESSARALOG_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#  error "TessaraLog.hpp needs C++17 or later (-std=c++17 or /std:c++17; C++20 also checks formats); from C, include TessaraLog.h"
#else

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include "TessaraLog.h"
#include "TessaraLogFormat.hpp"

// 1 where formats are checked implicitly: consteval (GCC 11+, clang 15+, MSVC 19.29+ in C++20).
// Defining it as 0 beforehand turns the implicit check off.
#if !defined(TSLOG_FORMAT_CHECKED)
#  if (defined(__cpp_consteval) && __cpp_consteval >= 201811L) ||                                  \
      (defined(__clang__) && __clang_major__ >= 15 && __cplusplus >= 202002L) ||                   \
      (defined(_MSC_VER) && _MSC_VER >= 1929 && defined(_MSVC_LANG) && _MSVC_LANG >= 202002L)
#    define TSLOG_FORMAT_CHECKED 1
#  else
#    define TSLOG_FORMAT_CHECKED 0
#  endif
#endif

namespace tslog {

// The service's setting identifiers.
enum class Setting : uint32_t {
    LogLevel = TSLOG_SETTING_LOG_LEVEL,              // number
    RetentionDays = TSLOG_SETTING_RETENTION_DAYS,    // number
    LogDirectory = TSLOG_SETTING_LOG_DIRECTORY,      // string
    ServiceVersion = TSLOG_SETTING_SERVICE_VERSION,  // string, read-only
};

// A value read from the service and the call's result code; `value` is meaningful only when
// `result` is TSLOG_RESULT_OK.
template <class T>
struct Value {
    uint32_t result;
    T value;

    bool ok() const { return result == TSLOG_RESULT_OK; }
};

// Initializes the library for its lifetime. Sessions nest (the library counts them): the last
// one to end stops it.
class Session {
public:
    Session() : active_(TSLog_Initialize() == TSLOG_RESULT_OK) {}
    ~Session()
    {
        if (active_)
            TSLog_Terminate();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&& other) noexcept : active_(std::exchange(other.active_, false)) {}
    Session& operator=(Session&& other) noexcept
    {
        if (this != &other) {
            if (active_)
                TSLog_Terminate();
            active_ = std::exchange(other.active_, false);
        }
        return *this;
    }

    bool active() const { return active_; }  // false once moved from

private:
    bool active_;
};

// A format taken as is, unchecked: for a format that is not known at compile time. Its
// arguments are trusted as with the C calls.
struct unchecked_format {
    const wchar_t* text;
};
inline unchecked_format unchecked(const wchar_t* format) { return {format}; }

namespace detail {
template <class T>
struct identity {
    using type = T;
};
template <class T>
using identity_t = typename identity<T>::type;

template <class S>
constexpr bool dependent_false = false;

// Whether a format argument of type S (deduced from S&&) may be a constant: a literal, a
// constexpr array or pointer, or a value a constant expression computes. A non-const variable
// never is, so it is told about tslog::unchecked rather than that it is not a constant.
template <class S>
constexpr bool maybe_constant_format = !std::is_lvalue_reference<S>::value || std::is_const<std::remove_reference_t<S>>::value;
template <class S>
using if_format = std::enable_if_t<std::is_convertible<S, const wchar_t*>::value>;
} // namespace detail

// A format string checked against Args when it is constructed (C++20).
template <class... Args>
class basic_format_string {
public:
#if TSLOG_FORMAT_CHECKED
    template <class S, class = detail::if_format<S>, std::enable_if_t<detail::maybe_constant_format<S>, int> = 0>
    consteval basic_format_string(S&& format) : text_(format)
    {
        detail::enforce<Args...>(format, detail::positions<Args...>());
    }
    template <class S, class = detail::if_format<S>, std::enable_if_t<!detail::maybe_constant_format<S>, int> = 0>
    basic_format_string(S&&) : text_(nullptr)
    {
        static_assert(detail::dependent_false<S>,
                      "this format is a variable that is not constexpr, so it cannot be checked: make it constexpr, "
                      "or pass tslog::unchecked(format) to have it trusted as the C calls trust theirs");
    }
#else
    template <class S, class = detail::if_format<S>>
    constexpr basic_format_string(S&& format) : text_(format)
    {
    }
#endif
    constexpr basic_format_string(unchecked_format format) : text_(format.text) {}

    constexpr const wchar_t* get() const { return text_; }

private:
    const wchar_t* text_;
};

template <class... Args>
using format_string = basic_format_string<detail::identity_t<Args>...>;

// Bytes attached to a record: a pointer and a size, or any contiguous container. A size above
// 4 GiB - 1 is cut to that (the record's length is 32-bit).
struct Bytes {
    const void* data = nullptr;
    uint32_t size = 0;

    Bytes() = default;
    Bytes(const void* bytes, size_t count) : data(bytes), size(clamp(count)) {}
    template <class C, class = decltype(std::data(std::declval<const C&>())),
              class = decltype(std::size(std::declval<const C&>()))>
    Bytes(const C& container)
        : data(std::data(container)), size(clamp(sizeof(*std::data(container)) * std::size(container)))
    {
    }

private:
    static uint32_t clamp(size_t count) { return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count); }
};

namespace detail {
template <class... Args>
constexpr bool all_passable()
{
    const bool each[] = {true, passable<Args>()...};
    for (bool b : each)
        if (!b)
            return false;
    return true;
}
} // namespace detail

#define TSLOG_DETAIL_ARGUMENT_TYPES                                                                  \
    "an argument cannot go through the variable argument list (a class, scoped enum or long double)"

// Formats and queues a record, as TSLog_Log does.
template <class... Args>
void log(const wchar_t* source, format_string<Args...> format, Args&&... args)
{
    static_assert(detail::all_passable<Args...>(), TSLOG_DETAIL_ARGUMENT_TYPES);
    TSLog_Log(source, format.get(), args...);
}

// As log, and attaches a copy of `data`, as TSLog_LogData does.
template <class... Args>
void log_data(const wchar_t* source, Bytes data, format_string<Args...> format, Args&&... args)
{
    static_assert(detail::all_passable<Args...>(), TSLOG_DETAIL_ARGUMENT_TYPES);
    TSLog_LogData(source, data.size, data.data, format.get(), args...);
}

// ---- settings ----

inline uint32_t set_number(Setting id, int32_t value) { return TSLog_SetNumConfig(static_cast<uint32_t>(id), value); }

inline uint32_t set_string(Setting id, const wchar_t* value)
{
    return TSLog_SetStringConfig(static_cast<uint32_t>(id), value);
}
inline uint32_t set_string(Setting id, const std::wstring& value) { return set_string(id, value.c_str()); }

inline Value<int32_t> get_number(Setting id)
{
    int32_t value = 0;
    const uint32_t result = TSLog_GetNumConfig(static_cast<uint32_t>(id), &value);
    return {result, result == TSLOG_RESULT_OK ? value : 0};
}

// Asks for the length, then for the text; asks again if the value grew in between. The text ends
// at its first NUL (the service sends one).
inline Value<std::wstring> get_string(Setting id)
{
    std::wstring text;
    uint32_t result = TSLOG_RESULT_MORE_DATA;
    for (int attempt = 0; attempt < 4 && result == TSLOG_RESULT_MORE_DATA; ++attempt) {
        uint32_t length = static_cast<uint32_t>(text.size());
        result = TSLog_GetStringConfig(static_cast<uint32_t>(id), &length, attempt == 0 ? nullptr : &text[0]);
        if (result == TSLOG_RESULT_MORE_DATA)
            text.assign(length, L'\0');
    }
    if (result != TSLOG_RESULT_OK)
        return {result, std::wstring()};
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    return {result, std::move(text)};
}

// The library's version ("3.16.0.0").
inline Value<std::wstring> version()
{
    wchar_t buffer[16] = {};
    const uint32_t result = NVX_GetVersion(buffer, 16);
    return {result, result == TSLOG_RESULT_OK ? std::wstring(buffer) : std::wstring()};
}

namespace detail {
// The C++17 form: the format comes from a lambda that returns it, so that it can be read in a
// constant expression.
template <class Format, class... Args>
void log_checked(Format format, const wchar_t* source, const wchar_t*, Args&&... args)
{
    constexpr int checked = (enforce<std::decay_t<Args>...>(format(), positions<Args...>{}), 0);
    (void)checked;
    log(source, unchecked(format()), std::forward<Args>(args)...);
}
template <class Format, class... Args>
void log_data_checked(Format format, const wchar_t* source, Bytes data, const wchar_t*, Args&&... args)
{
    constexpr int checked = (enforce<std::decay_t<Args>...>(format(), positions<Args...>{}), 0);
    (void)checked;
    log_data(source, data, unchecked(format()), std::forward<Args>(args)...);
}
} // namespace detail
} // namespace tslog

#define TSLOG_DETAIL_EXPAND(x) x
#define TSLOG_DETAIL_FIRST_(first, ...) first
#define TSLOG_DETAIL_FIRST(...) TSLOG_DETAIL_EXPAND(TSLOG_DETAIL_FIRST_(__VA_ARGS__, ~))

// TSLOG_LOG(source, format, args...) and TSLOG_LOG_DATA(source, bytes, format, args...): as
// tslog::log and tslog::log_data, with the format (a literal or constant) checked at compile time
// also before C++20.
#define TSLOG_LOG(source, ...)                                                                     \
    ::tslog::detail::log_checked([] { return TSLOG_DETAIL_FIRST(__VA_ARGS__); }, (source), __VA_ARGS__)
#define TSLOG_LOG_DATA(source, bytes, ...)                                                          \
    ::tslog::detail::log_data_checked([] { return TSLOG_DETAIL_FIRST(__VA_ARGS__); }, (source), (bytes), \
                                      __VA_ARGS__)

#endif // C++17
#endif // TESSARALOG_HPP
