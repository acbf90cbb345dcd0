#include "core/wire/WireMessages.h"

#include <cstring>

#include "TessaraLog.h"

namespace tslog::wire {
namespace {

void PutPrefix(uint8_t* out, uint32_t totalLength, uint32_t command, uint32_t bodyLength)
{
    PutU32(out + 0, totalLength);
    PutU32(out + 4, kPrefixBytes);
    PutU32(out + 8, command);
    PutU32(out + 12, bodyLength);
}

} // namespace

void EncodeLogRecordHeader(const LogRecordFields& f, uint8_t* out)
{
    std::memset(out, 0, kLogHeaderBytes);
    PutPrefix(out, kLogHeaderBytes, f.command, kLogHeaderBodyLength);
    PutU32(out + kHeaderTimestamp, static_cast<uint32_t>(f.timestamp));
    PutU32(out + kHeaderTimestamp + 4, static_cast<uint32_t>(f.timestamp >> 32));
    PutU32(out + kHeaderProcessId, f.processId);
    PutU32(out + kHeaderThreadId, f.threadId);
    PutU32(out + kHeaderSourceBytes, f.sourceBytes);
    PutU32(out + kHeaderTextBytes, f.textBytes);
    PutU32(out + kHeaderDataBytes, f.dataBytes);
    PutU32(out + kHeaderDataBytes2, f.dataBytes);
}

LogRecordFields DecodeLogRecordHeader(const uint8_t* h)
{
    LogRecordFields f;
    f.command = GetU32(h + 8);
    f.timestamp = GetU32(h + kHeaderTimestamp) | static_cast<uint64_t>(GetU32(h + kHeaderTimestamp + 4)) << 32;
    f.processId = GetU32(h + kHeaderProcessId);
    f.threadId = GetU32(h + kHeaderThreadId);
    f.sourceBytes = GetU32(h + kHeaderSourceBytes);
    f.textBytes = GetU32(h + kHeaderTextBytes);
    f.dataBytes = GetU32(h + kHeaderDataBytes);
    return f;
}

void EncodeSetNumRequest(uint32_t id, int32_t value, uint8_t* out)
{
    std::memset(out, 0, kSetNumRequestBytes);
    PutPrefix(out, kSetNumRequestBytes, CMD_SET_NUM_CONFIG, kSetNumBodyLength);
    PutU32(out + 16, id);
    PutU32(out + 20, static_cast<uint32_t>(value));
}

void EncodeGetRequest(uint32_t id, uint8_t* out)
{
    std::memset(out, 0, kGetRequestBytes);
    PutPrefix(out, kGetRequestBytes, CMD_GET_CONFIG, kGetBodyLength);
    PutU32(out + 16, id);
}

bool SetStringRequestBytes(uint64_t chars, uint32_t& totalLength)
{
    const uint64_t total = kSetStringFixedBytes + 2 * chars;
    if (chars > UINT32_MAX || total > UINT32_MAX)
        return false;
    totalLength = static_cast<uint32_t>(total);
    return true;
}

void EncodeSetStringRequest(uint32_t id, const char16_t* chars, size_t count, uint8_t* out)
{
    const uint32_t total = static_cast<uint32_t>(kSetStringFixedBytes + 2 * count);
    std::memset(out, 0, total);
    PutPrefix(out, total, CMD_SET_STRING_CONFIG, kSetStringBodyLength);
    PutU32(out + 16, id);
    for (size_t i = 0; i < count; ++i)
        PutU16(out + 20 + 2 * i, static_cast<uint16_t>(chars[i]));
    // The terminating NUL is already there from the zero fill.
}

uint32_t ReplyStatus(const uint8_t* body) { return GetU32(body + 4); }

uint32_t JudgeNumericReply(const uint8_t* body, size_t bodySize, int32_t& value)
{
    if (GetU32(body) != kNumericReplyBodyLength || bodySize < kNumericReplyBodyLength)
        return RESULT_BAD_DATA;
    value = static_cast<int32_t>(GetU32(body + kReplyPayloadOffset));
    return RESULT_OK;
}

uint32_t JudgeStringReply(const uint8_t* body, size_t bodySize, const uint8_t*& payload, uint32_t& units)
{
    const uint32_t bodyLength = GetU32(body);
    if (bodyLength < kReplyPayloadOffset || bodyLength > bodySize)
        return RESULT_BAD_DATA;
    payload = body + kReplyPayloadOffset;
    units = (bodyLength - kReplyPayloadOffset) / 2;
    return RESULT_OK;
}

} // namespace tslog::wire
