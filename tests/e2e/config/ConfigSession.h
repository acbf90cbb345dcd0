// A test of the configuration exports end to end: the DLL against the stand-in service running
// in this process, over the real pipe. The library is initialized by SetUp unless a test asks
// otherwise (`startInitialized_`); TearDown balances what is left.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "CStandInService.h"
#include "support/StandInSession.h"
#include "StandInFaults.h"
#include "TessaraLog.h"
#include "core/wire/LittleEndian.h"

namespace tslog::e2e {

using standin::CStandInService;
using standin::Faults;
using standin::ReplyChunk;

constexpr double kPromptMs = 1000;  // "at once", with room for a loaded Wine
constexpr double kReplyLimitMs = 3000;
constexpr double kLimitSlackMs = 100;  // below the limit: tick granularity
constexpr double kLateMs = 9000;       // a limit overrun by this much is a fault, even under load

class Stopwatch {
public:
    double Ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

inline std::vector<uint8_t> Utf16(const std::wstring& text)
{
    std::vector<uint8_t> bytes(2 * text.size());
    for (size_t i = 0; i < text.size(); ++i)
        wire::PutU16(bytes.data() + 2 * i, static_cast<uint16_t>(text[i]));
    return bytes;
}

// A reply laid out field by field, so a test can make any field wrong: the prefix, then a body of
// `totalLength` - 12 bytes holding bodyLength, status, 0 and `payload` (cut or zero-padded).
inline std::vector<uint8_t> Reply(uint32_t totalLength, uint32_t bodyLength, uint32_t status,
                                  const std::vector<uint8_t>& payload = {}, uint32_t command = 5)
{
    std::vector<uint8_t> bytes(totalLength >= 12 ? totalLength : 12, 0);
    wire::PutU32(bytes.data(), totalLength);
    wire::PutU32(bytes.data() + 4, 12);
    wire::PutU32(bytes.data() + 8, command);
    if (bytes.size() >= 20) {
        wire::PutU32(bytes.data() + 12, bodyLength);
        wire::PutU32(bytes.data() + 16, status);
    }
    for (size_t i = 0; i < payload.size() && 24 + i < bytes.size(); ++i)
        bytes[24 + i] = payload[i];
    return bytes;
}

// The first 12 bytes of a reply: whatever the body should be, none follows.
inline std::vector<uint8_t> PrefixOnly(uint32_t totalLength)
{
    std::vector<uint8_t> bytes = Reply(12, 0, 0);
    wire::PutU32(bytes.data(), totalLength);
    return bytes;
}

inline Faults Scripted(std::vector<ReplyChunk> chunks)
{
    Faults faults;
    faults.replyScript = std::move(chunks);
    return faults;
}

inline Faults Scripted(std::vector<uint8_t> reply) { return Scripted({ReplyChunk{0, std::move(reply)}}); }

class ConfigSession : public test::StandInSession {
protected:
    void SetUp() override
    {
        StandInSession::SetUp();
        if (!HasFatalFailure() && startInitialized_)
            Initialize();
    }

    // The raw bytes of the only request the service has received.
    std::vector<uint8_t> OnlyRequest()
    {
        const auto requests = service_.Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? std::vector<uint8_t>{} : requests[0].raw;
    }

    bool startInitialized_ = true;
};

// The four exports behind one signature, so a table can run each the same way. Out-parameters
// start with guard values that a failed call must leave alone.
enum class Export { SetNum, SetString, GetNum, GetString };

inline const char* NameOf(Export e)
{
    switch (e) {
    case Export::SetNum: return "TSLog_SetNumConfig";
    case Export::SetString: return "TSLog_SetStringConfig";
    case Export::GetNum: return "TSLog_GetNumConfig";
    case Export::GetString: return "TSLog_GetStringConfig";
    }
    return "?";
}

constexpr int32_t kValueGuard = 0x5A5A5A5A;
constexpr uint32_t kLengthGuard = 16;
constexpr wchar_t kBufferGuard = L'#';

struct Outcome {
    uint32_t result = 0;
    int32_t value = kValueGuard;        // TSLog_GetNumConfig's *value
    uint32_t length = kLengthGuard;     // TSLog_GetStringConfig's *length
    std::wstring buffer = std::wstring(kLengthGuard, kBufferGuard);
    double ms = 0;
};

// Valid arguments: identifier 0 for the numeric calls, 2 for the string ones, and a buffer of
// kLengthGuard code units.
inline Outcome Call(Export e)
{
    Outcome o;
    Stopwatch watch;
    switch (e) {
    case Export::SetNum: o.result = TSLog_SetNumConfig(0, 3); break;
    case Export::SetString: o.result = TSLog_SetStringConfig(2, L"D:\\Logs"); break;
    case Export::GetNum: o.result = TSLog_GetNumConfig(0, &o.value); break;
    case Export::GetString: o.result = TSLog_GetStringConfig(2, &o.length, &o.buffer[0]); break;
    }
    o.ms = watch.Ms();
    return o;
}

constexpr Export kAllExports[] = {Export::SetNum, Export::SetString, Export::GetNum, Export::GetString};

// A failed call has left every out-parameter as it was.
inline void ExpectOutputsUntouched(const Outcome& o, Export e)
{
    EXPECT_EQ(o.value, kValueGuard) << NameOf(e);
    EXPECT_EQ(o.length, kLengthGuard) << NameOf(e);
    EXPECT_EQ(o.buffer, std::wstring(kLengthGuard, kBufferGuard)) << NameOf(e);
}

} // namespace tslog::e2e
