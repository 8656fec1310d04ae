#include "zk/stream.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/host.h"

namespace {

using support::LoadBuffer;
using support::SaveBuffer;

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const char *text) {
    std::string out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out += static_cast<char>(strtol(std::string(text + i, 2).c_str(), nullptr, 16));
    return out;
}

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
        SaveBuffer out(ZK_STREAM_BINARY);
        if (c.isInt)
            zk::writeInt(out.get(), static_cast<int32_t>(c.value));
        else
            zk::writeValue(out.get(), c.value);
        ASSERT_EQ(1u, out.writes.size());
        EXPECT_EQ(c.bytes, hex(out.writes[0])) << c.value;
    }
}

TEST(StreamText, WritesOneZeroTerminatedLinePerItem) {
    SaveBuffer out(1);
    zk::writeValue(out.get(), 0.5);
    zk::writeInt(out.get(), 1);
    zk::writeInt(out.get(), -7);
    ASSERT_EQ(3u, out.writes.size());
    EXPECT_EQ(std::string(" 0.500000\0", 10), out.writes[0]);
    EXPECT_EQ(std::string(" 1\0", 3), out.writes[1]);
    EXPECT_EQ(std::string(" -7\0", 4), out.writes[2]);
}

TEST(StreamText, HugeValuesStillFitTheLineAndReadBack) {
    for (double value : {1e41, 1e50, -1e300, DBL_MAX}) {
        SaveBuffer out(1);
        zk::writeValue(out.get(), value);
        ASSERT_EQ(1u, out.writes.size());
        const std::string &w = out.writes[0];
        EXPECT_LE(w.size(), static_cast<size_t>(zk::kLineSize));
        EXPECT_EQ('\0', w.back());
        LoadBuffer in = LoadBuffer::text(out.lines);
        EXPECT_NEAR(1.0, zk::readValue(in.get()) / value, 1e-8) << w;
    }
}

TEST(StreamRoundTrip, BinaryKeepsSinglePrecisionTextKeepsSixDecimals) {
    SaveBuffer bin(ZK_STREAM_BINARY);
    zk::writeValue(bin.get(), 0.33);
    zk::writeInt(bin.get(), -123456);
    LoadBuffer binIn = LoadBuffer::binary(bin.bytes);
    EXPECT_EQ(0.33000001311302185, zk::readValue(binIn.get()));
    EXPECT_EQ(-123456, zk::readInt(binIn.get()));

    SaveBuffer text(1);
    zk::writeValue(text.get(), 0.33);
    zk::writeInt(text.get(), -123456);
    zk::writeValue(text.get(), NAN);
    LoadBuffer textIn = LoadBuffer::text(text.lines);
    EXPECT_EQ(0.33, zk::readValue(textIn.get()));
    EXPECT_EQ(-123456, zk::readInt(textIn.get()));
    EXPECT_TRUE(isnan(zk::readValue(textIn.get())));
}

TEST(StreamLegacy, FirstFieldIsReinterpretedFromWhatReadIntConsumed) {
    // A text line written for 0.5 reads as the integer 0 (no version word),
    // and as 0.5 again on the legacy path; 1.0 passes for version 1.
    LoadBuffer text = LoadBuffer::text({" 0.500000", " 1.000000"});
    EXPECT_EQ(0, zk::readInt(text.get()));
    EXPECT_EQ(0.5, zk::readLegacyFirst(text.get()));
    EXPECT_EQ(1, zk::readInt(text.get()));

    // In binary only the bit pattern 00000001 passes for version 1.
    LoadBuffer bin = LoadBuffer::binary(unhex("3F80000000000001"));
    EXPECT_EQ(0x3F800000, zk::readInt(bin.get()));
    EXPECT_EQ(1.0, zk::readLegacyFirst(bin.get()));
    EXPECT_EQ(1, zk::readInt(bin.get()));
}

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

TEST(StreamText, NeverTrustsTheHostToTerminate) {
    // The careless host leaves junk after the line and no terminator; the
    // line ends where the host said it did.
    LoadBuffer in = LoadBuffer::text({" 2", " 3", std::string(80, '9')});
    in.unterminated = true;
    EXPECT_EQ(2.0, zk::readValue(in.get()));
    EXPECT_EQ(3, zk::readInt(in.get()));
    EXPECT_STREQ(" 3", zk::lastLine);
    // A line longer than asked: cut at 50 bytes, terminated in the buffer.
    EXPECT_EQ(INT32_MAX, zk::readInt(in.get()));  // saturates, no overflow
    EXPECT_EQ(50u, strlen(zk::lastLine));
}

TEST(StreamText, LinesWithoutANumberReadAsZero) {
    // Whatever an earlier readInt of any stream read is never carried over.
    LoadBuffer in = LoadBuffer::text({" 5", " none", " none", "x"});
    EXPECT_EQ(5, zk::readInt(in.get()));
    EXPECT_EQ(0, zk::readInt(in.get()));
    EXPECT_EQ(0.0, zk::readValue(in.get()));
    LoadBuffer other = LoadBuffer::text({" 7"});
    EXPECT_EQ(7, zk::readInt(other.get()));
    EXPECT_EQ(0, zk::readInt(in.get()));
    EXPECT_EQ(0.0, zk::readLegacyFirst(in.get()));
}

TEST(StreamEndOfData, UndeliveredBytesCountAsZero) {
    LoadBuffer bin = LoadBuffer::binary(unhex("ABCD"));
    EXPECT_EQ(static_cast<int32_t>(0xABCD0000u), zk::readInt(bin.get()));
    EXPECT_EQ(0.0, zk::readValue(bin.get()));

    LoadBuffer text = LoadBuffer::text({" 9"});
    EXPECT_EQ(9, zk::readInt(text.get()));
    EXPECT_EQ(0, zk::readInt(text.get()));  // end of data reads as an empty line
    EXPECT_STREQ("", zk::lastLine);
    EXPECT_EQ(0.0, zk::readValue(text.get()));
}

TEST(StreamOptional, ReadsOnlyWhileDataRemains) {
    LoadBuffer bin = LoadBuffer::binary(unhex("3F000000"));
    LoadBuffer text = LoadBuffer::text({" 0.250000"});
    LoadBuffer *streams[] = {&bin, &text};
    double expected[] = {0.5, 0.25};
    for (int i = 0; i < 2; ++i) {
        double value = -1.0;
        EXPECT_TRUE(zk::readOptionalValue(streams[i]->get(), value));
        EXPECT_EQ(expected[i], value);
        EXPECT_FALSE(zk::readOptionalValue(streams[i]->get(), value));
        EXPECT_EQ(expected[i], value);
    }
}

}  // namespace
