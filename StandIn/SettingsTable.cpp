#include "SettingsTable.h"

#include <algorithm>

#include "core/wire/WireMessages.h"

namespace tslog::standin {

using namespace tslog::wire;

namespace {

// Settings text for --help, which holds only ASCII unless --set put something else there.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

const CSettingsTable& Defaults()
{
    static const CSettingsTable table;
    return table;
}

bool SameName(const std::wstring& key, const char* name)
{
    size_t i = 0;
    for (; i < key.size() && name[i]; ++i) {
        const wchar_t a = key[i] >= L'A' && key[i] <= L'Z' ? key[i] - L'A' + L'a' : key[i];
        const char b = name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i];
        if (a != static_cast<wchar_t>(b))
            return false;
    }
    return i == key.size() && !name[i];
}

} // namespace

const char* SettingName(uint32_t id)
{
    const Setting* s = Defaults().Find(id);
    return s ? s->name : nullptr;
}

bool FindSettingId(const std::wstring& key, uint32_t& id)
{
    for (const Setting& s : Defaults().Settings()) {
        if (SameName(key, s.name) || key == std::to_wstring(s.id)) {
            id = s.id;
            return true;
        }
    }
    return false;
}

std::string ListSettings()
{
    std::string out;
    for (const Setting& s : Defaults().Settings())
        out += (out.empty() ? "" : ", ") + std::string(s.name) + " (" + std::to_string(s.id) + ")";
    return out;
}

const char* StatusName(uint32_t status)
{
    switch (status) {
    case 0: return "success";
    case kStatusUnknownSetting: return "unknown setting";
    case kStatusWrongType: return "wrong type";
    case kStatusReadOnly: return "read-only";
    case kStatusOutOfRange: return "value out of range";
    case kStatusMalformedRequest: return "malformed request";
    default: return "unknown status";
    }
}

CSettingsTable::CSettingsTable()
    : settings_{
          {TSLOG_SETTING_LOG_LEVEL, "LogLevel", false, true, 0, 5,
           "lowest severity recorded: 0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 fatal", 2, L""},
          {TSLOG_SETTING_RETENTION_DAYS, "RetentionDays", false, true, 1, 3650, "days a log file is kept, 1 to 3650", 30, L""},
          {TSLOG_SETTING_LOG_DIRECTORY, "LogDirectory", true, true, 0, 0, "folder the service writes its log files to", 0,
           L"C:\\ProgramData\\Tessara\\Logs"},
          {TSLOG_SETTING_SERVICE_VERSION, "ServiceVersion", true, false, 0, 0, "the service's version (read-only)", 0, L"3.16.0.0"},
      }
{
}

Setting* CSettingsTable::Find(uint32_t id)
{
    for (Setting& s : settings_) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

const Setting* CSettingsTable::Find(uint32_t id) const
{
    return const_cast<CSettingsTable*>(this)->Find(id);
}

ReplyContent CSettingsTable::Answer(const ReceivedRequest& request, bool wellFormed)
{
    ReplyContent reply;
    if (!wellFormed) {
        reply.status = kStatusMalformedRequest;
        return reply;
    }
    Setting* s = Find(request.id);
    if (!s) {
        reply.status = kStatusUnknownSetting;
        return reply;
    }
    switch (request.command) {
    case CMD_SET_NUM_CONFIG:
        if (s->isString)
            reply.status = kStatusWrongType;
        else if (!s->writable)
            reply.status = kStatusReadOnly;
        else if (request.number < s->min || request.number > s->max)
            reply.status = kStatusOutOfRange;
        else
            s->number = request.number;
        break;
    case CMD_SET_STRING_CONFIG:
        if (!s->isString)
            reply.status = kStatusWrongType;
        else if (!s->writable)
            reply.status = kStatusReadOnly;
        else
            s->text = request.text;
        break;
    case CMD_GET_CONFIG:
        if (s->isString) {
            reply.payload.resize(2 * (s->text.size() + 1));
            for (size_t i = 0; i < s->text.size(); ++i)
                PutU16(reply.payload.data() + 2 * i, static_cast<uint16_t>(s->text[i]));
        } else {
            reply.payload.resize(4);
            PutU32(reply.payload.data(), static_cast<uint32_t>(s->number));
        }
        break;
    default:
        reply.status = kStatusMalformedRequest;
    }
    return reply;
}

bool CSettingsTable::Assign(uint32_t id, const std::wstring& value, std::string& problem)
{
    Setting* s = Find(id);
    if (!s) {
        problem = "no setting " + std::to_string(id) + "; the settings are " + ListSettings();
        return false;
    }
    if (!s->writable) {
        problem = std::string("setting ") + std::to_string(id) + " (" + s->name + ") is read-only";
        return false;
    }
    if (s->isString) {
        s->text = value;
        return true;
    }
    // Decimal only, so that "010" is ten and " 5" or "5x" are refused.
    long long number = 0;
    bool ok = !value.empty() && value != L"-";
    for (size_t i = value[0] == L'-' ? 1 : 0; ok && i < value.size(); ++i) {
        ok = value[i] >= L'0' && value[i] <= L'9';
        number = std::min<long long>(number * 10 + (value[i] - L'0'), 1LL << 32);
    }
    if (ok && value[0] == L'-')
        number = -number;
    if (!ok || number < s->min || number > s->max) {
        problem = std::string("setting ") + std::to_string(id) + " (" + s->name + ") takes a number from " +
                  std::to_string(s->min) + " to " + std::to_string(s->max);
        return false;
    }
    s->number = static_cast<int32_t>(number);
    return true;
}

std::string CSettingsTable::Describe() const
{
    std::string out;
    for (const Setting& s : settings_) {
        const std::string value = s.isString ? "\"" + Narrow(s.text) + "\"" : std::to_string(s.number);
        out += "  " + std::to_string(s.id) + "  " + (s.isString ? "string" : "number") + "  " +
               (s.writable ? "read/write" : "read-only ") + "  " + s.name + ": " + s.meaning + "; starts as " + value + "\n";
    }
    return out;
}

std::vector<uint8_t> BuildReply(uint32_t command, const ReplyContent& content)
{
    const uint32_t bodyLength = kReplyPayloadOffset + static_cast<uint32_t>(content.payload.size());
    std::vector<uint8_t> reply(kPrefixBytes + bodyLength, 0);
    PutU32(reply.data(), static_cast<uint32_t>(reply.size()));
    PutU32(reply.data() + 4, kPrefixBytes);
    PutU32(reply.data() + 8, command);
    uint8_t* body = reply.data() + kPrefixBytes;
    PutU32(body, bodyLength);
    PutU32(body + 4, content.status);
    std::copy(content.payload.begin(), content.payload.end(), body + kReplyPayloadOffset);
    return reply;
}

} // namespace tslog::standin
