/*
 * Turns option text into checked integers and holds numbers that did not come from text to the
 * same limits. A parser tests the shape digit by digit, then converts in long long, then compares
 * with the limits, and writes its results only when all of that has passed. A refusal is a
 * UsageError that begins with the option and the value given, so the text for it is built before
 * the checks. checkFrames and sizeWithin serve both the parsed and the ready-made numbers.
 */
#include "zkhost/command_options.h"

#include "zkhost/error.h"

namespace zkhost {
namespace {

// Past this many characters a bad value is shown cut: the message must
// stay one readable line.
constexpr size_t kShown = 40;

std::string shown(const std::string &text) {
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

// Tests the half-open span [from, to). An empty span fails, which is how parseSize refuses "x240"
// and "320x".
bool allDigits(const std::string &text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Digits to a number; past nine digits the exact value does not matter to
// any limit, so it is anything beyond them.
long long number(const std::string &digits) {
    // At most nine digits reach stoll, so it cannot run out of range, and parseWhole can negate
    // the result without overflow.
    if (digits.size() > 9) return 10000000000LL;
    return std::stoll(digits);
}

std::string range(long long low, long long high) {
    return std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

std::string sizeRule(int most) { return "width and height must be " + range(1, most); }
std::string samplesRule() { return "must be " + range(1, kMaxSamples); }

bool sizeWithin(long long width, long long height, int most) {
    return width >= 1 && height >= 1 && width <= most && height <= most;
}

void checkSize(int width, int height, int most) {
    if (!sizeWithin(width, height, most))
        throw UsageError("--size " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                         sizeRule(most));
}

void parseSize(const std::string &text, int &width, int &height, int most) {
    const std::string where = "--size " + shown(text) + ": ";
    const size_t x = text.find('x');
    // The npos test comes first because x + 1 would wrap to 0. In "320x240" x is 3, and the spans
    // are [0, 3) and [4, 7); a second 'x' falls into the height and fails there.
    if (x == std::string::npos || !allDigits(text, 0, x) || !allDigits(text, x + 1, text.size()))
        throw UsageError(where + "expected WxH, e.g. 320x240");
    const long long w = number(text.substr(0, x)), h = number(text.substr(x + 1));
    if (!sizeWithin(w, h, most)) throw UsageError(where + sizeRule(most));
    // Both values are now within int limits, so the casts keep them.
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

// One leading '-' is allowed and the digits start after it; "-" alone leaves an empty span and is
// refused, as are "+5" and " 5".
int parseWhole(const std::string &option, const std::string &text, int low, int high) {
    const std::string where = option + " " + shown(text) + ": ";
    const bool negative = !text.empty() && text[0] == '-';
    if (!allDigits(text, negative ? 1 : 0, text.size()))
        throw UsageError(where + "expected a whole number");
    const long long value = negative ? -number(text.substr(1)) : number(text);
    if (value < low || value > high) throw UsageError(where + "must be " + range(low, high));
    return static_cast<int>(value);
}

int parseSamples(const std::string &text) { return parseWhole("--samples", text, 1, kMaxSamples); }
int parseJobs(const std::string &text) { return parseWhole("--jobs", text, 1, kMaxJobs); }
int parsePort(const std::string &text) { return parseWhole("--port", text, 0, kMaxPort); }

namespace {

// Takes long long so that parseFrames can pass numbers too large for int and have them refused
// before any cast.
void checkFrames(const std::string &where, long long first, long long last) {
    if (first < 0 || last < 0 || first > kMaxFrameNumber || last > kMaxFrameNumber)
        throw UsageError(where + "frames are " + range(0, kMaxFrameNumber));
    if (first > last) throw UsageError(where + "the first frame is after the last");
    // Both ends count: 0:59 is 60 frames.
    if (last - first + 1 > kMaxFrameCount)
        throw UsageError(where + "at most " + std::to_string(kMaxFrameCount) + " frames (" +
                         std::to_string(last - first + 1) + " given)");
}

}  // namespace

void parseFrames(const std::string &text, int &first, int &last) {
    const std::string where = "--frames " + shown(text) + ": ";
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !allDigits(text, 0, colon) ||
        !allDigits(text, colon + 1, text.size()))
        throw UsageError(where + "expected A:B, e.g. 0:59");
    const long long a = number(text.substr(0, colon)), b = number(text.substr(colon + 1));
    checkFrames(where, a, b);
    first = static_cast<int>(a);
    last = static_cast<int>(b);
}

void checkFrames(int first, int last) {
    checkFrames("--frames " + std::to_string(first) + ":" + std::to_string(last) + ": ", first,
                last);
}

// Samples and jobs go back through their text parsers, so the limits and the wording of the
// refusal stay the same on both routes.
void checkRenderLimits(int width, int height, int samples, int jobs) {
    checkSize(width, height);
    parseSamples(std::to_string(samples));
    parseJobs(std::to_string(jobs));
}

}  // namespace zkhost
