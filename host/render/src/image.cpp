#include "zkrender/image.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>

#include "zkhost/error.h"
#include "zkhost/io.h"

namespace zkrender {
namespace {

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

void appendBytes(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                static_cast<size_t>(size));
}

}  // namespace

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

std::vector<uint8_t> toBytes(const Image &image) {
    std::vector<uint8_t> out(image.rgb.size());
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        double v = image.rgb[i];
        v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        out[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(v, 1 / 2.2)));
    }
    return out;
}

std::string encodePng(int width, int height, const std::vector<uint8_t> &rgb) {
    std::string bytes;
    if (!stbi_write_png_to_func(appendBytes, &bytes, width, height, 3, rgb.data(), width * 3))
        throw zkhost::Error("cannot encode the PNG image");
    return bytes;
}

std::string encodeExr(const Image &image) {
    std::vector<float> rgb(image.rgb);
    for (float &v : rgb)
        if (!std::isfinite(v)) v = 0.0f;
    try {
        Imf::Header header(image.width, image.height);
        header.compression() = Imf::ZIP_COMPRESSION;
        const char *names[3] = {"R", "G", "B"};
        Imf::FrameBuffer frame;
        const size_t pixel = 3 * sizeof(float);
        for (int c = 0; c < 3; ++c) {
            header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(rgb.data() + c),
                                              pixel, pixel * static_cast<size_t>(image.width)));
        }
        MemoryStream stream;
        {
            Imf::OutputFile file(stream, header);
            file.setFrameBuffer(frame);
            file.writePixels(image.height);
        }
        return stream.data;
    } catch (const std::exception &error) {
        throw zkhost::Error(std::string("cannot encode the EXR image: ") + error.what());
    }
}

void writeImage(const std::string &path, ImageFormat format, const Image &image) {
    const std::string bytes = format == ImageFormat::Exr
                                  ? encodeExr(image)
                                  : encodePng(image.width, image.height, toBytes(image));
    zkhost::writeOutput(path, bytes, "the image");
}

bool writePng(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb,
              std::string &error) {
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
        image = Image(window.max.x - window.min.x + 1, window.max.y - window.min.y + 1);
        Imf::FrameBuffer frame;
        const size_t pixel = 3 * sizeof(float);
        const size_t row = pixel * static_cast<size_t>(image.width);
        char *base = reinterpret_cast<char *>(image.rgb.data()) -
                     static_cast<ptrdiff_t>(window.min.x * pixel + window.min.y * row);
        const char *names[3] = {"R", "G", "B"};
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
