#include "zkrender/image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>

namespace zkrender {

std::vector<uint8_t> toBytes(const Image &image) {
    std::vector<uint8_t> out(image.rgb.size());
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        double v = image.rgb[i];
        v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        out[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(v, 1 / 2.2)));
    }
    return out;
}

bool writePng(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb,
              std::string &error) {
    if (!stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3)) {
        error = path + ": cannot write the image";
        return false;
    }
    return true;
}

std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t> &rgb) {
    std::vector<uint8_t> bytes;
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            auto *out = static_cast<std::vector<uint8_t> *>(context);
            const uint8_t *p = static_cast<const uint8_t *>(data);
            out->insert(out->end(), p, p + size);
        },
        &bytes, width, height, 3, rgb.data(), width * 3);
    return bytes;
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
