/*
 * Holds a server's saved state as a string of bytes with an encoding, and plays it to a module or
 * records it from one through C callbacks. The reader and the writer each put their own address in
 * the stream's context, and the static callbacks cast it back to reach the object. In text a call
 * carries one line, whose newline the writer adds and the reader takes off; in binary the bytes
 * run on with no mark where one call ended.
 */
#include "zkhost/stream.h"

#include <string.h>

#include <fstream>
#include <sstream>

#include "zkhost/error.h"
#include "zkhost/io.h"

namespace zkhost {

int encodingCode(Encoding encoding) { return encoding == Encoding::Binary ? ZK_STREAM_BINARY : 1; }

const char *encodingName(Encoding encoding) {
    return encoding == Encoding::Binary ? "binary" : "text";
}

Encoding parseEncoding(const std::string &name) {
    if (name == "binary") return Encoding::Binary;
    if (name == "text") return Encoding::Text;
    throw Error("unknown encoding \"" + brief(name) + "\" (binary or text)");
}

// Data that ends in a newline gives no extra empty line, while two newlines in a row do give one;
// empty data gives an empty list.
std::vector<std::string> State::lines() const {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();  // a last line without newline
        result.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

State State::fromLines(const std::vector<std::string> &lines) {
    State state;
    state.encoding = Encoding::Text;
    for (const std::string &line : lines) state.data += line + "\n";
    return state;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

State State::fromHex(const std::string &hex) {
    State state;
    state.encoding = Encoding::Binary;
    // The first digit of a byte waits here for its second; -1 means none is waiting. "41 0a" gives
    // the bytes 0x41 and 0x0a, while "4 1" throws at the blank.
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (high >= 0) throw Error("hex data: odd digit before a blank");
            continue;
        }
        int digit = hexDigit(c);
        if (digit < 0) throw Error(std::string("hex data: '") + c + "' is no hexadecimal digit");
        if (high < 0) {
            high = digit;
        } else {
            state.data += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0) throw Error("hex data: odd number of digits");
    return state;
}

std::string State::hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, since a byte such as 0xf0 in a signed char would shift to a negative index.
    for (unsigned char c : data) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

State readStateFile(const std::string &path, Encoding encoding) {
    State state;
    state.encoding = encoding;
    state.data = readInput(path, "state file", kStateFileLimit);
    return state;
}

void writeStateFile(const std::string &path, const State &state) {
    writeOutput(path, state.data, "state file");
}

StateReader::StateReader(const State &state) : state_(state) {
    if (state_.encoding == Encoding::Text) lines_ = state_.lines();
    stream_.encoding = encodingCode(state_.encoding);
    // The stream holds this object's address, so it can be used only while the object lives and
    // stays in place.
    stream_.context = this;
    stream_.read = &StateReader::read;
}

// Returns the count put in the buffer, 0 at the end. A text line's count includes its terminating
// zero, so an empty line returns 1 and can't be taken for the end. next_ counts bytes in binary
// and lines in text.
int StateReader::read(void *context, char *buffer, int maxLength) {
    StateReader &self = *static_cast<StateReader *>(context);
    if (!buffer || maxLength <= 0) return 0;
    size_t room = static_cast<size_t>(maxLength);
    if (self.state_.encoding == Encoding::Binary) {
        const std::string &data = self.state_.data;
        if (self.next_ >= data.size()) return 0;
        size_t count = std::min(room, data.size() - self.next_);
        memcpy(buffer, data.data() + self.next_, count);
        self.next_ += count;
        return static_cast<int>(count);
    }
    if (self.next_ >= self.lines_.size()) return 0;
    // A line longer than the buffer is cut: the module's buffer never overflows.
    const std::string &line = self.lines_[self.next_++];
    // maxLength is at least 1 here, so room - 1 can't wrap. With a buffer of 4, "abcdef" arrives
    // as "abc" and a zero, count 4; the rest is dropped, because next_ is already on the following
    // line.
    size_t count = std::min(line.size(), room - 1);
    memcpy(buffer, line.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count + 1);
}

StateWriter::StateWriter(Encoding encoding) {
    state_.encoding = encoding;
    stream_.encoding = encodingCode(encoding);
    stream_.context = this;
    stream_.write = &StateWriter::write;
}

int StateWriter::write(void *context, const char *buffer, int length) {
    StateWriter &self = *static_cast<StateWriter *>(context);
    size_t count = (buffer && length > 0) ? static_cast<size_t>(length) : 0;
    // The call is kept with its full bytes, before the text branch cuts at a zero; a null buffer
    // or a length of 0 or less is kept as an empty call.
    self.calls_.emplace_back(buffer ? buffer : "", count);
    if (self.state_.encoding == Encoding::Binary) {
        self.state_.data.append(buffer ? buffer : "", count);
        return static_cast<int>(count);
    }
    // In text the line stops at the first zero: "12", a zero and "xy" are stored as "12" and a
    // newline, yet the call returns 5.
    const void *zero = count ? memchr(buffer, 0, count) : nullptr;
    if (zero) count = static_cast<size_t>(static_cast<const char *>(zero) - buffer);
    self.state_.data.append(buffer ? buffer : "", count);
    self.state_.data += '\n';
    return length;
}

}  // namespace zkhost
