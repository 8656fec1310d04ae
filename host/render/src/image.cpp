#include "zkrender/image.h"

#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zkrender {

void toBytes(const float *linear, size_t count, uint8_t *out) {
    for (size_t i = 0; i < count; ++i) {
        double v = linear[i];
        v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        out[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(v, 1 / 2.2)));
    }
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
    z_stream zip{};
    std::vector<uint8_t> previous, filtered, data, out;

    ~Impl() { deflateEnd(&zip); }

    void chunk(const char *type, const uint8_t *bytes, size_t size) {
        uint8_t head[8] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size) crc = crc32(crc, bytes, static_cast<uInt>(size));
        uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        data.insert(data.end(), head, head + 8);
        data.insert(data.end(), bytes, bytes + size);
        data.insert(data.end(), tail, tail + 4);
    }

    // Runs deflate over zip's input, each full buffer one chunk; Z_FINISH
    // ends the compressed data.
    void compress(int flush) {
        for (;;) {
            zip.next_out = out.data();
            zip.avail_out = static_cast<uInt>(out.size());
            int status = deflate(&zip, flush);
            if (status == Z_STREAM_ERROR) {
                failed = true;
                return;
            }
            size_t have = out.size() - zip.avail_out;
            if (have) chunk("IDAT", out.data(), have);
            if (flush == Z_FINISH ? status == Z_STREAM_END : zip.avail_out != 0) return;
        }
    }
};

PngEncoder::PngEncoder(int width, int height) : impl_(new Impl) {
    Impl &m = *impl_;
    m.width = width;
    m.height = height;
    if (width < 1 || height < 1 || deflateInit(&m.zip, 2) != Z_OK) {
        m.failed = true;
        return;
    }
    size_t stride = static_cast<size_t>(width) * 3;
    m.previous.assign(stride, 0);
    m.filtered.resize(stride + 1);
    m.out.resize(1 << 16);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    m.data.assign(signature, signature + 8);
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

PngEncoder::~PngEncoder() = default;

void PngEncoder::addRow(const uint8_t *rgb) {
    Impl &m = *impl_;
    if (m.failed || m.rows >= m.height) return;
    size_t stride = static_cast<size_t>(m.width) * 3;
    uint8_t *f = m.filtered.data();
    const uint8_t *up = m.previous.data();
    f[0] = 4;  // Paeth
    for (size_t i = 0; i < stride; ++i) {
        int a = i >= 3 ? rgb[i - 3] : 0, b = up[i], c = i >= 3 ? up[i - 3] : 0;
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        f[i + 1] = static_cast<uint8_t>(rgb[i] - predictor);
    }
    std::memcpy(m.previous.data(), rgb, stride);
    m.zip.next_in = f;
    m.zip.avail_in = static_cast<uInt>(stride + 1);
    m.compress(Z_NO_FLUSH);
    ++m.rows;
}

std::vector<uint8_t> PngEncoder::finish() {
    Impl &m = *impl_;
    if (m.failed || m.rows != m.height) return {};
    m.zip.next_in = nullptr;
    m.zip.avail_in = 0;
    m.compress(Z_FINISH);
    if (m.failed) return {};
    m.chunk("IEND", nullptr, 0);
    m.failed = true;  // finished: nothing more goes in
    return std::move(m.data);
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) error = path + ": cannot write the image";
    return ok;
}

bool writePng(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb,
              std::string &error) {
    PngEncoder png(width, height);
    if (rgb.size() >= static_cast<size_t>(width) * height * 3)
        for (int y = 0; y < height; ++y)
            png.addRow(rgb.data() + static_cast<size_t>(y) * width * 3);
    std::vector<uint8_t> file = png.finish();
    if (file.empty()) {
        error = path + ": cannot write the image";
        return false;
    }
    return writeFile(path, file, error);
}

bool readPng(const std::string &path, int &width, int &height, std::vector<uint8_t> &rgb,
             std::string &error) {
    int channels = 0;
    unsigned char *data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!data) {
        error = path + ": cannot read the image";
        return false;
    }
    rgb.assign(data, data + static_cast<size_t>(width) * height * 3);
    stbi_image_free(data);
    return true;
}

}  // namespace zkrender
