/*
 * Keeps module state in memory in place of a file: a SaveBuffer collects writes as raw bytes and
 * as lines, and a LoadBuffer built from it replays whichever form its encoding needs. `get` binds
 * the stream to the buffer's current address, so the buffer must stay in place while the stream is
 * in use.
 */
#include "support/streams.h"

#include <string.h>

#include <algorithm>

namespace support {

namespace {

int saveWrite(void *context, const char *buffer, int length) {
    SaveBuffer *b = static_cast<SaveBuffer *>(context);
    std::string w(buffer, static_cast<size_t>(length));
    b->bytes += w;
    b->lines.emplace_back(w.c_str());  // up to the terminator
    b->writes.push_back(std::move(w));
    return length;
}

int loadRead(void *context, char *buffer, int maxLength) {
    LoadBuffer *in = static_cast<LoadBuffer *>(context);
    if (in->encoding == ZK_STREAM_BINARY) {
        // Limited to what is left, so a read at the end returns 0.
        size_t n = std::min(static_cast<size_t>(maxLength), in->bytes.size() - in->at);
        memcpy(buffer, in->bytes.data() + in->at, n);
        in->at += n;
        return static_cast<int>(n);
    }
    if (in->at >= in->lines.size()) return 0;
    const std::string &line = in->lines[in->at++];
    if (in->unterminated) {
        // Bytes after the line become '7', so a reader that ignores the returned count picks up
        // extra digits.
        for (int i = 0; i < maxLength; ++i)
            buffer[i] = i < static_cast<int>(line.size()) ? line[static_cast<size_t>(i)] : '7';
        return static_cast<int>(std::min(line.size(), static_cast<size_t>(maxLength)));
    }
    // One byte is kept for the terminator: a maxLength of 4 delivers at most 3 characters, and the
    // rest of the line is dropped.
    size_t n = std::min(line.size(), static_cast<size_t>(maxLength - 1));
    memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

SaveBuffer::SaveBuffer(int enc) : encoding(enc) {}

const SaveStream *SaveBuffer::get() {
    stream_ = SaveStream{encoding, this, saveWrite};
    return &stream_;
}

LoadBuffer::LoadBuffer(int enc) : encoding(enc) {}

LoadBuffer::LoadBuffer(const SaveBuffer &saved) : encoding(saved.encoding) {
    if (encoding == ZK_STREAM_BINARY)
        bytes = saved.bytes;
    else
        lines = saved.lines;
}

const LoadStream *LoadBuffer::get() {
    stream_ = LoadStream{encoding, this, loadRead};
    return &stream_;
}

LoadBuffer LoadBuffer::text(std::vector<std::string> lines) {
    LoadBuffer b(1);
    b.lines = std::move(lines);
    return b;
}

LoadBuffer LoadBuffer::binary(std::string bytes) {
    LoadBuffer b(ZK_STREAM_BINARY);
    b.bytes = std::move(bytes);
    return b;
}

std::string floatWord(float value) {
    uint32_t w;
    memcpy(&w, &value, 4);
    return intWord(static_cast<int32_t>(w));
}

std::string intWord(int32_t value) {
    uint32_t w = static_cast<uint32_t>(value);
    std::string s(4, '\0');
    // Shifts of 24, 16, 8 and 0 put the high byte first on any machine.
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((w >> (24 - 8 * i)) & 0xff);
    return s;
}

}  // namespace support
