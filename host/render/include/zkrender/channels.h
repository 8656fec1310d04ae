// What a render can write beside its colour (render --channels): the
// sample the shaders were given and the one they left, the hit's geometry,
// and the Field's stretch and brush; each pixel's values come from the camera ray's
// first hit in the pixel's first camera sample.
#ifndef ZKRENDER_CHANNELS_H
#define ZKRENDER_CHANNELS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zk/host.h"
#include "zkrender/tracer.h"

namespace zkrender {

enum class ChannelSource {
    Color,
    Diffuse,
    Luminosity,
    Specular,
    Mirror,
    Transparency,
    Normal,
    Position,
    Object,
    Polygon,
    Stretch,
    Brush
};

struct Channel {
    const char *name;  // as --channels names it; also its EXR layer or channel
    ChannelSource source;
    bool entered;  // the sample as it entered the shaders, else as it left them
};

// Every channel, in the order an image lists them.
const std::vector<Channel> &channelCatalog();

// Values per pixel (3 for colours, the normal, the position and the brush,
// else 1).
int channelComponents(ChannelSource source);
// Object id and polygon index: 32-bit unsigned, carried bit for bit in a
// float's place and written to EXR as UINT.
bool channelIsWhole(ChannelSource source);
// EXR channel names of a channel's components: "diffuse"; "color.R", ...;
// "normal.X", ...
std::vector<std::string> channelComponentNames(const Channel &channel);

// "diffuse,in.diffuse,normal" or "all"; throws zkhost::UsageError naming an
// unknown channel (with the known ones) or a repeat.
std::vector<Channel> parseChannels(const std::string &list);

// Where no Field or no object is: the stretch 0, the brush (0, 0, 0), the
// object id 0, the polygon index 4294967295.
constexpr uint32_t kNoPolygon = 0xFFFFFFFFu;

// The Field's results at a hit, its points' values weighted as the hit
// weights them (the brush as interpolated, not made unit again).
struct FieldAt {
    double stretch = 0;
    double brush[3] = {0, 0, 0};
};

// The camera ray's first hit of a pixel, as the channels read it.
struct PixelCapture {
    bool hit = false;
    Hit where;
    ShadeSample entered{}, left{};
    FieldAt field;
};

// Writes channel's components for capture into out.
void channelValues(const Channel &channel, const PixelCapture &capture, float *out);

// A channel as an 8-bit RGB picture, from its values at
// values[(pixel * stride) + offset]: colours through the display gamma;
// levels (diffuse, luminosity, specular, mirror, transparency) 0 to 1 on a
// false-colour scale, black, blue, purple, orange to white; the normal and
// the brush as (v + 1) / 2; the position from the lowest to the highest value of each
// axis among the hit pixels; the stretch -1 to 1 from blue through white
// to red; object ids and polygon indices each a colour of their own, black
// where none.
std::vector<uint8_t> channelPicture(const Channel &channel, const float *values, size_t pixels,
                                    size_t stride, size_t offset);

// Values that were not finite in one component of an image.
struct NonFinite {
    long long count = 0;
    int x = -1, y = -1;  // the first pixel, in row order
    void add(int px, int py) {
        if (count++ == 0 || py < y || (py == y && px < x)) {
            x = px;
            y = py;
        }
    }
    void merge(const NonFinite &other) {
        if (other.count == 0) return;
        if (count == 0 || other.y < y || (other.y == y && other.x < x)) {
            x = other.x;
            y = other.y;
        }
        count += other.count;
    }
};

}  // namespace zkrender

#endif
