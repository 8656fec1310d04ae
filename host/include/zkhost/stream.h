// Instance state as the host stores it, and the LoadStream / SaveStream
// records through which modules read and write it.
//
// File form of a state:
//   binary: exactly the bytes the module wrote, one write after another;
//   text:   one line per write call: the bytes of the write up to its first
//           zero byte (or all of them), then a newline.
// A text read delivers the next line without its newline, cut to the asked
// length minus one bytes and zero-terminated; a binary read delivers up to
// the asked number of bytes.  `read` returns the number of bytes it put into
// the buffer (for text the terminating zero counts), and 0 at the end of the
// data, leaving the buffer untouched.
#ifndef ZKHOST_STREAM_H
#define ZKHOST_STREAM_H

#include <string>
#include <vector>

#include "zk/host.h"

namespace zkhost {

enum class Encoding { Binary, Text };

// The value a stream record carries in its `encoding` field.
int encodingCode(Encoding encoding);
// "binary" / "text"; parseEncoding throws Error for anything else.
const char *encodingName(Encoding encoding);
Encoding parseEncoding(const std::string &name);

struct State {
    Encoding encoding = Encoding::Text;
    std::string data;  // the file form

    // Text: the lines without their newlines.
    std::vector<std::string> lines() const;
    static State fromLines(const std::vector<std::string> &lines);
    // Binary from hexadecimal digits (blanks allowed between bytes); throws
    // Error on anything else.
    static State fromHex(const std::string &hex);
    std::string hex() const;  // lower case, no blanks
};

// Reading and writing state files; errors name the file.
State readStateFile(const std::string &path, Encoding encoding);
void writeStateFile(const std::string &path, const State &state);

// A LoadStream over a state.  Keep the reader alive while the stream is used.
class StateReader {
  public:
    explicit StateReader(const State &state);
    const LoadStream *stream() const { return &stream_; }

  private:
    static int read(void *context, char *buffer, int maxLength);
    State state_;
    std::vector<std::string> lines_;
    size_t next_ = 0;  // next line (text) or byte (binary)
    LoadStream stream_;
};

// A SaveStream that builds a state.
class StateWriter {
  public:
    explicit StateWriter(Encoding encoding);
    const SaveStream *stream() const { return &stream_; }
    const State &state() const { return state_; }
    // Each write call's bytes as the module passed them (a text line with
    // its terminator), for tests of what one write holds.
    const std::vector<std::string> &calls() const { return calls_; }

  private:
    static int write(void *context, const char *buffer, int length);
    State state_;
    std::vector<std::string> calls_;
    SaveStream stream_;
};

}  // namespace zkhost

#endif
