// State streams: the file form of each encoding, and reads that never
// overflow the module's buffer.
#include "zkhost/stream.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "zkhost/error.h"

using namespace zkhost;

namespace {

int write(const SaveStream *stream, const char *bytes, int length) {
    return stream->write(stream->context, bytes, length);
}

TEST(Stream, TextWritesBecomeOneLineEachUpToTheirFirstZero) {
    StateWriter writer(Encoding::Text);
    EXPECT_NE(writer.stream()->encoding, ZK_STREAM_BINARY);
    write(writer.stream(), " 1\0", 3);            // terminator included, as modules write
    write(writer.stream(), " 0.500000\0zz", 12);  // bytes after the zero are dropped
    write(writer.stream(), "ab", 2);              // no zero: all of it
    write(writer.stream(), "", 0);                // an empty write is an empty line
    EXPECT_EQ(writer.state().data, " 1\n 0.500000\nab\n\n");
    EXPECT_EQ(writer.state().lines(), (std::vector<std::string>{" 1", " 0.500000", "ab", ""}));
}

TEST(Stream, BinaryWritesAreTheBytesAsWritten) {
    StateWriter writer(Encoding::Binary);
    EXPECT_EQ(writer.stream()->encoding, ZK_STREAM_BINARY);
    write(writer.stream(), "\x3f\x00\x00\x00", 4);
    write(writer.stream(), "\x00\x00\x00\x01", 4);
    EXPECT_EQ(writer.state().hex(), "3f00000000000001");
}

TEST(Stream, TextReadDeliversLinesCutToTheBufferAndZeroTerminated) {
    StateReader reader(State::fromLines({"0123456789", "ab"}));
    const LoadStream *s = reader.stream();
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    // Asked for 5: four characters and the terminator; the rest of the line is dropped.
    EXPECT_EQ(s->read(s->context, buffer, 5), 5);
    EXPECT_STREQ(buffer, "0123");
    EXPECT_EQ(buffer[5], 'x');  // nothing past the asked length
    EXPECT_EQ(s->read(s->context, buffer, 8), 3);
    EXPECT_STREQ(buffer, "ab");
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(s->read(s->context, buffer, 8), 0);  // end of data, buffer untouched
    EXPECT_EQ(buffer[0], 'x');
}

TEST(Stream, TextReadOfTinyBuffersAndLastLineWithoutNewline) {
    State state;
    state.encoding = Encoding::Text;
    state.data = "one\ntwo";  // a file whose last line lacks its newline
    StateReader reader(state);
    const LoadStream *s = reader.stream();
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(s->read(s->context, buffer, 0), 0);  // no room: nothing delivered
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(s->read(s->context, buffer, 1), 1);  // room for the terminator only
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(s->read(s->context, buffer, 4), 4);
    EXPECT_STREQ(buffer, "two");
    EXPECT_EQ(s->read(s->context, buffer, 4), 0);
}

TEST(Stream, BinaryReadDeliversWhatIsLeftThenZero) {
    StateReader reader(State::fromHex("01 02 03 04 05 06"));
    const LoadStream *s = reader.stream();
    unsigned char word[4] = {0, 0, 0, 0};
    EXPECT_EQ(s->read(s->context, reinterpret_cast<char *>(word), 4), 4);
    EXPECT_EQ(word[3], 4);
    EXPECT_EQ(s->read(s->context, reinterpret_cast<char *>(word), 4), 2);
    EXPECT_EQ(word[0], 5);
    EXPECT_EQ(word[1], 6);
    EXPECT_EQ(word[2], 3);  // not delivered, left as it was
    EXPECT_EQ(s->read(s->context, reinterpret_cast<char *>(word), 4), 0);
}

TEST(Stream, WrittenStateReadsBackThroughFiles) {
    for (Encoding encoding : {Encoding::Text, Encoding::Binary}) {
        StateWriter writer(encoding);
        write(writer.stream(), " 7\0", 3);
        write(writer.stream(), "\x01\x02", 2);
        std::string path = ::testing::TempDir() + "/state." + encodingName(encoding);
        writeStateFile(path, writer.state());
        State back = readStateFile(path, encoding);
        EXPECT_EQ(back.data, writer.state().data);
        EXPECT_EQ(back.encoding, encoding);
        remove(path.c_str());
    }
    EXPECT_THROW(readStateFile("/nonexistent/state", Encoding::Text), Error);
}

TEST(Stream, HexRejectsWhatIsNoByte) {
    EXPECT_EQ(State::fromHex("0aFF").data, std::string("\x0a\xff"));
    for (const char *bad : {"0", "0g", "0 a", "abc"})
        EXPECT_THROW(State::fromHex(bad), Error) << bad;
}

}  // namespace
