/*
 * Turns a seed into test input: text and binary records, scenes, shading samples and the answers a
 * host gives. The builders draw from one Rng passed by reference, so an added, removed or
 * reordered draw changes what comes after it for the same seed. Small pickers of ordinary and
 * extreme numbers feed the larger builders. Records are either invented or made by damaging a
 * supplied base record, while samples are built against an existing scene, so the scene has to be
 * generated first.
 */
#include "random.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>

namespace zkhost::validate {
namespace {

// Advances the state by a fixed odd step and returns a scrambled copy of it. The scrambling is
// reversible, so different states give different results. It expands a seed into the Rng's state
// and finishes deriveSeed.
uint64_t splitmix(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// `k` must lie between 1 and 63; zero would shift by the full 64 bits, which is undefined. The
// calls below use 7 and 45.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Writes the highest byte first whatever the host's byte order: 0x3F800000 becomes 3F 80 00 00.
std::string bigEndian(uint32_t word) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(word >> (24 - 8 * i));
    return bytes;
}

uint32_t floatWord(float value) {
    // Copying the bytes keeps the exact bit pattern, where a cast would convert the value to an
    // integer.
    uint32_t word;
    memcpy(&word, &value, sizeof word);
    return word;
}

std::string doubleBytes(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bigEndian(static_cast<uint32_t>(bits >> 32)) + bigEndian(static_cast<uint32_t>(bits));
}

// Words a binary record holds: integers, singles and their edge patterns.
uint32_t specialWord(Rng &rng) {
    // These are kept as raw words because one pattern serves two readings: 0x3F800000 is 1.0 as a
    // single and 1065353216 as an integer. It also keeps the signalling NaN from being altered by
    // floating-point conversions.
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
    // Large enough for the longest case, %f of -DBL_MAX: a blank, a sign, 309 digits, a point and
    // six decimals make 318 characters.
    char text[512];
    snprintf(text, sizeof text, format, value);
    return text;
}

// One line of a text record.
std::string randomLine(Rng &rng, int level) {
    // Spellings that number parsers treat differently: missing or odd leading blanks, trailing
    // junk, half-written exponents, hexadecimal, and values just outside a type's range, such as
    // 2147483648, one above INT32_MAX.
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
            // Nine significant digits are enough to restore a single exactly, and seventeen a
            // double.
            return formatted(rng.chance(0.5) ? " %.9g" : " %.17g", anyReal(rng));
        case 3:
        case 4:
            return rng.pick(literals);
        case 5: {  // printable garbage
            std::string line;
            // The length is drawn once, when the loop starts, and counted down; the same idiom is
            // used throughout the generators. At level 3 a line has 1 to 32 characters.
            for (int i = rng.between(1, 20 + 4 * level); i > 0; --i)
                line += static_cast<char>(rng.between(32, 126));
            return line;
        }
        case 6: {  // any bytes but the newline, zero bytes among them
            std::string line;
            for (int i = rng.between(1, 40); i > 0; --i) {
                char c = static_cast<char>(rng.below(256));
                // A newline would end the line early and make two of it, so it becomes a zero
                // byte.
                line += c == '\n' ? '\0' : c;
            }
            return line;
        }
        default: {  // longer than any line buffer: a huge number or padding
            std::string line(static_cast<size_t>(rng.between(50, 300)),
                             rng.chance(0.5) ? '9' : ' ');
            // Padding gets a digit at its very end, so a reader finds the number after at least 49
            // blanks. The length is at least 50, so both ends exist.
            if (line[0] == ' ') line.back() = '7';
            return line;
        }
    }
}

// Returns four bytes, or eight in the case that writes a double, so the result is a whole number
// of words.
std::string randomWordBytes(Rng &rng) {
    switch (rng.below(5)) {
        case 0:
            return bigEndian(specialWord(rng));
        case 1:
            return bigEndian(static_cast<uint32_t>(anyInt(rng)));
        case 2: {
            double value = anyReal(rng);
            // Converting a finite double beyond the range of a single is undefined in C++, so such
            // values are turned into an infinity by hand: 1e39 becomes HUGE_VALF. NaN and
            // infinities go through the plain cast.
            float single = isfinite(value) && fabs(value) > FLT_MAX
                               ? (value > 0 ? HUGE_VALF : -HUGE_VALF)
                               : static_cast<float>(value);
            return bigEndian(floatWord(single));
        }
        case 3:
            return doubleBytes(anyReal(rng));  // envelope keys are doubles
        default:
            return bigEndian(static_cast<uint32_t>(rng.next()));
    }
}

}  // namespace

