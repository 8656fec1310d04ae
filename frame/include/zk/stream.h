// StateStream: how every effect writes and reads its settings, in the
// host's binary encoding (big-endian single-precision values and 32-bit
// integers) or text encoding (one " %f" or " %d" line per item).
#ifndef ZK_STREAM_H
#define ZK_STREAM_H

#include <stdint.h>

#include "zk/host.h"

namespace zk {

// Text: a magnitude whose " %f" form would not fit the 52-byte line goes
// out as " %.9g" (exponent form), which reads back.
void writeValue(const SaveStream *stream, double value);
void writeInt(const SaveStream *stream, int32_t value);
// What a readValue of the form writeValue gives `value` in this stream's
// encoding returns: the nearest single in binary, the " %f" text read back.
double storedValue(const SaveStream *stream, double value);
double readValue(const LoadStream *stream);
int32_t readInt(const LoadStream *stream);
// Reinterprets what the last readInt consumed as the first value of a
// record written before the version word existed.  Reads nothing.
double readLegacyFirst(const LoadStream *stream);
// Reads one value when the stream still holds data: false (and `value`
// untouched) when the host's read reports nothing delivered.  Lets a record
// grow a trailing field while older records still load.
bool readOptionalValue(const LoadStream *stream, double &value);

// At the end of the data a binary read counts the bytes not delivered as
// zero, and a text read sees an empty line.  A text line without a number
// (the empty line at the end among them) reads as 0 through readValue and
// readInt alike, so what one load reads never depends on an earlier load.
// Lines are terminated within the buffer whatever the host delivered.

// A stored real as an integer, truncated toward zero (older records carry
// their integers as reals).  NaN and values outside the 32-bit range, which
// only corrupt data holds, give 0.
int32_t truncateToInt(double value);

// Module-wide memory of the last readInt, for readLegacyFirst.
constexpr int kLineSize = 52;
extern uint32_t lastWord;
extern char lastLine[kLineSize];

}  // namespace zk

#endif
