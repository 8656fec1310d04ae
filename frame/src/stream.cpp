#include "zk/stream.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zk {

uint32_t lastWord = 0;
char lastLine[kLineSize] = {};

namespace {

// What the text form asks the host for: the line buffer minus room for the
// terminator we add ourselves.
constexpr int kReadLength = 50;

bool isText(const LoadStream *stream) { return stream->encoding != ZK_STREAM_BINARY; }

// Nearest single-precision value.  A finite double beyond the float range
// would be undefined behaviour to convert, so overflow is rounded by hand.
float toSingle(double value) {
    if (isfinite(value) && fabs(value) > FLT_MAX) {
        // Halfway between FLT_MAX and 2^128; from there on IEEE rounding
        // gives infinity.
        const double halfway = ldexp(1.0, 128) - ldexp(1.0, 103);
        float magnitude = fabs(value) >= halfway ? HUGE_VALF : FLT_MAX;
        return value < 0 ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

uint32_t floatBits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsFloat(uint32_t bits) {
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

void writeWord(const SaveStream *stream, uint32_t word) {
    char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                     static_cast<char>(word >> 8), static_cast<char>(word)};
    stream->write(stream->context, bytes, 4);
}

void writeText(const SaveStream *stream, const char *text) {
    stream->write(stream->context, text, static_cast<int>(strlen(text)) + 1);
}

// Reads one big-endian word.  Bytes the host did not deliver count as zero.
// Returns what the host reported delivering.
int readWord(const LoadStream *stream, uint32_t &word) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    int delivered = stream->read(stream->context, reinterpret_cast<char *>(bytes), 4);
    word = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
    return delivered;
}

// Reads one line into a kLineSize buffer and terminates it within the
// buffer, at the count the host reported when that is shorter.  The end of
// the data reads as an empty line.
int readLine(const LoadStream *stream, char *line) {
    memset(line, 0, kLineSize);
    int delivered = stream->read(stream->context, line, kReadLength);
    int end = delivered < 0 ? 0 : (delivered > kReadLength ? kReadLength : delivered);
    line[end] = '\0';
    line[kLineSize - 1] = '\0';
    return delivered;
}

// The first number on the line, blanks skipped; 0 when there is none.
double parseValue(const char *line) { return strtod(line, nullptr); }

// The leading integer; false when the line holds none.  Out-of-range
// integers saturate rather than overflow.
bool parseInt(const char *line, int32_t &value) {
    char *end = nullptr;
    long parsed = strtol(line, &end, 10);
    if (end == line) return false;
    if (parsed > INT32_MAX) parsed = INT32_MAX;
    if (parsed < INT32_MIN) parsed = INT32_MIN;
    value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

namespace {

// The text line of a value.  " %f" of a huge magnitude does not fit the
// line; the exponent form always does, keeps nine significant digits and
// reads back.
void formatValue(double value, char (&text)[kLineSize]) {
    int length = snprintf(text, sizeof text, " %f", value);
    if (length < 0 || length >= kLineSize) snprintf(text, sizeof text, " %.9g", value);
}

}  // namespace

void writeValue(const SaveStream *stream, double value) {
    if (stream->encoding == ZK_STREAM_BINARY) {
        writeWord(stream, floatBits(toSingle(value)));
        return;
    }
    char text[kLineSize];
    formatValue(value, text);
    writeText(stream, text);
}

double storedValue(const SaveStream *stream, double value) {
    if (stream->encoding == ZK_STREAM_BINARY) return static_cast<double>(toSingle(value));
    char text[kLineSize];
    formatValue(value, text);
    return parseValue(text);
}

void writeInt(const SaveStream *stream, int32_t value) {
    if (stream->encoding == ZK_STREAM_BINARY) {
        writeWord(stream, static_cast<uint32_t>(value));
        return;
    }
    char text[kLineSize];
    snprintf(text, sizeof text, " %d", static_cast<int>(value));
    writeText(stream, text);
}

double readValue(const LoadStream *stream) {
    if (!isText(stream)) {
        uint32_t word;
        readWord(stream, word);
        return static_cast<double>(bitsFloat(word));
    }
    char line[kLineSize];
    readLine(stream, line);
    return parseValue(line);
}

int32_t readInt(const LoadStream *stream) {
    if (!isText(stream)) {
        readWord(stream, lastWord);
        return static_cast<int32_t>(lastWord);
    }
    readLine(stream, lastLine);
    // A line without an integer reads as 0, never as what an earlier
    // readInt of some other instance or stream left in lastWord.
    int32_t value = 0;
    parseInt(lastLine, value);
    lastWord = static_cast<uint32_t>(value);
    return value;
}

double readLegacyFirst(const LoadStream *stream) {
    if (!isText(stream)) return static_cast<double>(bitsFloat(lastWord));
    return parseValue(lastLine);
}

bool readOptionalValue(const LoadStream *stream, double &value) {
    if (!isText(stream)) {
        uint32_t word;
        if (readWord(stream, word) <= 0) return false;
        value = static_cast<double>(bitsFloat(word));
        return true;
    }
    char line[kLineSize];
    if (readLine(stream, line) <= 0) return false;
    value = parseValue(line);
    return true;
}

int32_t truncateToInt(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
    return static_cast<int32_t>(value);
}

}  // namespace zk
