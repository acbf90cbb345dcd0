/*
 * Adds up dropped log entries by thread and turns the sums into one log record that goes out like
 * any other. Add and Widen gather the counts and the time span, Text words them through a small
 * bounded appender, and Build wraps that text in a heap entry stamped with the first drop's time.
 * Build leaves the counts as they are, so a report that could not be delivered can be built again;
 * only Clear resets them. There is no lock, so all calls must come from one thread.
 */
#include "pipeline/DropReport.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "TessaraLog.h"
#include "core/wire/LittleEndian.h"
#include "core/wire/ServiceProtocol.h"
#include "core/wire/WireMessages.h"
#include "pipeline/CLogQueue.h"
#include "pipeline/LogRecordBuilder.h"

namespace tslog {
namespace {

static_assert(sizeof TSLOG_LIBRARY_SOURCE == sizeof wire::kLibrarySource, "the header names the library's tag");

// Appends to a fixed buffer, cutting at its end; always NUL-terminated.
class CTextOut {
public:
    CTextOut(wchar_t* out, std::size_t chars) noexcept : out_(out), chars_(chars) { out_[0] = L'\0'; }
    void Put(const wchar_t* text) noexcept
    {
        // Keeps one place free for the NUL: with chars_ 4, three characters go in and the rest is
        // cut.
        for (; *text != L'\0' && used_ + 1 < chars_; ++text)
            out_[used_++] = *text;
        out_[used_] = L'\0';
    }
    void Number(uint64_t value) noexcept
    {
        wchar_t digits[24];
        std::size_t n = 0;
        // Runs at least once, so 0 gives "0"; the largest uint64_t has 20 digits, which fit in 24
        // with the NUL.
        do {
            digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
            value /= 10;
        } while (value != 0);
        wchar_t text[24];
        for (std::size_t i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        text[n] = L'\0';
        Put(text);
    }
    void Digits(unsigned value, int width) noexcept
    {
        // Room for a width of up to 7; Digits(7, 3) gives "007".
        wchar_t text[8];
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[i] = static_cast<wchar_t>(L'0' + value % 10);
        text[width] = L'\0';
        Put(text);
    }
    // The local time of day of a FILETIME, as hh:mm:ss.mmm.
    void TimeOfDay(uint64_t fileTime) noexcept
    {
        FILETIME utc;
        utc.dwLowDateTime = static_cast<DWORD>(fileTime);
        utc.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
        SYSTEMTIME utcTime, time;
        if (!FileTimeToSystemTime(&utc, &utcTime))
            return;
        // Falls back to UTC when the conversion to local time fails.
        if (!SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &time))
            time = utcTime;
        Digits(time.wHour, 2);
        Put(L":");
        Digits(time.wMinute, 2);
        Put(L":");
        Digits(time.wSecond, 2);
        Put(L".");
        Digits(time.wMilliseconds, 3);
    }

private:
    wchar_t* out_;
    std::size_t chars_;
    std::size_t used_ = 0;
};

} // namespace

void CDropReport::Add(uint32_t threadId, uint64_t count) noexcept
{
    if (count == 0)
        return;
    // Raised for named and unnamed threads alike, so total_ stays the sum of the named counts and
    // others_.
    total_ += count;
    if (threadId != 0) {
        for (std::size_t i = 0; i < namedCount_; ++i) {
            if (named_[i].threadId == threadId) {
                named_[i].count += count;
                return;
            }
        }
        // Places go to threads in order of arrival and are held until Clear, however small their
        // counts.
        if (namedCount_ < kNamedThreads) {
            named_[namedCount_++] = Named{threadId, count};
            return;
        }
    }
    others_ += count;
}

void CDropReport::Widen(uint64_t first, uint64_t last) noexcept
{
    // A first of 0 means unknown and must not win as the earliest time.
    if (first != 0 && (first_ == 0 || first < first_))
        first_ = first;
    if (last > last_)
        last_ = last;
}

void CDropReport::Text(wchar_t* out, std::size_t chars) const noexcept
{
    CTextOut text(out, chars);
    text.Number(total_);
    text.Put(total_ == 1 ? L" record dropped (queue full at " : L" records dropped (queue full at ");
    text.Number(CLogQueue::kCapacity);
    text.Put(L")");
    if (first_ != 0) {
        text.Put(L" between ");
        text.TimeOfDay(first_);
        text.Put(L" and ");
        // If last_ is unknown or not later, the first time is printed twice, so the span never
        // runs backwards.
        text.TimeOfDay(last_ > first_ ? last_ : first_);
    }
    // Sorts a copy, as this method is const; threads with equal counts keep their order of
    // arrival.
    Named sorted[kNamedThreads];
    std::copy(named_, named_ + namedCount_, sorted);
    std::stable_sort(sorted, sorted + namedCount_, [](const Named& a, const Named& b) { return a.count > b.count; });
    const wchar_t* separator = L"; threads ";
    for (std::size_t i = 0; i < namedCount_; ++i) {
        text.Put(separator);
        text.Number(sorted[i].threadId);
        text.Put(L": ");
        text.Number(sorted[i].count);
        separator = L", ";
    }
    if (others_ != 0) {
        text.Put(namedCount_ == 0 ? L"; other threads: " : L", other threads: ");
        text.Number(others_);
    }
}

bool CDropReport::Build(LogEntry& out) const noexcept
{
    wchar_t text[wire::kMaxTextChars + 1];
    Text(text, sizeof text / sizeof text[0]);
    LogCall call;
    call.command = wire::CMD_LOG_TEXT;
    call.source = wire::kLibrarySource;
    call.text = text;
    LogEntry entry;
    if (!BuildLogEntry(call, entry))
        return false;
    // BuildLogEntry stamped the current time; the first drop's time replaces it in the block, low
    // half first. With no known time the builder's stamp stays.
    if (first_ != 0) {
        uint8_t* stamp = static_cast<uint8_t*>(entry.header) + wire::kHeaderTimestamp;
        wire::PutU32(stamp, static_cast<uint32_t>(first_));
        wire::PutU32(stamp + 4, static_cast<uint32_t>(first_ >> 32));
    }
    out = entry;
    return true;
}

void CDropReport::Clear() noexcept
{
    // Old elements may stay in named_, since reads stop at namedCount_.
    namedCount_ = 0;
    others_ = total_ = first_ = last_ = 0;
}

} // namespace tslog