// Fills the four state words from successive splitmix outputs. Those differ from one another, so
// the state can't be all zeros, from which next() would return nothing but zeros, even for seed 0.
Rng::Rng(uint64_t seed) {
    uint64_t state = seed;
    for (uint64_t &word : s_) word = splitmix(state);
}

// One step of xoshiro256**. The result is taken before the state changes, and the order of the
// updates matters, since each line uses words that earlier lines have already altered.
uint64_t Rng::next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// Scales the top 32 bits of a draw to 0 through n - 1: with n = 8, a top half of 0xC0000000 gives
// 6. The product of two 32-bit values fits in 64 bits. For n = 0 the result is 0 without a draw,
// so a caller must check for an empty list before indexing with it.
uint32_t Rng::below(uint32_t n) {
    if (n == 0) return 0;
    return static_cast<uint32_t>((next() >> 32) * n >> 32);
}

// Both ends are included, so between(0, 3) has four outcomes. An empty or reversed range returns
// `low` and uses no draw. The span high - low + 1 must fit in an int.
int Rng::between(int low, int high) {
    if (high <= low) return low;
    return low + static_cast<int>(below(static_cast<uint32_t>(high - low + 1)));
}

// Keeps 53 bits, the precision of a double, so the result is exact and lies in [0, 1); the largest
// is 1 - 2^-53.
double Rng::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Rng::range(double low, double high) { return low + (high - low) * unit(); }

// As unit() stays below 1, a probability of 1 succeeds every time and 0 fails every time; one draw
// is used in either case.
bool Rng::chance(double p) { return unit() < p; }

// Gives each path of labels its own seed, so a part of the work can be repeated from the main seed
// and its labels without replaying the draws of other parts.
uint64_t deriveSeed(uint64_t seed, const std::vector<std::string> &labels) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a over the labels
    for (const std::string &label : labels) {
        for (unsigned char c : label) hash = (hash ^ c) * 0x100000001B3ull;
        // Ends each label with an extra byte, so that {"ab", "c"} and {"a", "bc"} hash
        // differently.
        hash = (hash ^ 0xFF) * 0x100000001B3ull;
    }
    // The final scrambling spreads small differences: neighbouring seeds with the same labels
    // still give widely different results.
    uint64_t state = seed ^ hash;
    return splitmix(state);
}

double moderateReal(Rng &rng) { return rng.range(-2, 2); }

double specialReal(Rng &rng) {
    // Limits of several types: 5e-324 is the smallest positive double, 1e-40 is a denormal as a
    // single, 1e39 overflows a single, and 2147483648.0 is one past INT32_MAX. Two NaNs and both
    // infinities are included, so callers can't assume a finite result.
    static const double values[] = {
        0.0,           -0.0,   1.0,     -1.0, 0.5,   1e-300, 5e-324,  1e-40,    1e30,
        -1e30,         3.4e38, FLT_MAX, 1e39, 1e300, -1e300, DBL_MAX, -DBL_MAX, 2147483648.0,
        -2147483649.0, 100.0,  255.0,   kNaN, -kNaN, kInf,   -kInf};
    return values[rng.below(sizeof values / sizeof values[0])];
}

