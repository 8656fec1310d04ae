/*
 * Turns linear float pixels into display bytes and carries pictures to and from PNG and OpenEXR.
 * The bytes come from a lookup table that gives the same answers as displayByte. A PNG is built by
 * PngEncoder, which takes its rows from the top down and then finish; a failure on the way is only
 * remembered, and shows as an empty string at the end. An EXR is gathered in memory from strided
 * planes. Both encoders return the whole file as a string, so output starts only after encoding
 * has succeeded.
 */
#include "zkrender/image.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "zkhost/error.h"
#include "zkhost/io.h"

namespace zkrender {
namespace {

// Only the path is lowered, so the suffix must be given in lower case: "a.PNG" matches ".png". A
// path that is nothing but the suffix is refused, as it has no name before the dot.
bool endsWith(const std::string &path, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (path.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// OpenEXR writes through a stream; this one keeps the file in memory so that
// it goes out through the same checked write as a PNG (and to standard
// output).
class MemoryStream : public Imf::OStream {
  public:
    MemoryStream() : Imf::OStream("memory") {}
    void write(const char c[], int n) override {
        // The string grows only when a write passes its end. After a seekp back, a write replaces
        // bytes in place and keeps what follows, which OpenEXR relies on to fill in its table of
        // line offsets once they are known.
        const size_t end = position_ + static_cast<size_t>(n);
        if (end > data.size()) data.resize(end);
        std::memcpy(&data[position_], c, static_cast<size_t>(n));
        position_ = end;
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t position) override { position_ = static_cast<size_t>(position); }
    std::string data;

  private:
    size_t position_ = 0;
};

}  // namespace

// Leaves format as it was when neither suffix matches, so the result must be checked before format
// is used.
bool formatFromName(const std::string &path, ImageFormat &format) {
    if (endsWith(path, ".png")) {
        format = ImageFormat::Png;
        return true;
    }
    if (endsWith(path, ".exr")) {
        format = ImageFormat::Exr;
        return true;
    }
    return false;
}

const char *formatName(ImageFormat format) { return format == ImageFormat::Exr ? "exr" : "png"; }

uint8_t displayByte(float linear) {
    double v = linear;
    // Infinity goes to 0 with NaN, not to white. For a finite value, 0.5 gives 255 * 0.5^(1/2.2) =
    // 186.08, so 186.
    v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    return static_cast<uint8_t>(std::lround(255.0 * std::pow(v, 1 / 2.2)));
}

namespace {

// displayByte without a power per value: for each byte k the least float
// that maps to k or more, found once by bisection over the floats of
// [0, 1] in order of their bits (displayByte never falls as its argument
// grows, which the tests check for every such float).  A value's bucket
// (its top 17 bits) gives the byte at the bucket's start; the value then
// steps past the few thresholds inside the bucket.
class DisplayTable {
  public:
    DisplayTable() {
        const uint32_t one = bitsOf(1.0f);
        threshold_[0] = 0;
        for (int k = 1; k < 256; ++k) {
            // Thresholds never fall as k rises, so the search for k can start at the one before.
            // The bits of non-negative floats sort as the floats do, which lets the bisection run
            // on integers.
            uint32_t low = bitsOf(threshold_[k - 1]), high = one;  // displayByte(1) is 255
            // Throughout, high maps to k or more and whatever lies below low maps to less than k,
            // so they meet at the least float for k.
            while (low < high) {
                const uint32_t mid = low + (high - low) / 2;
                if (displayByte(floatOf(mid)) >= k)
                    high = mid;
                else
                    low = mid + 1;
            }
            threshold_[k] = floatOf(low);
        }
        // A sentinel: no finite value reaches it, so the stepping loop in operator() stops at 255
        // without a bounds test.
        threshold_[256] = std::numeric_limits<float>::infinity();
        int k = 0;
        // Bucket starts rise with b, so k carries over from one bucket to the next and the
        // thresholds are walked once.
        for (uint32_t b = 0; b < kBuckets; ++b) {
            const float start = floatOf(b << kShift);
            while (k < 255 && threshold_[k + 1] <= start) ++k;
            bucket_[b] = static_cast<uint8_t>(k);
        }
    }

    uint8_t operator()(float v) const {
        // Written as a negated comparison because NaN fails v > 0 and so lands here. With the next
        // line it leaves only values strictly between 0 and 1, which keeps the bucket index in
        // range.
        if (!(v > 0)) return 0;                        // zero, negative, NaN
        if (!(v < 1)) return std::isinf(v) ? 0 : 255;  // not finite: 0, as the formula
        int k = bucket_[bitsOf(v) >> kShift];
        while (v >= threshold_[k + 1]) ++k;
        return static_cast<uint8_t>(k);
    }

  private:
    static constexpr int kShift = 15;
    // 0x3F800000 is the bit pattern of 1.0f; shifted right by 15 it is 32512, and one more makes
    // room for the bucket that starts at 1.
    static constexpr uint32_t kBuckets = (0x3F800000u >> kShift) + 1;

    // Copying the bytes is the defined way to see a float's bits; reading through a cast pointer
    // would break the aliasing rules.
    static uint32_t bitsOf(float f) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    }
    static float floatOf(uint32_t b) {
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }

    float threshold_[257];
    uint8_t bucket_[kBuckets];
};

}  // namespace

void toBytes(const float *linear, size_t count, uint8_t *out) {
    // Built on the first call; C++ makes that initialisation happen once even with several
    // threads, and afterwards the table is only read.
    static const DisplayTable table;
    for (size_t i = 0; i < count; ++i) out[i] = table(linear[i]);
}

std::vector<uint8_t> toBytes(const Image &image) {
    std::vector<uint8_t> out(image.rgb.size());
    toBytes(image.rgb.data(), image.rgb.size(), out.data());
    return out;
}

// The rows go through the Paeth filter (the best of the standard ones on
// shaded images) into zlib at a fast level that still compresses them well.
struct PngEncoder::Impl {
    int width = 0, height = 0, rows = 0;
    bool failed = false;
    // Zeroed because deflateInit reads the allocator fields, where null selects zlib's own. It
    // also lets the destructor call deflateEnd when the stream was never set up: zlib then just
    // returns an error code.
    z_stream zip{};
    std::vector<uint8_t> previous, filtered, out;
    std::string data;  // the file so far

