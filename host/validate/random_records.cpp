// Stored records to load: random lines and words, valid saves truncated
// or mutated, in both encodings.
#include "random_records.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>

namespace zkhost::validate {
namespace {

// Builds random stored records as input for loading, and a short printable form of a record for
// reports. randomTextRecord works on lines made by randomLine, randomBinaryRecord on bytes made
// largely by randomWordBytes. Both either start from nothing or copy one of the saves in bases,
// then cut it, drop its head or mutate it in a few places; bases itself is only read. Numbers in
// binary records are written high byte first.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string bigEndian(uint32_t word) {
    std::string bytes(4, '\0');
    // Shifting, rather than copying memory, keeps the byte order independent of the host:
    // 0x3F800000 becomes 3F 80 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(word >> (24 - 8 * i));
    return bytes;
}

// Takes the bit pattern, not the value: 1.0f gives 0x3F800000. memcpy does this without breaking
// the aliasing rules.
uint32_t floatWord(float value) {
    uint32_t word;
    memcpy(&word, &value, sizeof word);
    return word;
}

std::string doubleBytes(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    // High half first, so the eight bytes form one big-endian double: 1.0 gives 3F F0 and six zero
    // bytes.
    return bigEndian(static_cast<uint32_t>(bits >> 32)) + bigEndian(static_cast<uint32_t>(bits));
}

// Words a binary record holds: integers, singles and their edge patterns.
uint32_t specialWord(Rng &rng) {
    // Kept as integers, because passing the signalling NaN through floating-point arithmetic or
    // conversion could quiet it.
    static const uint32_t words[] = {0x00000000,
                                     0x00000001,
                                     0x00000002,
                                     0xFFFFFFFF,
                                     0x7FFFFFFF,
                                     0x80000000,
                                     0x3F800000 /* 1.0 */,
                                     0x3F000000 /* 0.5 */,
                                     0xBF800000 /* -1.0 */,
                                     0x7FC00000 /* NaN */,
                                     0xFFC00000 /* -NaN */,
                                     0x7F800001 /* signalling NaN */,
                                     0x7F800000 /* inf */,
                                     0xFF800000 /* -inf */,
                                     0x7F7FFFFF /* FLT_MAX */,
                                     0xFF7FFFFF,
                                     0x00800000 /* smallest normal */,
                                     0x80000001 /* -denormal */,
                                     0x42C80000 /* 100 */,
                                     0x000186A0 /* 100000 */,
                                     0x000186A1,
                                     0x4B189680 /* 1e7 */};
    return words[rng.below(sizeof words / sizeof words[0])];
}

std::string formatted(const char *format, double value) {
    // Sized for %f, which writes every digit: -DBL_MAX takes 317 characters (sign, 309 digits,
    // point, six decimals), plus the leading space. snprintf would cut anything longer than the
    // buffer.
    char text[512];
    snprintf(text, sizeof text, format, value);
    return text;
}

// One line of a text record.
std::string randomLine(Rng &rng, int level) {
    // Forms that strain number parsing: words for NaN and infinity, hex floats, unfinished
    // exponents, several numbers on one line, integers just outside 32 bits, and lines without the
    // usual leading space.
    static const std::vector<std::string> literals = {"",
                                                      " ",
                                                      " nan",
                                                      " -nan",
                                                      "nan",
                                                      " NaN",
                                                      " inf",
                                                      " -inf",
                                                      " infinity",
                                                      " 1e999",
                                                      " -1e999",
                                                      " 0x1p10",
                                                      " 1e300",
                                                      " -1e300",
                                                      " 1e38",
                                                      " 3.5e38",
                                                      "\t5",
                                                      " +7",
                                                      " 1.5e",
                                                      " --1",
                                                      " 1 2 3",
                                                      "abc",
                                                      " 12abc",
                                                      " 2147483648",
                                                      " -2147483649",
                                                      " 99999999999",
                                                      " 0.000000",
                                                      " -0.000000",
                                                      " 1.000000",
                                                      " 0.500000",
                                                      " 100000",
                                                      " 100001",
                                                      " -1"};
    switch (rng.below(8)) {
        case 0:
            return " " + std::to_string(anyInt(rng));
        case 1:
            return formatted(" %f", anyReal(rng));
        case 2:
            return formatted(rng.chance(0.5) ? " %.9g" : " %.17g", anyReal(rng));
        case 3:
        case 4:
            return rng.pick(literals);
        case 5: {  // printable garbage
            std::string line;
            // The length is drawn once, as the loop starts. At level 3 the line has 1 to 32
            // characters.
            for (int i = rng.between(1, 20 + 4 * level); i > 0; --i)
                line += static_cast<char>(rng.between(32, 126));
            return line;
        }
        case 6: {  // any bytes but the newline, zero bytes among them
            std::string line;
            for (int i = rng.between(1, 40); i > 0; --i) {
                char c = static_cast<char>(rng.below(256));
                // A newline would end the line early, so a zero byte takes its place; zero
                // therefore comes up twice as often as any other byte.
                line += c == '\n' ? '\0' : c;
            }
            return line;
        }
        default: {  // longer than any line buffer: a huge number or padding
            std::string line(static_cast<size_t>(rng.between(50, 300)),
                             rng.chance(0.5) ? '9' : ' ');
            // Blank padding ends in a digit, so the number sits behind at least 49 spaces and a
            // reader that stops early sees only blanks.
            if (line[0] == ' ') line.back() = '7';
            return line;
        }
    }
}

std::string randomWordBytes(Rng &rng) {
    switch (rng.below(5)) {
        case 0:
            return bigEndian(specialWord(rng));
        case 1:
            return bigEndian(static_cast<uint32_t>(anyInt(rng)));
        case 2: {
            double value = anyReal(rng);
            // Converting a finite double beyond the range of float is undefined, so such values
            // become infinity by hand: 1e39 gives +inf, -1e300 gives -inf. NaN and the infinities
            // fail isfinite and take the plain cast, which can represent them.
            float single = isfinite(value) && fabs(value) > FLT_MAX
                               ? (value > 0 ? HUGE_VALF : -HUGE_VALF)
                               : static_cast<float>(value);
            return bigEndian(floatWord(single));
        }
        case 3:
            // Eight bytes where the other cases give four, so the result is still a whole number
            // of words.
            return doubleBytes(anyReal(rng));  // envelope keys are doubles
        default:
            return bigEndian(static_cast<uint32_t>(rng.next()));
    }
}

}  // namespace

