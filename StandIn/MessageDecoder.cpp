#include "MessageDecoder.h"

#include "core/wire/ServiceProtocol.h"
#include "core/wire/WireMessages.h"

namespace tslog::standin {

using namespace tslog::wire;

namespace {

std::wstring Utf16At(const uint8_t* at, size_t bytes)
{
    std::wstring text(bytes / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(GetU16(at + 2 * i));
    return text;
}

bool Fail(IncidentKind kind, std::string problem, IncidentKind& kindOut, std::string& problemOut)
{
    kindOut = kind;
    problemOut = std::move(problem);
    return false;
}

} // namespace

const char* IncidentKindName(IncidentKind kind)
{
    switch (kind) {
    case IncidentKind::EmptyConnection: return "empty connection";
    case IncidentKind::Truncated: return "truncated";
    case IncidentKind::Malformed: return "malformed";
    case IncidentKind::Oversized: return "oversized";
    case IncidentKind::UnknownCommand: return "unknown command";
    case IncidentKind::BrokenByFault: return "broken by fault";
    }
    return "?";
}

bool IsLibraryRecord(const DecodedRecord& record)
{
    return record.source == tslog::wire::kLibrarySource;
}

uint64_t ReportedDrops(const DecodedRecord& record)
{
    if (!IsLibraryRecord(record))
        return 0;
    uint64_t count = 0;
    for (wchar_t c : record.text) {
        if (c < L'0' || c > L'9')
            break;
        count = count * 10 + static_cast<uint64_t>(c - L'0');
    }
    return count;
}

bool CheckRecordHeader(const uint8_t* h, uint32_t maxDataBytes, IncidentKind& kind, std::string& problem)
{
    const uint32_t command = GetU32(h + 8);
    const LogRecordFields f = DecodeLogRecordHeader(h);
    if (GetU32(h) != kLogHeaderBytes || GetU32(h + 4) != kPrefixBytes || GetU32(h + 12) != kLogHeaderBodyLength)
        return Fail(IncidentKind::Malformed, "record header lengths are not 48/12/36", kind, problem);
    if (f.sourceBytes % 2 || f.textBytes % 2)
        return Fail(IncidentKind::Malformed, "odd byte count for UTF-16 text", kind, problem);
    if (f.dataBytes != GetU32(h + kHeaderDataBytes2))
        return Fail(IncidentKind::Malformed, "dataBytes and dataBytes2 differ", kind, problem);
    if (command == CMD_LOG_TEXT && f.dataBytes != 0)
        return Fail(IncidentKind::Malformed, "a text record announces data", kind, problem);
    if (f.sourceBytes > kMaxSourceBytes)
        return Fail(IncidentKind::Oversized,
                    "sourceBytes " + std::to_string(f.sourceBytes) + " above " + std::to_string(kMaxSourceBytes),
                    kind, problem);
    if (f.textBytes > kMaxTextBytes)
        return Fail(IncidentKind::Oversized,
                    "textBytes " + std::to_string(f.textBytes) + " above " + std::to_string(kMaxTextBytes), kind,
                    problem);
    if (f.dataBytes > maxDataBytes)
        return Fail(IncidentKind::Oversized, "dataBytes " + std::to_string(f.dataBytes) + " above the limit", kind, problem);
    return true;
}

DecodedRecord DecodeRecord(std::vector<uint8_t> raw)
{
    const LogRecordFields f = DecodeLogRecordHeader(raw.data());
    DecodedRecord r;
    r.command = f.command;
    r.timestamp = f.timestamp;
    r.processId = f.processId;
    r.threadId = f.threadId;
    const uint8_t* at = raw.data() + kLogHeaderBytes;
    r.source = Utf16At(at, f.sourceBytes);
    at += f.sourceBytes;
    r.text = Utf16At(at, f.textBytes);
    at += f.textBytes;
    r.data.assign(at, at + f.dataBytes);
    r.raw = std::move(raw);
    return r;
}

bool CheckRequestFrame(const uint8_t* first16, uint32_t maxRequestBytes, IncidentKind& kind, std::string& problem)
{
    const uint32_t total = GetU32(first16);
    if (GetU32(first16 + 4) != kPrefixBytes)
        return Fail(IncidentKind::Malformed, "prefixLength is not 12", kind, problem);
    if (total < kGetRequestBytes)
        return Fail(IncidentKind::Malformed, "totalLength " + std::to_string(total) + " below 20", kind, problem);
    if (total > maxRequestBytes)
        return Fail(IncidentKind::Oversized, "totalLength " + std::to_string(total) + " above the limit", kind, problem);
    return true;
}

bool DecodeRequest(std::vector<uint8_t> raw, ReceivedRequest& request, std::string& problem)
{
    const uint8_t* m = raw.data();
    const uint32_t total = GetU32(m);
    const uint32_t bodyLength = GetU32(m + 12);
    request.command = GetU32(m + 8);
    request.id = GetU32(m + 16);
    bool ok = true;
    switch (request.command) {
    case CMD_SET_NUM_CONFIG:
        ok = total == kSetNumRequestBytes && bodyLength == kSetNumBodyLength;
        if (ok)
            request.number = static_cast<int32_t>(GetU32(m + 20));
        break;
    case CMD_SET_STRING_CONFIG:
        ok = total >= kSetStringFixedBytes && total % 2 == 0 && bodyLength == kSetStringBodyLength &&
             GetU16(m + total - 2) == 0;
        if (ok)
            request.text = Utf16At(m + 20, total - kSetStringFixedBytes);
        break;
    case CMD_GET_CONFIG:
        ok = total == kGetRequestBytes && bodyLength == kGetBodyLength;
        break;
    default:
        ok = false;
    }
    if (!ok)
        problem = "command " + std::to_string(request.command) + " with totalLength " + std::to_string(total) +
                  " and bodyLength " + std::to_string(bodyLength) + " does not match its layout";
    request.raw = std::move(raw);
    return ok;
}

} // namespace tslog::standin
