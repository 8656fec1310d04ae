/*
 * Reads .png or .exr images into one float plane per channel, measures how far two of them differ,
 * and draws the differences. readChannels takes the whole file into memory, chooses the reader by
 * the file's name and reports failures as false with a message, leaving the image empty.
 * compareImages first requires equal sizes, channel names and channel kinds; otherwise it returns
 * with only mismatch set. differencePicture needs the per-pixel differences that compareImages
 * collects, and should get the same threshold.
 */
#include "zkrender/compare.h"

#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkrender/image.h"

namespace zkrender {

namespace {

// A file's own text (a channel name, the library's message quoting one)
// shown with its control characters as '?': one line, and nothing a
// terminal would act on.
std::string shownAsText(const std::string &text) {
    std::string shown = zkhost::brief(text, 200);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative there and be replaced as control characters.
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

// The test for zero channels has to come before the division. Dividing the limit bounds the total
// number of values: with 3 channels an image may have at most a third of kMaxCompareValues pixels.
bool fits(long long width, long long height, size_t channels) {
    return width >= 1 && height >= 1 && channels >= 1 &&
           channels <= static_cast<size_t>(kMaxCompareChannels) &&
           static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) <=
               kMaxCompareValues / channels;
}

std::string tooLarge(const std::string &path, long long width, long long height, size_t channels) {
    return path + ": " + std::to_string(width) + "x" + std::to_string(height) + " with " +
           std::to_string(channels) + " channels is beyond what compare reads (" +
           std::to_string(kMaxCompareValues) + " values, " + std::to_string(kMaxCompareChannels) +
           " channels)";
}

// OpenEXR reads through a stream; this one reads the file's bytes, read
// whole (and bounded) before, so the library never touches the file.
class MemoryInput : public Imf::IStream {
  public:
    // Only a reference to bytes is kept, so the string must outlive this stream and the InputFile
    // that reads from it.
    MemoryInput(const std::string &bytes, const std::string &name)
        : Imf::IStream(name.c_str()), bytes_(bytes) {}
    bool read(char c[], int n) override {
        // position_ cannot pass the end, because seekg clamps it, so the subtraction does not
        // wrap. Asking for more than is left throws, and readChannels turns that into its error
        // message.
        if (n < 0 || static_cast<uint64_t>(n) > bytes_.size() - position_)
            throw Iex::InputExc("the file ends early");
        std::memcpy(c, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += static_cast<uint64_t>(n);
        // OpenEXR's convention for streams: false says that this read reached the end of the file,
        // not that it failed.
        return position_ < bytes_.size();
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override {
        position_ = position < bytes_.size() ? position : bytes_.size();
    }

  private:
    const std::string &bytes_;
    uint64_t position_ = 0;
};

bool readPngChannels(const std::string &path, const std::string &bytes, ChannelImage &image,
                     std::string &error) {
    const auto *data = reinterpret_cast<const stbi_uc *>(bytes.data());
    // The cast keeps the value because readChannels has already refused anything above INT_MAX
    // bytes.
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, stored = 0;
    // Reads only the header, so that the size can be checked before the decoder allocates any
    // pixels.
    if (!stbi_info_from_memory(data, length, &width, &height, &stored)) {
        error = path + ": cannot read the image: " + stbi_failure_reason();
        return false;
    }
    if (!fits(width, height, 3)) {
        error = tooLarge(path, width, height, 3);
        return false;
    }
    // The final 3 asks for RGB whatever the file stores: grey is repeated and alpha is dropped.
    // The three names and planes below depend on it.
    unsigned char *pixels = stbi_load_from_memory(data, length, &width, &height, &stored, 3);
    if (!pixels) {
        error = path + ": cannot read the image: " + stbi_failure_reason();
        return false;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    image.width = width;
    image.height = height;
    image.names = {"R", "G", "B"};
    image.whole.assign(3, false);
    image.planes.assign(3, std::vector<float>(count));
    // Splits the interleaved bytes into planes and scales them to 0..1: 255 becomes 1 and 51
    // becomes 0.2.
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < 3; ++c) image.planes[c][i] = pixels[3 * i + c] / 255.0f;
    stbi_image_free(pixels);
    return true;
}

bool readExrChannels(const std::string &path, const std::string &bytes, ChannelImage &image,
                     std::string &error) {
    MemoryInput input(bytes, path);
    Imf::InputFile file(input);
    // The data window includes both its corners and need not start at 0, hence the + 1 below. The
    // sums are done in long long because corners far apart would overflow an int.
    const Imath::Box2i window = file.header().dataWindow();
    const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
    const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
    std::vector<std::string> names;
    std::vector<bool> whole;
    for (auto c = file.header().channels().begin(); c != file.header().channels().end(); ++c) {
        names.push_back(c.name());
        whole.push_back(c.channel().type == Imf::UINT);
    }
    if (!fits(width, height, names.size())) {
        error = tooLarge(path, width, height, names.size());
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.names = names;
    image.whole = whole;
    image.planes.assign(names.size(), std::vector<float>(static_cast<size_t>(width * height)));
    Imf::FrameBuffer frame;
    const size_t row = sizeof(float) * static_cast<size_t>(width);
    for (size_t c = 0; c < names.size(); ++c) {
        // OpenEXR finds a pixel at base + x * 4 + y * row in the window's own coordinates, so base
        // is moved back by the window's corner. For a corner at (10, 2) and a width of 100 that is
        // 40 + 800 bytes, and pixel (10, 2) lands on element 0. With a negative corner the
        // unsigned sum wraps, and the cast makes it a signed offset again.
        char *base = reinterpret_cast<char *>(image.planes[c].data()) -
                     static_cast<ptrdiff_t>(window.min.x * sizeof(float) + window.min.y * row);
        // UINT channels are stored bit for bit in the float slots, which have the same size;
        // wholeDifference reads them back. The others arrive as floats, half values being
        // converted by the library.
        frame.insert(names[c],
                     Imf::Slice(whole[c] ? Imf::UINT : Imf::FLOAT, base, sizeof(float), row));
    }
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return true;
}

// Takes the smaller from the larger, since an unsigned difference would wrap: 3 and 5 differ by 2
// in either order.
double wholeDifference(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x > y ? static_cast<double>(x - y) : static_cast<double>(y - x);
}

// Two NaNs count as equal, so an image does not differ from itself. A NaN or an infinity against
// anything else is infinitely far off and so beyond any finite threshold.
double differenceOf(float a, float b) {
    if (std::isfinite(a) && std::isfinite(b)) return std::fabs(static_cast<double>(a) - b);
    if (std::isnan(a) && std::isnan(b)) return 0;
    return a == b ? 0 : HUGE_VAL;  // the same infinity, or not comparable at all
}

}  // namespace

bool readChannels(const std::string &path, ChannelImage &image, std::string &error) {
    image = ChannelImage();
    ImageFormat format;
    if (!formatFromName(path, format)) {
        error = path + ": not a .png or .exr file";
        return false;
    }
    try {
        // Read whole under a bound first: the libraries would follow a
        // crafted file's chunks as far as it goes.
        const std::string bytes = zkhost::readInput(path, "the image", kImageFileLimit);
        // The PNG reader takes its length as an int.
        if (bytes.size() > static_cast<size_t>(INT_MAX)) {
            error = path + ": larger than the image reader takes";
            return false;
        }
        return format == ImageFormat::Png ? readPngChannels(path, bytes, image, error)
                                          : readExrChannels(path, bytes, image, error);
    } catch (const zkhost::Error &e) {
        // Compare's word for every failure to get at the file.
        image = ChannelImage();
        error = e.what();
        // Only these opening words are replaced; the reason after them is kept, and a message that
        // starts otherwise passes unchanged.
        const std::string open = path + ": cannot open the image";
        if (error.compare(0, open.size(), open) == 0)
            error = path + ": cannot read the image" + error.substr(open.size());
    } catch (const std::bad_alloc &) {
        image = ChannelImage();
        error = path + ": out of memory for the image's channels";
    } catch (const std::exception &e) {
        // OpenEXR's exceptions end here, with those MemoryInput throws. This handler has to stay
        // after the one for bad_alloc, which it would catch as well.
        image = ChannelImage();
        error = path + ": cannot read the image: " + shownAsText(e.what());
    }
    return false;
}

Comparison compareImages(const ChannelImage &a, const ChannelImage &b, double threshold) {
    Comparison result;
    if (a.width != b.width || a.height != b.height) {
        result.mismatch = "the sizes differ: " + std::to_string(a.width) + "x" +
                          std::to_string(a.height) + " and " + std::to_string(b.width) + "x" +
                          std::to_string(b.height);
        return result;
    }
    // inB[c] is the place in b of a's channel c: channels are paired by name, so the two images
    // may list them in different orders.
    std::vector<size_t> inB;
    for (const std::string &name : a.names) {
        auto at = std::find(b.names.begin(), b.names.end(), name);
        if (at == b.names.end()) {
            result.mismatch = "channel \"" + shownAsText(name) + "\" is only in the first image";
            return result;
        }
        inB.push_back(static_cast<size_t>(at - b.names.begin()));
    }
    // All of a's names are known to be in b by now; this pass finds what only b has.
    for (const std::string &name : b.names)
        if (std::find(a.names.begin(), a.names.end(), name) == a.names.end()) {
            result.mismatch = "channel \"" + shownAsText(name) + "\" is only in the second image";
            return result;
        }
    // A channel beyond the end of `whole` counts as an ordinary float channel.
    auto isWhole = [](const ChannelImage &image, size_t c) {
        return c < image.whole.size() && image.whole[c];
    };
    for (size_t c = 0; c < a.names.size(); ++c)
        if (isWhole(a, c) != isWhole(b, inB[c])) {
            result.mismatch =
                "channel \"" + shownAsText(a.names[c]) + "\" holds whole numbers in one image only";
            return result;
        }
    result.pixels = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
    result.difference.assign(result.pixels, 0.0f);
    std::vector<bool> beyond(result.pixels, false);
    for (size_t c = 0; c < a.names.size(); ++c) {
        ChannelDifference d;
        d.name = shownAsText(a.names[c]);
        const std::vector<float> &pa = a.planes[c], &pb = b.planes[inB[c]];
        double squares = 0;
        for (size_t i = 0; i < result.pixels; ++i) {
            const double diff =
                isWhole(a, c) ? wholeDifference(pa[i], pb[i]) : differenceOf(pa[i], pb[i]);
            d.largest = std::max(d.largest, diff);
            // A single infinite difference makes the channel's rms infinite too.
            squares += diff * diff;
            if (diff > threshold) {
                ++d.beyond;
                // Marked per pixel, while d.beyond counts per channel: a pixel off in three
                // channels adds one to each channel's count but only one to result.beyond.
                beyond[i] = true;
            }
            result.difference[i] = std::max(result.difference[i], static_cast<float>(diff));
        }
        d.rms = result.pixels ? std::sqrt(squares / static_cast<double>(result.pixels)) : 0;
        result.channels.push_back(d);
    }
    result.beyond = static_cast<size_t>(std::count(beyond.begin(), beyond.end(), true));
    return result;
}

std::vector<unsigned char> differencePicture(const Comparison &comparison, double threshold) {
    // The scale comes from finite differences only; an infinite one would press all the others
    // down to 0.
    float largest = 0;
    for (float d : comparison.difference)
        if (std::isfinite(d)) largest = std::max(largest, d);
    std::vector<unsigned char> rgb(3 * comparison.difference.size(), 0);
    for (size_t i = 0; i < comparison.difference.size(); ++i) {
        const float d = comparison.difference[i];
        const double s = !std::isfinite(d) ? 1.0 : (largest > 0 ? d / largest : 0.0);
        // With a largest difference of 0.5 and a threshold of 0.1, a pixel at 0.25 has s = 0.5 and
        // level 64 and is drawn in red 192; one at 0.05 gets grey 13. The added 128 keeps even the
        // smallest difference beyond the threshold clearly red.
        const auto level = static_cast<unsigned char>(std::lround(127 * s));
        if (d > threshold) {
            rgb[3 * i] = static_cast<unsigned char>(128 + level);
        } else {
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = level;
        }
    }
    return rgb;
}

}  // namespace zkrender
