// The stand-in's settings: a small in-memory table answering configuration requests the way the
// log service does. Identifiers, meanings and status codes are the service's own:
//
//   id  type    access      name            meaning                                           default
//   0   number  read/write  LogLevel        lowest severity recorded: 0 trace, 1 debug,       2
//                                           2 info, 3 warning, 4 error, 5 fatal
//   1   number  read/write  RetentionDays   days a log file is kept, 1 to 3650                30
//   2   string  read/write  LogDirectory    folder the service writes its log files to        C:\ProgramData\Tessara\Logs
//   3   string  read-only   ServiceVersion  the service's version                             3.16.0.0
//
// A get reply carries a number as an i32 (bodyLength 16), a string as its code units followed by
// one NUL (bodyLength 12 + 2 x (characters + 1)), so a caller receives a terminated string.
//
// Threads: not locked; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReceivedMessages.h"
#include "TessaraLog.h"

namespace tslog::standin {

// The service's statuses; 0 is success. The public header names them for applications.
constexpr uint32_t kStatusUnknownSetting = TSLOG_STATUS_UNKNOWN_SETTING;
constexpr uint32_t kStatusWrongType = TSLOG_STATUS_WRONG_TYPE;
constexpr uint32_t kStatusReadOnly = TSLOG_STATUS_READ_ONLY;
constexpr uint32_t kStatusOutOfRange = TSLOG_STATUS_OUT_OF_RANGE;
constexpr uint32_t kStatusMalformedRequest = TSLOG_STATUS_MALFORMED_REQUEST;

struct Setting {
    uint32_t id;
    const char* name;
    bool isString;
    bool writable;
    int32_t min, max;  // numbers only
    const char* meaning;
    int32_t number;
    std::wstring text;
};

// What a reply carries, before it is laid out: the status and the payload after body offset 12.
struct ReplyContent {
    uint32_t status = 0;
    std::vector<uint8_t> payload;
};

class CSettingsTable {
public:
    CSettingsTable();  // the defaults above

    const std::vector<Setting>& Settings() const { return settings_; }
    Setting* Find(uint32_t id);
    const Setting* Find(uint32_t id) const;

    // Applies a set request or answers a get; a request that failed decoding gets kStatusMalformedRequest.
    ReplyContent Answer(const ReceivedRequest& request, bool wellFormed);

    // For the console program's --set and --help (and tests): refuses the read-only setting and,
    // for a number, anything but a decimal within the setting's range.
    bool Assign(uint32_t id, const std::wstring& value, std::string& problem);
    std::string Describe() const;

private:
    std::vector<Setting> settings_;
};

// The setting's name ("LogLevel"), or null for an id the service does not know.
const char* SettingName(uint32_t id);
// The id of the setting named `key` (as above, any case) or written as its decimal id; false for
// neither.
bool FindSettingId(const std::wstring& key, uint32_t& id);
// "LogLevel (0), RetentionDays (1), ...": for messages that list what there is.
std::string ListSettings();
// A status in words ("success", "value out of range", ...), as --help lists them; "unknown status"
// for any other value.
const char* StatusName(uint32_t status);

// Lays out a whole reply: prefix (totalLength, 12, the request's command) and body (bodyLength,
// status, 0, payload).
std::vector<uint8_t> BuildReply(uint32_t command, const ReplyContent& content);

} // namespace tslog::standin
