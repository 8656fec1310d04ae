/*
 * Checks how numbers go to and from a host's state stream, as big-endian 32-bit words in binary
 * and as one line per number in text. The tests write through a StateWriter, or hand chosen bytes
 * and lines to a reader, and compare the exact result. Reads consume a stream in order, so the
 * order of calls within a test is part of what it checks. readLegacyFirst works on what the
 * readInt before it consumed, and zk::lastLine shows the latest text line read, so those checks
 * directly follow the read they concern.
 */
#include "zk/stream.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "effect_host.h"
#include "zkhost/stream.h"

namespace {

using testhost::binary;
using zkhost::Encoding;
using zkhost::StateReader;
using zkhost::StateWriter;

// Bytes are taken as unsigned char because plain char may be signed, and a byte of 0x80 or more
// would then give a negative index into digits.
std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Consumes digits in pairs, so "3F80" gives the two bytes 3F and 80. An odd digit at the end is
// dropped, as the loop needs both characters of a pair.
std::string unhex(const char *text) {
    std::string out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out += static_cast<char>(strtol(std::string(text + i, 2).c_str(), nullptr, 16));
    return out;
}

// The rounding cases sit on either side of half a step above FLT_MAX, about 3e-8 of its value: a
// factor of 1 + 1e-8 rounds back to FLT_MAX, while 1 + 1e-7 goes to infinity.
TEST(StreamBinary, WritesBigEndianWordsOneWritePerItem) {
    struct Case {
        bool isInt;
        double value;
        const char *bytes;
    } cases[] = {
        {false, 0.5, "3F000000"},
        {false, -2.0, "C0000000"},
        {true, 1, "00000001"},
        {true, -2, "FFFFFFFE"},
        {false, 1e40, "7F800000"},                  // beyond single range: infinity
        {false, FLT_MAX * (1 + 1e-8), "7F7FFFFF"},  // within half a step of the largest single
        {false, FLT_MAX * (1 + 1e-7), "7F800000"},
        {false, -1e300, "FF800000"},
    };
    for (const Case &c : cases) {
        StateWriter out(Encoding::Binary);
        if (c.isInt)
            zk::writeInt(out.stream(), static_cast<int32_t>(c.value));
        else
            zk::writeValue(out.stream(), c.value);
        // ASSERT rather than EXPECT, because the next line indexes the first call and must not run
        // when there is none.
        ASSERT_EQ(1u, out.calls().size());
        EXPECT_EQ(c.bytes, hex(out.calls()[0])) << c.value;
    }
}

TEST(StreamText, WritesOneZeroTerminatedLinePerItem) {
    StateWriter out(Encoding::Text);
    zk::writeValue(out.stream(), 0.5);
    zk::writeInt(out.stream(), 1);
    zk::writeInt(out.stream(), -7);
    ASSERT_EQ(3u, out.calls().size());
    // The length is passed explicitly, as a string built from the literal alone would stop before
    // the zero. Ten bytes are the space, the eight characters of 0.500000 and the terminator.
    EXPECT_EQ(std::string(" 0.500000\0", 10), out.calls()[0]);
    EXPECT_EQ(std::string(" 1\0", 3), out.calls()[1]);
    EXPECT_EQ(std::string(" -7\0", 4), out.calls()[2]);
}

// With plain six-decimal printing DBL_MAX would need 309 digits before the point, far more than a
// line holds. The value read back is checked as a ratio, since the inputs span hundreds of orders
// of magnitude.
TEST(StreamText, HugeValuesStillFitTheLineAndReadBack) {
    for (double value : {1e41, 1e50, -1e300, DBL_MAX}) {
        StateWriter out(Encoding::Text);
        zk::writeValue(out.stream(), value);
        ASSERT_EQ(1u, out.calls().size());
        const std::string &w = out.calls()[0];
        EXPECT_LE(w.size(), static_cast<size_t>(zk::kLineSize));
        EXPECT_EQ('\0', w.back());
        StateReader in(testhost::text(out.state().lines()));
        EXPECT_NEAR(1.0, zk::readValue(in.stream()) / value, 1e-8) << w;
    }
}

TEST(StreamRoundTrip, BinaryKeepsSinglePrecisionTextKeepsSixDecimals) {
    StateWriter bin(Encoding::Binary);
    zk::writeValue(bin.stream(), 0.33);
    zk::writeInt(bin.stream(), -123456);
    StateReader binIn(binary(bin.state().data));
    // The single nearest to 0.33, widened to double. The text form below gives 0.33 itself,
    // because six decimals are enough to spell it.
    EXPECT_EQ(0.33000001311302185, zk::readValue(binIn.stream()));
    EXPECT_EQ(-123456, zk::readInt(binIn.stream()));

    StateWriter textOut(Encoding::Text);
    zk::writeValue(textOut.stream(), 0.33);
    zk::writeInt(textOut.stream(), -123456);
    zk::writeValue(textOut.stream(), NAN);
    StateReader textIn(testhost::text(textOut.state().lines()));
    EXPECT_EQ(0.33, zk::readValue(textIn.stream()));
    EXPECT_EQ(-123456, zk::readInt(textIn.stream()));
    // NaN compares unequal to itself, so EXPECT_EQ could not pass here.
    EXPECT_TRUE(isnan(zk::readValue(textIn.stream())));
}

TEST(StreamLegacy, FirstFieldIsReinterpretedFromWhatReadIntConsumed) {
    // A text line written for 0.5 reads as the integer 0 (no version word),
    // and as 0.5 again on the legacy path; 1.0 passes for version 1.
    StateReader text(testhost::text({" 0.500000", " 1.000000"}));
    EXPECT_EQ(0, zk::readInt(text.stream()));
    EXPECT_EQ(0.5, zk::readLegacyFirst(text.stream()));
    // Getting 1 from the second line also shows that readLegacyFirst took no line of its own.
    EXPECT_EQ(1, zk::readInt(text.stream()));

    // In binary only the bit pattern 00000001 passes for version 1.
    StateReader bin(binary(unhex("3F80000000000001")));
    EXPECT_EQ(0x3F800000, zk::readInt(bin.stream()));
    EXPECT_EQ(1.0, zk::readLegacyFirst(bin.stream()));
    EXPECT_EQ(1, zk::readInt(bin.stream()));
}

// The limits apply to the result after truncation: 2147483647.9 still becomes INT32_MAX, while
// 2147483648.0 is the first value too large and gives 0.
TEST(StreamLegacy, StoredRealsBecomeIntegersByTruncation) {
    struct Case {
        double stored;
        int32_t expected;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {2147483647.9, INT32_MAX},
        {-2147483648.9, INT32_MIN},
        // Only corrupt data holds these; they must not reach an undefined cast.
        {2147483648.0, 0},
        {-2147483649.0, 0},
        {NAN, 0},
        {HUGE_VAL, 0},
        {-HUGE_VAL, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(zk::truncateToInt(c.stored), c.expected) << c.stored;
}

// Text lines read as a careless host's do: the whole buffer filled with
// the line and then junk ('7'), no terminator, and only the line's bytes
// (at most the asked length) reported.
struct UnterminatedLines {
    // The read callback captures nothing, so that it converts to a plain function pointer, and
    // finds its object through context. As context holds this, a copy of the struct would still
    // read through the original.
    explicit UnterminatedLines(std::vector<std::string> text) : lines(std::move(text)) {
        in.encoding = zkhost::encodingCode(Encoding::Text);
        in.context = this;
        in.read = [](void *context, char *buffer, int maxLength) {
            UnterminatedLines &self = *static_cast<UnterminatedLines *>(context);
            // A return of 0 reports the end of the data and leaves the buffer untouched.
            if (!buffer || maxLength <= 0 || self.next >= self.lines.size()) return 0;
            const std::string &line = self.lines[self.next++];
            const size_t room = static_cast<size_t>(maxLength);
            for (size_t i = 0; i < room; ++i) buffer[i] = i < line.size() ? line[i] : '7';
            return static_cast<int>(std::min(line.size(), room));
        };
    }
    const LoadStream *stream() const { return &in; }
    std::vector<std::string> lines;
    size_t next = 0;
    LoadStream in;
};

TEST(StreamText, NeverTrustsTheHostToTerminate) {
    // The line ends where the host said it did.
    UnterminatedLines in({" 2", " 3", std::string(80, '9')});
    // The buffer holds " 2" followed by sevens, so a reader that ignored the reported length would
    // see 2777 and more.
    EXPECT_EQ(2.0, zk::readValue(in.stream()));
    EXPECT_EQ(3, zk::readInt(in.stream()));
    EXPECT_STREQ(" 3", zk::lastLine);
    // A line longer than asked: cut at 50 bytes, terminated in the buffer.
    EXPECT_EQ(INT32_MAX, zk::readInt(in.stream()));  // saturates, no overflow
    // The line had 80 nines; a length of exactly 50 shows both the cut and the terminator after
    // it.
    EXPECT_EQ(50u, strlen(zk::lastLine));
}

// The second stream reads 7 between two reads of the first. The line "x" must then give 0, both as
// an integer and on the legacy path, and not that 7 or the earlier 5.
TEST(StreamText, LinesWithoutANumberReadAsZero) {
    // Whatever an earlier readInt of any stream read is never carried over.
    StateReader in(testhost::text({" 5", " none", " none", "x"}));
    EXPECT_EQ(5, zk::readInt(in.stream()));
    EXPECT_EQ(0, zk::readInt(in.stream()));
    EXPECT_EQ(0.0, zk::readValue(in.stream()));
    StateReader other(testhost::text({" 7"}));
    EXPECT_EQ(7, zk::readInt(other.stream()));
    EXPECT_EQ(0, zk::readInt(in.stream()));
    EXPECT_EQ(0.0, zk::readLegacyFirst(in.stream()));
}

// The two delivered bytes fill the high end of the word and the missing two become zero, so ABCD
// reads as ABCD0000.
TEST(StreamEndOfData, UndeliveredBytesCountAsZero) {
    StateReader bin(binary(unhex("ABCD")));
    EXPECT_EQ(static_cast<int32_t>(0xABCD0000u), zk::readInt(bin.stream()));
    EXPECT_EQ(0.0, zk::readValue(bin.stream()));

    StateReader text(testhost::text({" 9"}));
    EXPECT_EQ(9, zk::readInt(text.stream()));
    EXPECT_EQ(0, zk::readInt(text.stream()));  // end of data reads as an empty line
    // The failed read clears the line; " 9" must not remain from the read before.
    EXPECT_STREQ("", zk::lastLine);
    EXPECT_EQ(0.0, zk::readValue(text.stream()));
}

// The second call finds no data, returns false and leaves value as it was, so a caller can set a
// default beforehand and keep it when the item is absent.
TEST(StreamOptional, ReadsOnlyWhileDataRemains) {
    StateReader bin(binary(unhex("3F000000")));
    StateReader text(testhost::text({" 0.250000"}));
    StateReader *streams[] = {&bin, &text};
    double expected[] = {0.5, 0.25};
    for (int i = 0; i < 2; ++i) {
        double value = -1.0;
        EXPECT_TRUE(zk::readOptionalValue(streams[i]->stream(), value));
        EXPECT_EQ(expected[i], value);
        EXPECT_FALSE(zk::readOptionalValue(streams[i]->stream(), value));
        EXPECT_EQ(expected[i], value);
    }
}

}  // namespace
