// What the stand-in service keeps of each message it receives, and of each problem it meets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tslog::standin {

// One log record (command 1 or 2), decoded, with the bytes exactly as they came off the pipe.
struct DecodedRecord {
    uint32_t command = 0;
    uint64_t timestamp = 0;  // FILETIME, UTC
    uint32_t processId = 0;
    uint32_t threadId = 0;
    std::wstring source;
    std::wstring text;
    std::vector<uint8_t> data;
    std::vector<uint8_t> raw;     // header and parts, byte-exact
    uint64_t connection = 0;      // 1-based number of the connection that carried it
    uint32_t clientProcessId = 0; // as the pipe reports the peer
};

// One configuration request (command 3, 4 or 5) and the reply the stand-in sent, if any.
struct ReceivedRequest {
    uint32_t command = 0;
    uint32_t id = 0;
    int32_t number = 0;           // command 3
    std::wstring text;            // command 4, without its NUL
    std::vector<uint8_t> raw;     // the request, byte-exact
    std::vector<uint8_t> reply;   // the reply the stand-in set out to send; empty when it sends none
    uint64_t connection = 0;
};

enum class IncidentKind {
    EmptyConnection,  // the client left before sending a byte
    Truncated,        // the client left, or fell silent, within a message
    Malformed,        // lengths or fields a client must never send; the connection was dropped
    Oversized,        // a length beyond the stand-in's limits; nothing was allocated for it
    UnknownCommand,
    BrokenByFault,    // the stand-in broke the connection because a fault mode said so
};

struct Incident {
    IncidentKind kind = IncidentKind::Malformed;
    std::string detail;
    std::vector<uint8_t> received;  // the bytes of the message that did arrive
    uint64_t connection = 0;
};

const char* IncidentKindName(IncidentKind kind);

// A record the library wrote of its own (its source tag is wire::kLibrarySource).
bool IsLibraryRecord(const DecodedRecord& record);
// The records a library report says were dropped (the number its text begins with); 0 for any
// other record.
uint64_t ReportedDrops(const DecodedRecord& record);

} // namespace tslog::standin
