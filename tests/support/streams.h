// Memory streams in either encoding, and the big-endian words binary
// state holds.
#ifndef ZK_TESTS_SUPPORT_STREAMS_H
#define ZK_TESTS_SUPPORT_STREAMS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zk/host.h"

namespace support {

struct SaveBuffer {
    int encoding;
    std::vector<std::string> writes;  // each write call's bytes as passed
    std::string bytes;                // all writes, one after another
    std::vector<std::string> lines;   // each write up to its first zero
    explicit SaveBuffer(int enc = ZK_STREAM_BINARY);
    const SaveStream *get();  // the stream, pointing at this buffer

  private:
    SaveStream stream_;
};

// Binary data is read as one run of bytes; text as one line per read, cut
// to the asked length minus one and zero-terminated.
struct LoadBuffer {
    int encoding;
    std::string bytes;               // binary data
    std::vector<std::string> lines;  // text data
    size_t at = 0;
    // Lets a test misbehave like a careless host: fill the whole buffer
    // with the line and then junk, no terminator, and report only the
    // line's bytes (at most the asked length) delivered.
    bool unterminated = false;
    explicit LoadBuffer(int enc = ZK_STREAM_BINARY);
    explicit LoadBuffer(const SaveBuffer &saved);  // reads back what was saved
    const LoadStream *get();                       // the stream, pointing at this buffer
    static LoadBuffer text(std::vector<std::string> lines);
    static LoadBuffer binary(std::string bytes);

  private:
    LoadStream stream_;
};

std::string floatWord(float value);
std::string intWord(int32_t value);

}  // namespace support

#endif