State randomTextRecord(Rng &rng, int level, const std::vector<State> &bases) {
    std::vector<std::string> lines;
    // With no bases there is nothing to cut or mutate, so kind is 0 and no number is drawn.
    // Otherwise the five kinds are equally likely; 3 and 4 go on to the mutations, as does 2 when
    // the base has no lines.
    const int kind = bases.empty() ? 0 : static_cast<int>(rng.below(5));
    if (kind == 0) {  // wholly random
        for (int i = rng.between(0, 4 + 2 * level); i > 0; --i)
            lines.push_back(randomLine(rng, level));
        return State::fromLines(lines);
    }
    lines = rng.pick(bases).lines();
    if (kind == 1) {  // cut short
        // The + 1 makes every length from 0 to the full size possible, so the record may come out
        // empty or whole, but never longer.
        lines.resize(rng.below(static_cast<uint32_t>(lines.size()) + 1));
        return State::fromLines(lines);
    }
    if (kind == 2 && !lines.empty()) {  // without its first line: the legacy form's shape
        lines.erase(lines.begin());
        return State::fromLines(lines);
    }
    // Mutations: replace, insert, drop, duplicate, swap, a version word of any kind.
    for (int m = rng.between(1, 1 + level / 3); m > 0; --m) {
        // Drawn again each round, since the size changes. It may equal lines.size(), which is a
        // valid place to insert; replace, drop and duplicate test for it, and swap wraps it with
        // %.
        size_t at = rng.below(static_cast<uint32_t>(lines.size()) + 1);
        switch (rng.below(6)) {
            case 0:
                if (at < lines.size()) lines[at] = randomLine(rng, level);
                break;
            case 1:
                lines.insert(lines.begin() + static_cast<long>(at), randomLine(rng, level));
                break;
            case 2:
                if (at < lines.size()) lines.erase(lines.begin() + static_cast<long>(at));
                break;
            case 3:
                // vector::insert copes with a value that refers to one of its own elements, so
                // lines[at] needs no copy first.
                if (at < lines.size())
                    lines.insert(lines.begin() + static_cast<long>(at), lines[at]);
                break;
            case 4:
                // An empty list would make the % divide by zero. With two or more lines both picks
                // can still name the same one, which changes nothing.
                if (lines.size() > 1)
                    std::swap(lines[at % lines.size()],
                              lines[rng.below(static_cast<uint32_t>(lines.size()))]);
                break;
            default:
                if (!lines.empty()) lines[0] = " " + std::to_string(anyInt(rng));
                break;
        }
    }
    return State::fromLines(lines);
}