// Out of ten draws, about two are special, one is wide, one is a whole number from -3 to 300 and
// six are moderate, so ordinary values stay in the majority.
double anyReal(Rng &rng) {
    switch (rng.below(10)) {
        case 0:
        case 1:
            return specialReal(rng);
        case 2:
            return rng.range(-1000, 1000);
        case 3:
            return static_cast<double>(rng.between(-3, 300));
        default:
            return moderateReal(rng);
    }
}

// A third each of edge values, small numbers and arbitrary 32-bit patterns.
int32_t anyInt(Rng &rng) {
    static const int32_t values[] = {0, 1, 2, 3, -1, INT32_MAX, INT32_MIN, 100, 100000, 100001};
    switch (rng.below(3)) {
        case 0:
            return values[rng.below(sizeof values / sizeof values[0])];
        case 1:
            return rng.between(-5, 20);
        default:
            return static_cast<int32_t>(static_cast<uint32_t>(rng.next()));
    }
}

// Invents a record when there are no bases; otherwise a fifth each are invented, cut short or
// stripped of their first line, and the rest are mutated. The number of mutations grows with the
// level: one at levels 0 to 2, one to three at level 6.
State randomTextRecord(Rng &rng, int level, const std::vector<State> &bases) {
    std::vector<std::string> lines;
    const int kind = bases.empty() ? 0 : static_cast<int>(rng.below(5));
    if (kind == 0) {  // wholly random
        for (int i = rng.between(0, 4 + 2 * level); i > 0; --i)
            lines.push_back(randomLine(rng, level));
        return State::fromLines(lines);
    }
    lines = rng.pick(bases).lines();
    if (kind == 1) {  // cut short
        // The added 1 makes the full length possible as well as zero, so the outcome ranges from
        // an empty record to an uncut one.
        lines.resize(rng.below(static_cast<uint32_t>(lines.size()) + 1));
        return State::fromLines(lines);
    }
    if (kind == 2 && !lines.empty()) {  // without its first line: the legacy form's shape
        lines.erase(lines.begin());
        return State::fromLines(lines);
    }
    // Mutations: replace, insert, drop, duplicate, swap, a version word of any kind.
    for (int m = rng.between(1, 1 + level / 3); m > 0; --m) {
        // `at` may equal the number of lines, which is a valid place to insert but not to read.
        // The other cases test for it, and then that mutation does nothing. It is drawn anew each
        // round because the size changes.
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
                // Copying an element into its own vector is sound here: insert must handle a value
                // that refers into the same vector.
                if (at < lines.size())
                    lines.insert(lines.begin() + static_cast<long>(at), lines[at]);
                break;
            case 4:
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

// Follows the scheme of randomTextRecord on bytes. Invented records are half made of words and
// half of single bytes, so some have a length that isn't a multiple of four.
State randomBinaryRecord(Rng &rng, int level, const std::vector<State> &bases) {
    State state;
    state.encoding = Encoding::Binary;
    const int kind = bases.empty() ? 0 : static_cast<int>(rng.below(5));
    if (kind == 0) {
        if (rng.chance(0.5)) {
            for (int i = rng.between(0, 4 + 2 * level); i > 0; --i)
                state.data += randomWordBytes(rng);
        } else {
            for (int i = rng.between(0, 16 + 8 * level); i > 0; --i)
                state.data += static_cast<char>(rng.below(256));
        }
        return state;
    }
    // Just the bytes of the base are taken; the encoding stays Binary whatever the base says, so
    // the bases should be binary records.
    state.data = rng.pick(bases).data;
    if (kind == 1) {  // cut at any byte
        state.data.resize(rng.below(static_cast<uint32_t>(state.data.size()) + 1));
        return state;
    }
    // A base shorter than one word falls through to the mutations instead.
    if (kind == 2 && state.data.size() >= 4) {  // without the first word
        state.data.erase(0, 4);
        return state;
    }
    for (int m = rng.between(1, 1 + level / 3); m > 0; --m) {
        // Counts complete words, leaving out one to three trailing bytes. With 10 bytes there are
        // 2 words, so an insertion goes at byte 0, 4 or 8, within the data.
        size_t words = state.data.size() / 4;
        size_t at = rng.below(static_cast<uint32_t>(words + 1));
        switch (rng.below(5)) {
            case 0:
                if (at < words) state.data.replace(at * 4, 4, bigEndian(specialWord(rng)));
                break;
            case 1:
                // Inserting whole words keeps the words behind them aligned, so they are read at a
                // shifted place but with their own values.
                state.data.insert(at * 4, randomWordBytes(rng));
                break;
            case 2:
                if (at < words) state.data.erase(at * 4, 4);
                break;
            case 3:
                // Flips a single bit of one byte, the smallest damage possible.
                if (!state.data.empty())
                    state.data[rng.below(static_cast<uint32_t>(state.data.size()))] ^=
                        static_cast<char>(1 << rng.below(8));
                break;
            default:
                // Appends at the true end, after any trailing odd bytes, so these words may be
                // unaligned.
                state.data += randomWordBytes(rng);
                break;
        }
    }
    return state;
}

// A short, printable form of a record for messages: the first 64 hex characters of a binary one,
// or up to six lines of a text one with 24 bytes of each. Three dots mark what was left out.
std::string describeState(const State &state) {
    std::string text;
    if (state.encoding == Encoding::Binary) {
        std::string hex = state.hex();
        text = "binary " + std::to_string(state.data.size()) + " bytes " +
               (hex.size() > 64 ? hex.substr(0, 64) + "..." : hex);
        return text;
    }
    std::vector<std::string> lines = state.lines();
    text = "text " + std::to_string(lines.size()) + " lines";
    size_t shown = 0;
    for (const std::string &line : lines) {
        // Tested before a seventh line is printed, so a record of exactly six lines gets no dots.
        if (shown == 6) {
            text += " ...";
            break;
        }
        std::string printable;
        // Taken as unsigned, bytes above 127 fail the range test and show as a question mark, like
        // control characters.
        for (unsigned char c : line.substr(0, 24))
            printable += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
        if (line.size() > 24) printable += "...";
        text += (shown ? " | " : ": ") + std::string("\"") + printable + "\"";
        ++shown;
    }
    return text;
}

namespace {

// Draws points in a cube and keeps those inside the unit sphere, which makes all directions
// equally likely; scaling every point of the cube would favour its corners. The lower bound avoids
// dividing by a length near zero. About half the tries succeed, so the loop is short.
Vec3 unitVector(Rng &rng) {
    for (;;) {
        Vec3 v{rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1)};
        double length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length > 0.01 && length <= 1) return {v[0] / length, v[1] / length, v[2] / length};
    }
}

Vec3 anyVector(Rng &rng) { return {anyReal(rng), anyReal(rng), anyReal(rng)}; }

// Three draws in eight give a difficult name: empty, 60 to 200 characters long, or made of bytes
// above 127. The others are short and plain.
std::string randomName(Rng &rng) {
    switch (rng.below(8)) {
        case 0:
            return "";
        case 1:
            return std::string(static_cast<size_t>(rng.between(60, 200)), 'L');
        case 2: {
            std::string name;
            for (int i = rng.between(1, 12); i > 0; --i)
                name += static_cast<char>(rng.between(128, 255));
            return name;
        }
        default: {
            std::string name = "Light";
            for (int i = rng.between(0, 3); i > 0; --i)
                name += static_cast<char>(rng.between('a', 'z'));
            return name;
        }
    }
}

}  // namespace

