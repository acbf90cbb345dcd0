// Feeds arbitrary replies through the judge exactly as the configuration calls do: prefix first,
// then a body of the announced size (here: what the input holds of it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TessaraLog.h"
#include "core/wire/WireMessages.h"

using namespace tslog::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kPrefixBytes)
        return 0;
    const uint32_t total = ReplyTotalLength(data);
    if (!ReplyHasValidLength(total))
        return 0;
    const size_t announced = total - kPrefixBytes;
    if (announced > size - kPrefixBytes)
        return 0;  // the real call would time out waiting for the rest
    // An exact-size heap copy, so any read past the body shows under ASan.
    std::vector<uint8_t> body(data + kPrefixBytes, data + kPrefixBytes + announced);

    (void)ReplyStatus(body.data());
    int32_t value = 0;
    (void)JudgeNumericReply(body.data(), body.size(), value);
    const uint8_t* payload = nullptr;
    uint32_t units = 0;
    if (JudgeStringReply(body.data(), body.size(), payload, units) == RESULT_OK) {
        if (payload < body.data() || payload + 2 * size_t(units) > body.data() + body.size())
            __builtin_trap();
        std::vector<uint8_t> copy(payload, payload + 2 * size_t(units));
    }
    return 0;
}
