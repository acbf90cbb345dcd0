#include "ReplyFaults.h"

#include "core/wire/WireMessages.h"

namespace tslog::standin {
namespace {

std::vector<uint8_t> OverriddenReply(const Faults& faults, uint32_t command, ReplyContent content)
{
    if (faults.replyPayload)
        content.payload = *faults.replyPayload;
    if (faults.replyStatus)
        content.status = *faults.replyStatus;
    std::vector<uint8_t> reply = BuildReply(command, content);
    if (faults.replyBodyLength)
        wire::PutU32(reply.data() + wire::kPrefixBytes, *faults.replyBodyLength);
    if (faults.replyTotalLength)
        wire::PutU32(reply.data(), *faults.replyTotalLength);
    return reply;
}

void CutReply(std::vector<ReplyChunk>& chunks, size_t keep)
{
    for (ReplyChunk& chunk : chunks) {
        const size_t take = chunk.bytes.size() < keep ? chunk.bytes.size() : keep;
        chunk.bytes.resize(take);
        keep -= take;
    }
}

} // namespace

std::vector<ReplyChunk> ShapeReply(const Faults& faults, uint32_t command, const std::function<ReplyContent()>& answer)
{
    std::vector<ReplyChunk> chunks = faults.replyScript;
    if (chunks.empty())
        chunks.push_back({0, OverriddenReply(faults, command, answer())});
    if (faults.replyCutAfterBytes)
        CutReply(chunks, *faults.replyCutAfterBytes);
    return chunks;
}

} // namespace tslog::standin