// Replaces the object's points, polygons and deformed points and leaves its other fields alone.
// Half the meshes are grids, an eighth are empty and the rest are loose polygons. `deformed` ends
// up either empty or as long as `points`, entry for entry.
void randomMesh(Rng &rng, int level, Object &object) {
    object.points.clear();
    object.polygons.clear();
    object.deformed.clear();
    const int kind = static_cast<int>(rng.below(8));
    if (kind == 0) return;  // an object without points
    if (kind <= 4) {        // a grid of quads, some split into triangles
        int nx = rng.between(1, 2 + level), ny = rng.between(1, 2 + level);
        // The two directions are independent, so a grid is usually skewed and may be nearly flat
        // along one side.
        Vec3 u = unitVector(rng), v = unitVector(rng);
        double size = rng.range(0.1, 4);
        // Points are stored row by row, nx + 1 to a row, because both bounds are included. The
        // products start with a double, so i / nx isn't an integer division.
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                object.points.push_back({(u[0] * i / nx + v[0] * j / ny) * size,
                                         (u[1] * i / nx + v[1] * j / ny) * size,
                                         (u[2] * i / nx + v[2] * j / ny) * size});
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                // The corners in order around the cell. With nx = 2, the cell at i = 1, j = 1 has
                // a = 4, b = 5, c = 8 and d = 7. The triangles share the diagonal from a to c and
                // keep the same winding.
                int a = j * (nx + 1) + i, b = a + 1, c = b + nx + 1, d = a + nx + 1;
                if (rng.chance(0.3)) {
                    object.polygons.push_back({a, b, c});
                    object.polygons.push_back({a, c, d});
                } else {
                    object.polygons.push_back({a, b, c, d});
                }
            }
    } else {  // loose polygons of every size, some degenerate
        int points = rng.between(1, 8 + 4 * level);
        for (int i = 0; i < points; ++i)
            object.points.push_back(
                rng.chance(0.03) ? anyVector(rng)
                                 : Vec3{moderateReal(rng), moderateReal(rng), moderateReal(rng)});
        for (int p = rng.between(0, 2 * points); p > 0; --p) {
            // One to six corners, possibly repeated, so single points and lines occur. About one
            // index in twenty lies past the last point, by up to 40, so code that follows these
            // indices has to check them.
            std::vector<int> polygon;
            for (int k = rng.between(1, 6); k > 0; --k)
                polygon.push_back(rng.chance(0.05) ? rng.between(points, points + 40)
                                                   : rng.between(0, points - 1));
            object.polygons.push_back(polygon);
        }
    }
    switch (rng.below(4)) {
        case 0:
            break;  // not deformed
        case 1: {   // stretched along one axis
            int axis = rng.between(0, 2);
            double factor = rng.range(0.2, 3);
            // Works on a copy, so the undeformed points stay as they were.
            for (Vec3 p : object.points) {
                p[axis] *= factor;
                object.deformed.push_back(p);
            }
            break;
        }
        default:
            for (const Vec3 &p : object.points) {
                Vec3 q = p;
                for (double &c : q) c += rng.range(-0.2, 0.2);
                // Spoils a single coordinate, which leaves the point's other two plausible.
                if (rng.chance(0.02)) q[rng.below(3)] = specialReal(rng);
                object.deformed.push_back(q);
            }
            break;
    }
}

