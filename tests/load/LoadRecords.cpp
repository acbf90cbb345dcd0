#include "LoadRecords.h"

#include <cwchar>
#include <cstdlib>

#include "TessaraLog.h"
#include "core/wire/LittleEndian.h"

namespace tslog::load {
namespace {

constexpr wchar_t kFiller[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kFillerChars = 36;

int FillerChars(int sequence) { return sequence % (kFillerChars + 1); }

void AppendUtf16(std::vector<uint8_t>& out, const std::wstring& text)
{
    for (wchar_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    }
}

} // namespace

void LogLoadRecord(int thread, int sequence)
{
    TSLog_Log(LoadTag(thread).c_str(), L"load thread %d record %d %.*s", thread, sequence, FillerChars(sequence),
              kFiller);
}

std::wstring LoadTag(int thread)
{
    // Tags of 2 and 6 characters, and one of 10 that the library cuts to its first 6.
    const std::wstring digit = std::to_wstring(thread % 10);
    switch (thread % 3) {
    case 0: return L"L" + digit;
    case 1: return L"load-" + digit;
    default: return L"load-" + digit + L"-cut";
    }
}

std::wstring ExpectedText(int thread, int sequence)
{
    return L"load thread " + std::to_wstring(thread) + L" record " + std::to_wstring(sequence) + L" " +
           std::wstring(kFiller, FillerChars(sequence));
}

std::vector<uint8_t> ExpectedRaw(int thread, int sequence, uint32_t processId, uint32_t threadId, uint64_t timestamp)
{
    const std::wstring source = LoadTag(thread).substr(0, 6);
    const std::wstring text = ExpectedText(thread, sequence);
    std::vector<uint8_t> raw(48, 0);
    wire::PutU32(&raw[0], 48);   // totalLength
    wire::PutU32(&raw[4], 12);   // prefixLength
    wire::PutU32(&raw[8], 1);    // command: text record
    wire::PutU32(&raw[12], 36);  // bodyLength
    wire::PutU32(&raw[16], static_cast<uint32_t>(timestamp));
    wire::PutU32(&raw[20], static_cast<uint32_t>(timestamp >> 32));
    wire::PutU32(&raw[24], processId);
    wire::PutU32(&raw[28], threadId);
    wire::PutU32(&raw[32], static_cast<uint32_t>(source.size() * 2));
    wire::PutU32(&raw[36], static_cast<uint32_t>(text.size() * 2));
    AppendUtf16(raw, source);
    AppendUtf16(raw, text);
    return raw;
}

bool ParseLoadText(const std::wstring& text, int& thread, int& sequence)
{
    const wchar_t* at = text.c_str();
    wchar_t* end = nullptr;
    const auto number = [&](const wchar_t* label, int& out) {
        const size_t length = std::wcslen(label);
        if (std::wcsncmp(at, label, length) != 0)
            return false;
        out = static_cast<int>(std::wcstol(at + length, &end, 10));
        if (end == at + length)
            return false;
        at = end;
        return true;
    };
    return number(L"load thread ", thread) && number(L" record ", sequence);
}

uint64_t SystemTimeNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

} // namespace tslog::load
