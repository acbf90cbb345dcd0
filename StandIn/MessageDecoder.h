// Framing checks and decoding of what a client sends: log record headers and requests.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ReceivedMessages.h"
#include "core/wire/ServiceProtocol.h"

namespace tslog::standin {

// Checks a whole 48-byte record header; on failure says why and whether it is only too large.
// Data beyond `maxDataBytes` is refused so a bad header never causes a huge allocation.
bool CheckRecordHeader(const uint8_t* header, uint32_t maxDataBytes, IncidentKind& kind, std::string& problem);
// Decodes a record that passed CheckRecordHeader and has all its bytes in `raw`.
DecodedRecord DecodeRecord(std::vector<uint8_t> raw);

// Checks the 16 bytes that frame a request (prefix and bodyLength): false for a totalLength
// that cannot hold them or exceeds `maxRequestBytes`.
bool CheckRequestFrame(const uint8_t* first16, uint32_t maxRequestBytes, IncidentKind& kind, std::string& problem);
// Decodes a whole request; false (with the reason) when its fields do not match its command.
bool DecodeRequest(std::vector<uint8_t> raw, ReceivedRequest& request, std::string& problem);

} // namespace tslog::standin
