// Images of the preview renderer: linear floating-point RGB in memory;
// on disk 8-bit PNG with a display gamma, or OpenEXR with the linear values
// as they are (look development wants the high range).
#ifndef ZKRENDER_IMAGE_H
#define ZKRENDER_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zkrender {

struct Image {
    int width = 0, height = 0;
    std::vector<float> rgb;  // linear, width * height * 3, rows from the top
    Image() = default;
    Image(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0.0f) {}
    float *row(int y) { return rgb.data() + static_cast<size_t>(y) * width * 3; }
};

enum class ImageFormat { Png, Exr };

// The format an image file's name asks for by its suffix (.png, .exr, in
// any case); false for any other name.
bool formatFromName(const std::string &path, ImageFormat &format);
// "png" / "exr".
const char *formatName(ImageFormat format);

// 8-bit channels with a 1/2.2 display gamma, clamped to [0, 1] first.
std::vector<uint8_t> toBytes(const Image &image);
// The same for count channels.
void toBytes(const float *linear, size_t count, uint8_t *out);
// One channel's byte by the formula itself: round(255 x v^(1/2.2)) of v
// clamped to [0, 1], 0 for a value that is not finite.  toBytes gives the
// same through a table.
uint8_t displayByte(float linear);

// The file's bytes.  EXR: 32-bit float R, G, B, ZIP-compressed, the linear
// values unclamped; a value that is not finite is stored as 0.
std::string encodePng(int width, int height, const std::vector<uint8_t> &rgb);
std::string encodeExr(const Image &image);
// An EXR of named planes: plane values at base[(y * width + x) * stride];
// whole planes hold 32-bit unsigned values in a float's place (UINT).
struct ExrPlane {
    std::string name;
    const float *base;
    size_t stride;
    bool whole;
};
std::string encodeExr(int width, int height, const std::vector<ExrPlane> &planes);

// False with error set when the file cannot be written.
bool writePng(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb,
              std::string &error);
// Reads an 8-bit RGB PNG; false with error set when it cannot.
bool readPng(const std::string &path, int &width, int &height, std::vector<uint8_t> &rgb,
             std::string &error);
// Reads an EXR's R, G and B as floats; false with error set when it cannot.
bool readExr(const std::string &path, Image &image, std::string &error);

// An 8-bit RGB PNG encoded in memory row after row from the top, so that a
// render can encode the rows it has while later ones are still being drawn.
class PngEncoder {
  public:
    PngEncoder(int width, int height);
    ~PngEncoder();
    PngEncoder(const PngEncoder &) = delete;
    PngEncoder &operator=(const PngEncoder &) = delete;

    // The next row, width * 3 bytes; rows beyond the height are ignored.
    void addRow(const uint8_t *rgb);
    // After the last row: the whole file.  Empty when the encoder failed
    // (out of memory) or rows are missing.
    std::string finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zkrender

#endif
