#include "connection.h"
#include "framelogger.h"
#include "common/lebytes.h"

#include <glog/logging.h>

#include <cstring>

using namespace linkFrame;

namespace {
unsigned int byteSum(const unsigned char* frame, unsigned int from, unsigned int to)
{
    unsigned int sum = 0;
    for (unsigned int i = from; i < to; ++i)
        sum += frame[i];
    return sum & 0xFFFF;
}

bool headerMatches(const unsigned char* frame, cmdType code)
{
    return frame != nullptr && frame[0] == MAGIC0 && frame[1] == MAGIC1 &&
           le::get16(frame + OFFSET_CODE) == (code & 0xFFFF);
}

bool isStatusOk(cmdType code, unsigned char status)
{
    if (status == STATUS_OK)
        return true;
    return code == CMD_GET_INFO && status == STATUS_INFO_OK;
}
}

int Connection::fillChecksum(unsigned char* frame, unsigned short totalLen)
{
    if (frame == nullptr || totalLen < OVERHEAD)
        return -1;
    unsigned int sum = byteSum(frame, OFFSET_CODE, totalLen - 2u);
    le::put16(frame + totalLen - 2, sum);
    return 0;
}

int Connection::checkChecksum(const unsigned char* frame, unsigned short totalLen)
{
    if (frame == nullptr || totalLen < OVERHEAD)
        return -1;
    return byteSum(frame, OFFSET_CODE, totalLen - 2u) == le::get16(frame + totalLen - 2) ? 0 : -1;
}

int Connection::checkRspFrameFormat(const unsigned char* frame, cmdType code)
{
    if (!headerMatches(frame, code))
        return -1;
    unsigned int n = le::get16(frame + OFFSET_LENGTH);
    // Every reply carries at least its status byte.
    if (n < 1 || n > MAX_REPLY_PAYLOAD)
        return -1;
    return checkChecksum(frame, static_cast<unsigned short>(n + OVERHEAD));
}

int Connection::checkISPRspFrameFormat(const unsigned char* frame, cmdType code)
{
    if (!headerMatches(frame, code))
        return -1;
    // Computed wide: N = 0xFFFF must not wrap to an accepted length.
    unsigned int n = le::get16(frame + OFFSET_LENGTH);
    if (n + 1 > MAX_REPLY_PAYLOAD)
        return -1;
    return checkChecksum(frame, static_cast<unsigned short>(n + OVERHEAD + 1));
}

int Connection::operation(cmdType code, const unsigned char* payload, unsigned short len,
                          unsigned char* reply, unsigned short replyLen, FlashType::type flashType)
{
    return operation(code, payload, len, reply, replyLen, ReplyNeed{replyLen, -1}, flashType);
}

int Connection::operation(cmdType code, const unsigned char* payload, unsigned short len,
                          unsigned char* reply, unsigned short replyLen, ReplyNeed need,
                          FlashType::type flashType)
{
    m_chipRefused = false;
    unsigned int frameLen = len + OVERHEAD;
    unsigned int capacity;
    if (frameLen <= SMALL_BUFFER) {
        capacity = SMALL_BUFFER;
    } else if (frameLen <= LARGE_BUFFER) {
        capacity = LARGE_BUFFER;
    } else {
        LOG(ERROR) << "out of buffer!";
        return -1;
    }
    if ((payload == nullptr && len > 0) || (reply == nullptr && replyLen > 0)) {
        LOG(ERROR) << "operation: null buffer";
        return -1;
    }

    // Transports log the frames of this exchange; a reply is masked by this code too.
    FrameLogExchange logExchange(code);
    // On the stack: a download makes a thousand exchanges per megabyte. Only the
    // frame's own bytes of the request are sent; the reply area starts zeroed.
    unsigned char request[LARGE_BUFFER];
    unsigned char response[LARGE_BUFFER];
    std::memset(response, 0, capacity);

    request[0] = MAGIC0;
    request[1] = MAGIC1;
    le::put16(&request[OFFSET_CODE], code);
    le::put16(&request[OFFSET_LENGTH], len);
    if (len > 0)
        std::memcpy(request + OFFSET_PAYLOAD, payload, len);
    fillChecksum(request, static_cast<unsigned short>(frameLen));

    if (sendReq(request, frameLen) != 0) {
        LOG(ERROR) << "sendReq failed!";
        return -1;
    }
    // The chip resets and never answers.
    if (code == CMD_RESET)
        return 0;

    unsigned int received = capacity;
    if (code == CMD_FLASH_ERASE && flashType == FlashType::external) {
        if (receiveRsp4ExFlash(response, &received) != 0) {
            LOG(ERROR) << "receiveRsp4ExFlash failed!";
            return -1;
        }
    } else if (receiveRsp(response, &received) != 0) {
        LOG(ERROR) << "receiveRsp failed!";
        return -1;
    }

    // The transport's count decides how much of the buffer is reply: a frame
    // must be a whole header, status and sum, and lie inside the buffer.
    if (received > capacity || received < OVERHEAD + 1) {
        LOG(ERROR) << "reply length invalid: " << received;
        return -1;
    }
    // Magic and code first (inside any reply that long), so a foreign frame is named as such.
    if (!headerMatches(response, code)) {
        LOG(ERROR) << "checkRspFrameFormat failed!";
        return -1;
    }
    unsigned int n = le::get16(response + OFFSET_LENGTH);
    if (n + OVERHEAD > received) {
        LOG(ERROR) << "reply length invalid: " << received << " frame length field: " << n;
        return -1;
    }
    if (checkRspFrameFormat(response, code) != 0) {
        LOG(ERROR) << "checkRspFrameFormat failed!";
        return -1;
    }
    if (!isStatusOk(code, response[OFFSET_PAYLOAD])) {
        LOG(ERROR) << "rspFrame result failed!";
        m_chipRefused = true;
        return -1;
    }

    // A reply cut short would leave zeros where the chip's data belongs, and
    // the caller would act on them (an eFuse that reads blank gets written).
    unsigned int needed = need.bytes;
    if (need.countAt >= 0 && n >= static_cast<unsigned int>(need.countAt) + 2 && n >= need.bytes)
        needed += le::get16(response + OFFSET_PAYLOAD + need.countAt);
    if (n < needed) {
        LOG(ERROR) << "reply too short: " << n << " bytes, the request needs " << needed;
        return -1;
    }

    if (replyLen > 0) {
        unsigned int copy = n < replyLen ? n : replyLen;
        if (n > replyLen)
            LOG(WARNING) << "reply longer than expected: " << n << " > " << replyLen;
        std::memcpy(reply, response + OFFSET_PAYLOAD, copy);
    }
    return 0;
}