State randomBinaryRecord(Rng &rng, int level, const std::vector<State> &bases) {
    State state;
    // Set before anything else, so each early return below hands back a binary record.
    state.encoding = Encoding::Binary;
    const int kind = bases.empty() ? 0 : static_cast<int>(rng.below(5));
    if (kind == 0) {
        // Half of these are runs of whole words, the rest loose bytes whose count need not be a
        // multiple of four.
        if (rng.chance(0.5)) {
            for (int i = rng.between(0, 4 + 2 * level); i > 0; --i)
                state.data += randomWordBytes(rng);
        } else {
            for (int i = rng.between(0, 16 + 8 * level); i > 0; --i)
                state.data += static_cast<char>(rng.below(256));
        }
        return state;
    }
    state.data = rng.pick(bases).data;
    if (kind == 1) {  // cut at any byte
        state.data.resize(rng.below(static_cast<uint32_t>(state.data.size()) + 1));
        return state;
    }
    // A base shorter than one word is not emptied here but goes on to the mutations.
    if (kind == 2 && state.data.size() >= 4) {  // without the first word
        state.data.erase(0, 4);
        return state;
    }
    for (int m = rng.between(1, 1 + level / 3); m > 0; --m) {
        // Positions count whole words, rounded down: ten bytes give words = 2 and at from 0 to 2.
        // At 2 an insertion lands before the two odd bytes, and replace and erase do nothing, so
        // at * 4 never passes the end.
        size_t words = state.data.size() / 4;
        size_t at = rng.below(static_cast<uint32_t>(words + 1));
        switch (rng.below(5)) {
            case 0:
                if (at < words) state.data.replace(at * 4, 4, bigEndian(specialWord(rng)));
                break;
            case 1:
                state.data.insert(at * 4, randomWordBytes(rng));
                break;
            case 2:
                if (at < words) state.data.erase(at * 4, 4);
                break;
            case 3:
                // below(0) returns 0, which would index a byte an empty record does not have.
                // Otherwise one bit of one byte flips, and this is the only mutation that can
                // alter the odd bytes after the last whole word.
                if (!state.data.empty())
                    state.data[rng.below(static_cast<uint32_t>(state.data.size()))] ^=
                        static_cast<char>(1 << rng.below(8));
                break;
            default:
                state.data += randomWordBytes(rng);
                break;
        }
    }
    return state;
}

std::string describeState(const State &state) {
    std::string text;
    if (state.encoding == Encoding::Binary) {
        std::string hex = state.hex();
        // The byte count gives the full size even when the hex text is cut to 64 characters.
        text = "binary " + std::to_string(state.data.size()) + " bytes " +
               (hex.size() > 64 ? hex.substr(0, 64) + "..." : hex);
        return text;
    }
    std::vector<std::string> lines = state.lines();
    text = "text " + std::to_string(lines.size()) + " lines";
    size_t shown = 0;
    for (const std::string &line : lines) {
        // Tested before a line is added, so the dots appear only when there is a seventh line.
        if (shown == 6) {
            text += " ...";
            break;
        }
        std::string printable;
        // Bytes outside printable ASCII become ?, so control and zero bytes do not reach the
        // report. The length is cut first, so a long line costs no more than 24 steps.
        for (unsigned char c : line.substr(0, 24))
            printable += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
        if (line.size() > 24) printable += "...";
        // The first line follows a colon and later ones a bar, as in: text 2 lines: "5" | "abc".
        text += (shown ? " | " : ": ") + std::string("\"") + printable + "\"";
        ++shown;
    }
    return text;
}

}  // namespace zkhost::validate
