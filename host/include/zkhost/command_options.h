// The values that several commands take (render, serve), read and checked
// in one place: one set of limits, one message for each, and a UsageError
// (exit status 2) for anything outside them.  README "zkhost" lists them.
#ifndef ZKHOST_COMMAND_OPTIONS_H
#define ZKHOST_COMMAND_OPTIONS_H

#include <string>

namespace zkhost {

// An image side: a 16384² linear image is 3 GiB, about what one machine
// renders and encodes at once.
constexpr int kMaxImageSide = 16384;
constexpr int kMaxSamples = 1024;
constexpr int kMaxJobs = 256;
// Frame numbers of a range, and how many frames one range holds: an
// animation keeps every frame's pixels until it is encoded.
constexpr int kMaxFrameNumber = 999999;
constexpr int kMaxFrameCount = 10000;
constexpr int kMaxPort = 65535;

// What a command renders when neither its options nor the scene's "image"
// say otherwise (serve takes more samples for its full pass).
constexpr int kDefaultWidth = 320, kDefaultHeight = 240;
constexpr int kDefaultSamples = 1;

// The limits in words, for every reader of these values: "width and height
// must be 1 to MOST", "must be 1 to kMaxSamples".
std::string sizeRule(int most = kMaxImageSide);
std::string samplesRule();
bool sizeWithin(long long width, long long height, int most = kMaxImageSide);

// Each throws UsageError "OPTION VALUE: what it must be", quoting at most
// a short prefix of the value.
// "320x240": 1 to kMaxImageSide each (or `most`, when smaller).
void parseSize(const std::string &text, int &width, int &height, int most = kMaxImageSide);
// A whole number from `low` to `high`.
int parseWhole(const std::string &option, const std::string &text, int low, int high);
int parseSamples(const std::string &text);  // --samples, 1 to kMaxSamples
int parseJobs(const std::string &text);     // --jobs, 1 to kMaxJobs
int parsePort(const std::string &text);     // --port, 0 (any free port) to kMaxPort
// "A:B" with 0 <= A <= B <= kMaxFrameNumber and at most kMaxFrameCount frames.
void parseFrames(const std::string &text, int &first, int &last);

// The same limits for values that did not come through these parsers (a
// program that calls the renderer): UsageError with the same messages.
void checkSize(int width, int height, int most = kMaxImageSide);
void checkFrames(int first, int last);
void checkRenderLimits(int width, int height, int samples, int jobs);

}  // namespace zkhost

#endif