    ~Impl() { deflateEnd(&zip); }

    // Appends one PNG chunk: length, type, bytes, CRC. Numbers are big-endian, so the 13 bytes of
    // IHDR give the length 00 00 00 0D. The CRC covers the type and the bytes but not the length.
    void chunk(const char *type, const uint8_t *bytes, size_t size) {
        uint8_t head[8] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        // The test matters for IEND: zlib's crc32 returns its starting value for a null buffer,
        // which would discard the CRC of the type.
        if (size) crc = crc32(crc, bytes, static_cast<uInt>(size));
        uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        data.append(reinterpret_cast<const char *>(head), 8);
        if (size) data.append(reinterpret_cast<const char *>(bytes), size);
        data.append(reinterpret_cast<const char *>(tail), 4);
    }

    // Runs deflate over zip's input, each full buffer one chunk; Z_FINISH
    // ends the compressed data.
    void compress(int flush) {
        for (;;) {
            zip.next_out = out.data();
            zip.avail_out = static_cast<uInt>(out.size());
            int status = deflate(&zip, flush);
            // Z_BUF_ERROR is let through: it only says that no progress was possible, as when the
            // call before had filled the buffer exactly and nothing was left over.
            if (status == Z_STREAM_ERROR) {
                failed = true;
                return;
            }
            size_t have = out.size() - zip.avail_out;
            if (have) chunk("IDAT", out.data(), have);
            // While rows are coming, spare room in the buffer shows that deflate has taken all its
            // input; a full buffer may have more behind it. When finishing, only Z_STREAM_END will
            // do.
            if (flush == Z_FINISH ? status == Z_STREAM_END : zip.avail_out != 0) return;
        }
    }
};

PngEncoder::PngEncoder(int width, int height) : impl_(new Impl) {
    Impl &m = *impl_;
    m.width = width;
    m.height = height;
    // A constructor failure is kept in failed, not thrown: addRow then does nothing and finish
    // returns an empty string.
    if (width < 1 || height < 1 || deflateInit(&m.zip, 2) != Z_OK) {
        m.failed = true;
        return;
    }
    size_t stride = static_cast<size_t>(width) * 3;
    // PNG filters take the row above the first one as zeros. The filtered row has one byte more
    // than the pixels, for the filter's number.
    m.previous.assign(stride, 0);
    m.filtered.resize(stride + 1);
    m.out.resize(1 << 16);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    m.data.assign(reinterpret_cast<const char *>(signature), 8);
    uint8_t header[13] = {static_cast<uint8_t>(width >> 24),
                          static_cast<uint8_t>(width >> 16),
                          static_cast<uint8_t>(width >> 8),
                          static_cast<uint8_t>(width),
                          static_cast<uint8_t>(height >> 24),
                          static_cast<uint8_t>(height >> 16),
                          static_cast<uint8_t>(height >> 8),
                          static_cast<uint8_t>(height),
                          8,   // bits per channel
                          2,   // RGB
                          0,   // deflate
                          0,   // adaptive filtering
                          0};  // not interlaced
    m.chunk("IHDR", header, sizeof header);
}

// Defaulted here because Impl is a complete type only in this file.
PngEncoder::~PngEncoder() = default;

// Expects width * 3 bytes, rows from the top down. Rows beyond the height are ignored.
void PngEncoder::addRow(const uint8_t *rgb) {
    Impl &m = *impl_;
    if (m.failed || m.rows >= m.height) return;
    size_t stride = static_cast<size_t>(m.width) * 3;
    uint8_t *f = m.filtered.data();
    const uint8_t *up = m.previous.data();
    f[0] = 4;  // Paeth
    for (size_t i = 0; i < stride; ++i) {
        // The neighbours are the same channel's bytes to the left (a), above (b) and above left
        // (c), three bytes apart; left of the first pixel they count as 0.
        int a = i >= 3 ? rgb[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
        // These are the distances of a + b - c from a, b and c. With a = 100, b = 110, c = 105
        // they are 5, 5 and 0, so c predicts and a byte of 108 is stored as 3.
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        // The order in ties (a, then b, then c) is the standard's; a decoder repeats the same
        // choice, so changing it would corrupt the picture.
        int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        // The difference wraps modulo 256, and decoding wraps back: 10 - 250 is stored as 16, and
        // 250 + 16 gives 10 again.
        f[i + 1] = static_cast<uint8_t>(rgb[i] - predictor);
    }
    // The row is kept unfiltered, as the predictor works on the real bytes. The filtered buffer
    // can be reused for each row because compress returns only once its input is consumed.
    std::memcpy(m.previous.data(), rgb, stride);
    m.zip.next_in = f;
    m.zip.avail_in = static_cast<uInt>(stride + 1);
    m.compress(Z_NO_FLUSH);
    ++m.rows;
}

std::string PngEncoder::finish() {
    Impl &m = *impl_;
    // A picture with rows missing gives an empty string rather than a short file.
    if (m.failed || m.rows != m.height) return {};
    m.zip.next_in = nullptr;
    m.zip.avail_in = 0;
    m.compress(Z_FINISH);
    if (m.failed) return {};
    m.chunk("IEND", nullptr, 0);
    m.failed = true;  // finished: nothing more goes in
    return std::move(m.data);
}

std::string encodePng(int width, int height, const std::vector<uint8_t> &rgb) {
    PngEncoder png(width, height);
    // A buffer too small for the size adds no row at all, so finish comes back empty and the error
    // below is thrown.
    if (rgb.size() >= static_cast<size_t>(width) * height * 3)
        for (int y = 0; y < height; ++y)
            png.addRow(rgb.data() + static_cast<size_t>(y) * width * 3);
    std::string bytes = png.finish();
    if (bytes.empty()) throw zkhost::Error("cannot encode the PNG image");
    return bytes;
}

std::string encodeExr(const Image &image) {
    // Works on a copy, so the caller's image keeps its non-finite values while the file gets 0 for
    // them.
    std::vector<float> rgb(image.rgb);
    for (float &v : rgb)
        if (!std::isfinite(v)) v = 0.0f;
    const char *names[3] = {"R", "G", "B"};
    std::vector<ExrPlane> planes;
    // The three planes share one interleaved buffer: each starts at its own channel and steps
    // three floats.
    for (int c = 0; c < 3; ++c) planes.push_back({names[c], rgb.data() + c, 3, false});
    return encodeExr(image.width, image.height, planes);
}

std::string encodeExr(int width, int height, const std::vector<ExrPlane> &planes) {
    try {
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;
        Imf::FrameBuffer frame;
        for (const ExrPlane &plane : planes) {
            const Imf::PixelType type = plane.whole ? Imf::UINT : Imf::FLOAT;
            // The plane's stride counts floats, and rows follow one another without padding: with
            // a stride of 3 and a width of 100, pixels are 12 bytes apart and rows 1200. A whole
            // plane's slots are read as 32-bit unsigned integers, bit for bit.
            const size_t pixel = plane.stride * sizeof(float);
            header.channels().insert(plane.name, Imf::Channel(type));
            // The slice is only read from: OpenEXR's type takes a mutable base.
            char *base = const_cast<char *>(reinterpret_cast<const char *>(plane.base));
            frame.insert(plane.name,
                         Imf::Slice(type, base, pixel, pixel * static_cast<size_t>(width)));
        }
        MemoryStream stream;
        {
            // The file object completes its line offsets when destroyed, so its scope must close
            // before the stream's data is taken.
            Imf::OutputFile file(stream, header);
            file.setFrameBuffer(frame);
            file.writePixels(height);
        }
        return stream.data;
    } catch (const std::exception &error) {
        throw zkhost::Error(std::string("cannot encode the EXR image: ") + error.what());
    }
}

bool writePng(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb,
              std::string &error) {
    // Only zkhost::Error becomes a message and false; other exceptions pass through to the caller.
    try {
        zkhost::writeOutput(path, encodePng(width, height, rgb), "the image");
        return true;
    } catch (const zkhost::Error &e) {
        error = e.what();
        return false;
    }
}

bool readPng(const std::string &path, int &width, int &height, std::vector<uint8_t> &rgb,
             std::string &error) {
    int channels = 0;
    // The 3 asks stb_image for RGB whatever the file holds: grey is spread over three channels and
    // alpha dropped. channels receives the file's own count.
    unsigned char *data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!data) {
        error = path + ": cannot read the image";
        return false;
    }
    rgb.assign(data, data + static_cast<size_t>(width) * height * 3);
    stbi_image_free(data);
    return true;
}

bool readExr(const std::string &path, Image &image, std::string &error) {
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        // The data window includes both its corners, hence the + 1. The image is replaced here,
        // before pixels are read, so after a failure it may hold a blank or partial picture.
        image = Image(window.max.x - window.min.x + 1, window.max.y - window.min.y + 1);
        Imf::FrameBuffer frame;
        const size_t pixel = 3 * sizeof(float);
        const size_t row = pixel * static_cast<size_t>(image.width);
        // OpenEXR addresses a pixel as base + x * pixel + y * row with the window's own
        // coordinates, so the base is moved back by its corner. For a corner at (10, 2) and width
        // 4 that is 10 * 12 + 2 * 48 = 216 bytes, which puts pixel (10, 2) on the first float.
        char *base = reinterpret_cast<char *>(image.rgb.data()) -
                     static_cast<ptrdiff_t>(window.min.x * pixel + window.min.y * row);
        const char *names[3] = {"R", "G", "B"};
        // OpenEXR converts half channels to float here and fills a channel the file lacks with 0,
        // the slice's default.
        for (int c = 0; c < 3; ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), pixel, row));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        return true;
    } catch (const std::exception &e) {
        error = path + ": cannot read the image: " + e.what();
        return false;
    }
}

}  // namespace zkrender