// Makes up to four lights and one or two objects. Their ids count up from separate starting
// values, so within a scene no two items share one.
Scene randomScene(Rng &rng, int level) {
    Scene scene;
    scene.path = "random scene";
    scene.frame = rng.between(-2, 100);
    // Usually the time follows from the frame at 30 frames a second: frame 60 is 2.0 seconds.
    scene.time = rng.chance(0.9) ? scene.frame / 30.0 : anyReal(rng);
    scene.renderOptions = rng.chance(0.8) ? rng.below(8) : static_cast<uint32_t>(rng.next());
    ItemId nextId = 0x20000001;
    for (int i = rng.between(0, 4); i > 0; --i) {
        Light light;
        light.name = randomName(rng);
        light.id = nextId++;
        light.type = rng.chance(0.9) ? rng.between(0, 2) : rng.between(-2, 9);
        // Drawn once per light, so position, direction and colour are either all ordinary or all
        // arbitrary.
        bool wild = rng.chance(0.1);
        light.position = wild ? anyVector(rng)
                              : Vec3{rng.range(-10, 10), rng.range(-10, 10), rng.range(-10, 10)};
        light.direction = wild ? anyVector(rng) : unitVector(rng);
        light.color = wild ? anyVector(rng) : Vec3{rng.unit(), rng.unit(), rng.unit()};
        light.flags = rng.chance(0.7) ? (rng.chance(0.5) ? 0 : 2) : anyInt(rng);
        scene.lights.push_back(light);
    }
    nextId = 0x30000001;
    for (int i = rng.between(1, 2); i > 0; --i) {
        Object object;
        // The number counts down while the ids count up: of two objects, "Object2" comes first and
        // has the lower id.
        object.name = "Object" + std::to_string(i);
        object.id = nextId++;
        randomMesh(rng, level, object);
        scene.objects.push_back(object);
    }
    return scene;
}

