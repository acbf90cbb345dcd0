#include "RecordFormat.h"

#include <windows.h>

#include <cstdio>

#include "SettingsTable.h"
#include "core/wire/WireMessages.h"

namespace tslog::standin {
namespace {

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// `json`: escapes quotes and backslashes too, as a JSON string needs; otherwise only the control
// characters, which would break the line.
std::string Escaped(const std::wstring& text, bool json = true)
{
    std::string utf8 = ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += json ? "\\\"" : "\""; break;
        case '\\': out += json ? "\\\\" : "\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

struct Times {
    std::string utc;    // with all seven digits of the 100 ns fraction
    std::string local;  // to the millisecond
};

Times FormatTimes(uint64_t timestamp, char separator)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(timestamp);
    ft.dwHighDateTime = static_cast<DWORD>(timestamp >> 32);
    SYSTEMTIME utc{}, local{};
    Times t;
    char buf[64];
    if (!FileTimeToSystemTime(&ft, &utc)) {
        t.utc = t.local = "invalid time " + std::to_string(timestamp);
        return t;
    }
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u%c%02u:%02u:%02u.%07u", utc.wYear, utc.wMonth, utc.wDay,
                  separator, utc.wHour, utc.wMinute, utc.wSecond, static_cast<unsigned>(timestamp % 10000000));
    t.utc = buf;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        local = utc;
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u%c%02u:%02u:%02u.%03u", local.wYear, local.wMonth, local.wDay,
                  separator, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
    t.local = buf;
    return t;
}

} // namespace

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = static_cast<uint16_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

std::string ToHex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(2 * count, '0');
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

std::string Readable(const std::wstring& text)
{
    return Escaped(text, false);
}

std::string FormatRecordLine(const DecodedRecord& r)
{
    // The UTC part is cut to milliseconds here; JSON keeps the full fraction.
    Times t = FormatTimes(r.timestamp, ' ');
    std::string utcMs = t.utc.size() > 4 ? t.utc.substr(0, t.utc.size() - 4) : t.utc;
    // The library's own report stands out, so that a reader sees the gap it tells of.
    std::string line = t.local + " (UTC " + utcMs + ") pid " + std::to_string(r.processId) + " tid " +
                       std::to_string(r.threadId) + " [" + Readable(r.source) + "] " +
                       (IsLibraryRecord(r) ? "LIBRARY: " : "") + Readable(r.text);
    if (r.command != 1)
        line += " | data " + (r.data.empty() ? std::string("(none)") : ToHex(r.data.data(), r.data.size()));
    return line;
}

std::string FormatRecordJson(const DecodedRecord& r)
{
    const Times t = FormatTimes(r.timestamp, 'T');
    return "{\"utc\":\"" + t.utc + "Z\",\"local\":\"" + t.local + "\",\"command\":" + std::to_string(r.command) +
           ",\"pid\":" + std::to_string(r.processId) + ",\"tid\":" + std::to_string(r.threadId) + ",\"source\":\"" +
           Escaped(r.source) + "\",\"text\":\"" + Escaped(r.text) + "\",\"data\":\"" +
           ToHex(r.data.data(), r.data.size()) + "\"" +
           (IsLibraryRecord(r) ? ",\"library\":true,\"dropped\":" + std::to_string(ReportedDrops(r)) : std::string()) +
           "}";
}

std::string FormatRequestLine(const ReceivedRequest& q)
{
    std::string line = "request: ";
    switch (q.command) {
    case wire::CMD_SET_NUM_CONFIG: line += "set number "; break;
    case wire::CMD_SET_STRING_CONFIG: line += "set string "; break;
    case wire::CMD_GET_CONFIG: line += "get "; break;
    default: line += "command " + std::to_string(q.command) + " "; break;
    }
    const char* name = SettingName(q.id);
    line += name ? std::string(name) + " (" + std::to_string(q.id) + ")" : "setting " + std::to_string(q.id);
    if (q.command == wire::CMD_SET_NUM_CONFIG)
        line += " = " + std::to_string(q.number);
    else if (q.command == wire::CMD_SET_STRING_CONFIG)
        line += " = \"" + Readable(q.text) + "\"";
    if (q.reply.size() < wire::kPrefixBytes + 8)
        return line + ": no reply";
    const uint32_t status = wire::GetU32(q.reply.data() + wire::kPrefixBytes + 4);
    if (status == 0)
        return line + ": " + StatusName(status);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", status);
    return line + ": " + StatusName(status) + " (" + hex + ")";
}

std::string FormatIncident(const Incident& incident)
{
    std::string line = std::string("bad input on connection ") + std::to_string(incident.connection) + ": " +
                       IncidentKindName(incident.kind) + ": " + incident.detail;
    if (!incident.received.empty()) {
        const size_t shown = incident.received.size() < 64 ? incident.received.size() : 64;
        line += " (" + std::to_string(incident.received.size()) + " bytes: " + ToHex(incident.received.data(), shown) +
                (shown < incident.received.size() ? "..." : "") + ")";
    }
    return line;
}

} // namespace tslog::standin
