// Comparing two renders channel by channel: what `zkhost compare` prints
// and what the golden-image tests hold a render to.
#ifndef ZKRENDER_COMPARE_H
#define ZKRENDER_COMPARE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zkrender {

// An image as named planes of floats, rows from the top.  A PNG gives R, G
// and B in its stored units (byte / 255, after the display gamma); an EXR
// every channel it holds, linear, under its own name.
struct ChannelImage {
    int width = 0, height = 0;
    std::vector<std::string> names;
    std::vector<std::vector<float>> planes;  // one per name, width * height
    // Per name: an EXR UINT channel (ids, indices), its 32-bit values kept
    // bit for bit in the floats' places and compared as whole numbers.
    std::vector<bool> whole;
};

// The largest image read for comparing: at most this many values (pixels
// times channels, 2 GiB of floats) and this many channels.
constexpr size_t kMaxCompareValues = size_t(1) << 29;
constexpr int kMaxCompareChannels = 64;
// The largest image file read (2 GiB: as many floats as the values above).
constexpr uint64_t kImageFileLimit = uint64_t(2048) * 1024 * 1024;

// Reads a .png or .exr file (by its suffix), whole and at most
// kImageFileLimit bytes, then decodes it in memory; false with a one-line
// error naming the file when it cannot, or when the image is beyond the
// limits above.
bool readChannels(const std::string &path, ChannelImage &image, std::string &error);

struct ChannelDifference {
    std::string name;  // as shown: control characters as ?
    double largest = 0;  // largest absolute difference
    double rms = 0;      // root mean square of the differences
    size_t beyond = 0;   // pixels differing by more than the threshold
};

struct Comparison {
    // Empty when the images can be compared; else why not (sizes, channels).
    std::string mismatch;
    size_t pixels = 0;
    size_t beyond = 0;                        // pixels beyond the threshold in any channel
    std::vector<ChannelDifference> channels;  // in the first image's order
    // Per pixel, the largest difference over the channels.
    std::vector<float> difference;
};

// Channels are matched by name.  Two values that are not finite count as
// equal when they are the same (both NaN, or the same infinity); a value
// that is not finite against one that is differs infinitely.
Comparison compareImages(const ChannelImage &a, const ChannelImage &b, double threshold);

// The difference as a picture, 8-bit RGB: grey rising to mid-grey with the
// difference (scaled to the largest), red rising to full red where a pixel
// is beyond the threshold, black where the images agree.
std::vector<unsigned char> differencePicture(const Comparison &comparison, double threshold);

}  // namespace zkrender

#endif