namespace {

void set3(double out[3], const Vec3 &v) {
    for (int i = 0; i < 3; ++i) out[i] = v[i];
}

// Refills both lists, each with at least one entry. With `finite` set, results are 0 or 1,
// directions have unit length and distances are -1 or between 0 and 10; without it, extreme values
// are mixed in.
void randomAnswers(Rng &rng, HostAnswers &answers, bool finite) {
    answers.illuminate.clear();
    answers.rayCast.clear();
    for (int i = rng.between(1, 4); i > 0; --i) {
        IlluminateAnswer answer;
        // Repeated entries act as weights: 1 comes up three times in eight and 0 twice. The draw
        // below uses the literal 8, so it must follow the table's length.
        static const int results[] = {1, 1, 1, 0, 0, -1, 2, INT_MAX};
        answer.result = finite ? rng.between(0, 1) : results[rng.below(8)];
        // `finite` is tested first, so no chance is drawn when it is set; the two modes therefore
        // use different numbers of draws.
        answer.direction = !finite && rng.chance(0.15) ? anyVector(rng) : unitVector(rng);
        if (!finite && rng.chance(0.05)) answer.direction = {0, 0, 0};
        answer.color =
            !finite && rng.chance(0.15) ? anyVector(rng) : Vec3{rng.unit(), rng.unit(), rng.unit()};
        answers.illuminate.push_back(answer);
    }
    for (int i = rng.between(1, 3); i > 0; --i) {
        double distance = rng.chance(0.4) ? -1.0 : rng.range(0, 10);
        if (!finite && rng.chance(0.2)) distance = specialReal(rng);
        answers.rayCast.push_back(distance);
    }
}

// Fills a sample whose fields agree with one another: the position often lies on a point of the
// chosen object, the cosine follows from the normal and the eye, and the id and polygon index
// belong to that object. `object` is null for a scene without objects.
void fillOrdinary(Rng &rng, const Scene &scene, ShadeSample &s) {
    const Object *object =
        scene.objects.empty()
            ? nullptr
            : &scene.objects[rng.below(static_cast<uint32_t>(scene.objects.size()))];
    Vec3 position{moderateReal(rng), moderateReal(rng), moderateReal(rng)};
    if (object && !object->points.empty() && rng.chance(0.7))
        position = object->points[rng.below(static_cast<uint32_t>(object->points.size()))];
    set3(s.objectPosition, position);
    // Both positions can be equal because the object transform set below is the identity.
    set3(s.worldPosition, position);
    Vec3 normal = unitVector(rng);
    set3(s.geometricNormal, normal);
    // Each component moves by up to 0.1 and the result isn't rescaled, so its length need not be
    // 1.
    Vec3 bent = normal;
    for (double &c : bent) c += rng.range(-0.1, 0.1);
    set3(s.normal, rng.chance(0.5) ? normal : bent);
    Vec3 eye{rng.range(-10, 10), rng.range(-10, 10), rng.range(-10, 10)};
    set3(s.raySource, eye);
    double v[3], length = 0;
    for (int i = 0; i < 3; ++i) {
        v[i] = eye[i] - position[i];
        length += v[i] * v[i];
    }
    length = sqrt(length);
    // The cosine between the normal and the direction to the eye. The normal already has unit
    // length, so dividing by the distance is enough: normal (0, 0, 1), position at the origin and
    // eye (0, 3, 4) give 4 / 5 = 0.8. It is negative when the eye is behind the surface, and 0
    // when eye and position coincide.
    s.cosine = length > 0 ? (normal[0] * v[0] + normal[1] * v[1] + normal[2] * v[2]) / length : 0;
    // Indices 0, 4 and 8 are the diagonal of the 3 by 3 matrix.
    for (int i = 0; i < 9; ++i) s.objectTransform[i] = (i % 4 == 0) ? 1 : 0;
    s.objectId = object ? object->id : 0;
    int polygons = object ? static_cast<int>(object->polygons.size()) : 0;
    // An object without polygons gets index 0, which then refers to nothing.
    s.polygonIndex = polygons > 0 ? rng.between(0, polygons - 1) : 0;
    set3(s.color, {rng.unit(), rng.unit(), rng.unit()});
    s.luminosity = rng.chance(0.7) ? 0 : rng.unit();
    s.diffuse = rng.unit();
    s.specular = rng.chance(0.5) ? 0 : rng.unit();
    s.mirror = rng.chance(0.7) ? 0 : rng.unit();
    s.transparency = rng.chance(0.6) ? 0 : rng.unit();
}

}  // namespace

