// Images of the preview renderer: linear floating-point RGB in memory,
// 8-bit sRGB-like PNG on disk.
#ifndef ZKRENDER_IMAGE_H
#define ZKRENDER_IMAGE_H

#include <cstdint>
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

// 8-bit channels with a 1/2.2 display gamma, clamped to [0, 1] first.
std::vector<uint8_t> toBytes(const Image &image);

// False with error set when the file cannot be written.
bool writePng(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb,
              std::string &error);
// The PNG file's bytes, made in memory.
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t> &rgb);
// Reads an 8-bit RGB PNG; false with error set when it cannot.
bool readPng(const std::string &path, int &width, int &height, std::vector<uint8_t> &rgb,
             std::string &error);

}  // namespace zkrender

#endif
