// Byte layout of every message exchanged with the log service, and how a reply is judged.
// Builders write into caller-provided storage of the exact message size; the caller owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/wire/LittleEndian.h"

namespace tslog::wire {

enum Command : uint32_t {
    CMD_LOG_TEXT = 1,
    CMD_LOG_DATA = 2,
    CMD_SET_NUM_CONFIG = 3,
    CMD_SET_STRING_CONFIG = 4,
    CMD_GET_CONFIG = 5,
};

constexpr uint32_t kPrefixBytes = 12;          // totalLength, prefixLength, command
constexpr uint32_t kLogHeaderBytes = 48;
constexpr uint32_t kLogHeaderBodyLength = 36;
constexpr uint32_t kSetNumRequestBytes = 24;
constexpr uint32_t kSetNumBodyLength = 12;
constexpr uint32_t kSetStringFixedBytes = 22;  // prefix, bodyLength, id and the NUL
constexpr uint32_t kSetStringBodyLength = 8;
constexpr uint32_t kGetRequestBytes = 20;
constexpr uint32_t kGetBodyLength = 8;
constexpr uint32_t kMinReplyBytes = 24;        // prefix and the smallest body
constexpr uint32_t kReplyPayloadOffset = 12;   // within the body
constexpr uint32_t kNumericReplyBodyLength = 16;

// Header offsets of a log record.
constexpr size_t kHeaderTimestamp = 16;
constexpr size_t kHeaderProcessId = 24;
constexpr size_t kHeaderThreadId = 28;
constexpr size_t kHeaderSourceBytes = 32;
constexpr size_t kHeaderTextBytes = 36;
constexpr size_t kHeaderDataBytes = 40;
constexpr size_t kHeaderDataBytes2 = 44;

struct LogRecordFields {
    uint32_t command = CMD_LOG_TEXT;
    uint64_t timestamp = 0;  // FILETIME, 100 ns units since 1601-01-01 UTC
    uint32_t processId = 0;
    uint32_t threadId = 0;
    uint32_t sourceBytes = 0;
    uint32_t textBytes = 0;
    uint32_t dataBytes = 0;
};

// Writes the whole 48-byte header, zero-filled where no field is defined.
void EncodeLogRecordHeader(const LogRecordFields& fields, uint8_t* out);
// Reads a header back (the stand-in service and tests); dataBytes2 is not returned.
LogRecordFields DecodeLogRecordHeader(const uint8_t* header);

void EncodeSetNumRequest(uint32_t id, int32_t value, uint8_t* out);
void EncodeGetRequest(uint32_t id, uint8_t* out);

// Size of a set-string request for `chars` code units; false when it does not fit the 32-bit
// totalLength, in which case the request must not be sent at all.
bool SetStringRequestBytes(uint64_t chars, uint32_t& totalLength);
// `out` holds SetStringRequestBytes(chars) bytes; the NUL after the characters is written here.
void EncodeSetStringRequest(uint32_t id, const char16_t* chars, size_t count, uint8_t* out);

// Reply judging, in the order the bytes arrive.
inline uint32_t ReplyTotalLength(const uint8_t* prefix) { return GetU32(prefix); }
// A reply announcing less than the smallest body is malformed and its body is not read.
inline bool ReplyHasValidLength(uint32_t totalLength) { return totalLength >= kMinReplyBytes; }

// Body judging: `body` holds `bodySize` = totalLength - 12 bytes (at least 12).
uint32_t ReplyStatus(const uint8_t* body);
// For a get reply with status 0: RESULT_OK with the value, or RESULT_BAD_DATA.
uint32_t JudgeNumericReply(const uint8_t* body, size_t bodySize, int32_t& value);
// For a get reply with status 0: RESULT_OK with the payload's code units (payload points into the
// body, unaligned, little-endian), or RESULT_BAD_DATA.
uint32_t JudgeStringReply(const uint8_t* body, size_t bodySize, const uint8_t*& payload, uint32_t& units);

} // namespace tslog::wire