void ordinarySample(Rng &rng, const Scene &scene, ShadeSample &sample, HostAnswers &answers) {
    fillOrdinary(rng, scene, sample);
    randomAnswers(rng, answers, true);
}

// Starts from an ordinary sample and spoils parts of it, so that most failures can be tied to a
// few odd fields.
void randomSample(Rng &rng, const Scene &scene, ShadeSample &s, HostAnswers &answers) {
    fillOrdinary(rng, scene, s);
    randomAnswers(rng, answers, false);
    // The fields as one list of doubles, to spoil a few (or all) of them.
    double *fields[] = {&s.objectPosition[0],
                        &s.objectPosition[1],
                        &s.objectPosition[2],
                        &s.worldPosition[0],
                        &s.worldPosition[1],
                        &s.worldPosition[2],
                        &s.geometricNormal[0],
                        &s.geometricNormal[1],
                        &s.geometricNormal[2],
                        &s.raySource[0],
                        &s.raySource[1],
                        &s.raySource[2],
                        &s.cosine,
                        &s.normal[0],
                        &s.normal[1],
                        &s.normal[2],
                        &s.color[0],
                        &s.color[1],
                        &s.color[2],
                        &s.luminosity,
                        &s.diffuse,
                        &s.specular,
                        &s.mirror,
                        &s.transparency,
                        &s.objectTransform[0],
                        &s.objectTransform[4],
                        &s.objectTransform[8]};
    // Taken from the list itself, so fields can be added without touching the draws' bounds.
    const uint32_t count = sizeof fields / sizeof fields[0];
    switch (rng.below(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
            break;  // ordinary
        case 8:
        case 9:  // wild: every field anything
            for (double *field : fields) *field = anyReal(rng);
            // The list holds just the diagonal of the transform; this loop reaches the other six
            // entries as well.
            for (double &t : s.objectTransform) t = anyReal(rng);
            break;
        // Spoils one to three picks; the same field may be picked twice, so fewer may change.
        default:
            for (int i = rng.between(1, 3); i > 0; --i)
                *fields[rng.below(count)] = specialReal(rng);
            break;
    }
    if (rng.chance(0.15)) {  // an index or id nobody announced
        // 65535 and 65536 lie on either side of the 16-bit limit. The draw's literal 6 must match
        // the table's length.
        static const int32_t indices[] = {-1, INT32_MIN, INT32_MAX, 65535, 65536, 1000000};
        s.polygonIndex = indices[rng.below(6)];
    }
    if (rng.chance(0.05))
        s.objectId = rng.chance(0.5) ? 0 : static_cast<ItemId>(rng.below(0x7FFFFFFF));
}

}  // namespace zkhost::validate
