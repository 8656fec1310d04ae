/*
 * Turns what was captured at a pixel into named float channels and, for viewing, into RGB
 * pictures. parseChannels picks entries from the one table in channelCatalog; channelComponents
 * fixes how many floats each takes, and channelValues and channelPicture both rely on that layout.
 * Whole-number channels travel as raw uint32 bits in a float slot, so they have to be copied as
 * bits and not converted or averaged. A pixel without a hit holds zeros, except that the polygon
 * channel holds kNoPolygon.
 */
#include "zkrender/channels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zkhost/error.h"
#include "zkrender/image.h"

namespace zkrender {

const std::vector<Channel> &channelCatalog() {
    using S = ChannelSource;
    static const std::vector<Channel> catalog = {
        {"color", S::Color, false},
        {"diffuse", S::Diffuse, false},
        {"luminosity", S::Luminosity, false},
        {"specular", S::Specular, false},
        {"mirror", S::Mirror, false},
        {"transparency", S::Transparency, false},
        {"in.color", S::Color, true},
        {"in.diffuse", S::Diffuse, true},
        {"in.luminosity", S::Luminosity, true},
        {"in.specular", S::Specular, true},
        {"in.mirror", S::Mirror, true},
        {"in.transparency", S::Transparency, true},
        {"normal", S::Normal, false},
        {"position", S::Position, false},
        {"object", S::Object, false},
        {"polygon", S::Polygon, false},
        {"stretch", S::Stretch, false},
        {"brush", S::Brush, false},
    };
    return catalog;
}

// A source whose value is written by put() has to be listed here, because put() fills three floats
// and would otherwise run into the next channel's slot.
int channelComponents(ChannelSource source) {
    return source == ChannelSource::Color || source == ChannelSource::Normal ||
                   source == ChannelSource::Position || source == ChannelSource::Brush
               ? 3
               : 1;
}

bool channelIsWhole(ChannelSource source) {
    return source == ChannelSource::Object || source == ChannelSource::Polygon;
}

std::vector<std::string> channelComponentNames(const Channel &channel) {
    const std::string name = channel.name;
    if (channelComponents(channel.source) == 1) return {name};
    if (channel.source == ChannelSource::Color) return {name + ".R", name + ".G", name + ".B"};
    // Brush is named like the vectors: "brush" gives brush.X, brush.Y and brush.Z, where "color"
    // gives color.R, color.G and color.B.
    return {name + ".X", name + ".Y", name + ".Z"};
}

std::vector<Channel> parseChannels(const std::string &list) {
    const std::vector<Channel> &catalog = channelCatalog();
    if (list == "all") return catalog;
    std::vector<Channel> chosen;
    size_t start = 0;
    // The test is <= so that an empty last piece is still looked at: for "color," the second pass
    // starts at 6, the list's size, finds the name "" and refuses it. An empty list is refused the
    // same way.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string name = list.substr(start, comma - start);
        const Channel *found = nullptr;
        for (const Channel &c : catalog)
            if (name == c.name) found = &c;
        if (!found) {
            std::string known;
            for (const Channel &c : catalog)
                known += std::string(known.empty() ? "" : ", ") + c.name;
            const std::string shown = name.size() > 40 ? name.substr(0, 40) + "..." : name;
            throw zkhost::UsageError("unknown channel \"" + shown + "\" (known: " + known +
                                     ", or all)");
        }
        // "all" is accepted only as the whole list; inside a list it is an unknown name, and a
        // repeated channel is refused here.
        for (const Channel &c : chosen)
            if (c.name == found->name) throw zkhost::UsageError("\"" + name + "\" is given twice");
        chosen.push_back(*found);
        start = comma + 1;
    }
    return chosen;
}

namespace {

void put(float *out, const double v[3]) {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(v[i]);
}

void putWhole(float *out, uint32_t value) { std::memcpy(out, &value, sizeof value); }

}  // namespace

void channelValues(const Channel &channel, const PixelCapture &capture, float *out) {
    const int n = channelComponents(channel.source);
    if (!capture.hit) {
        for (int i = 0; i < n; ++i) out[i] = 0;
        // Index 0 is a real polygon, so zero cannot stand for a miss in this channel.
        if (channel.source == ChannelSource::Polygon) putWhole(out, kNoPolygon);
        return;
    }
    // Stretch and brush do not depend on this choice; they read capture.field.
    const ShadeSample &s = channel.entered ? capture.entered : capture.left;
    switch (channel.source) {
        case ChannelSource::Color:
            put(out, s.color);
            break;
        case ChannelSource::Diffuse:
            out[0] = static_cast<float>(s.diffuse);
            break;
        case ChannelSource::Luminosity:
            out[0] = static_cast<float>(s.luminosity);
            break;
        case ChannelSource::Specular:
            out[0] = static_cast<float>(s.specular);
            break;
        case ChannelSource::Mirror:
            out[0] = static_cast<float>(s.mirror);
            break;
        case ChannelSource::Transparency:
            out[0] = static_cast<float>(s.transparency);
            break;
        case ChannelSource::Normal:
            put(out, s.normal);
            break;
        case ChannelSource::Position:
            put(out, s.worldPosition);
            break;
        case ChannelSource::Object:
            // Only the low 32 bits of the id fit the slot.
            putWhole(out, static_cast<uint32_t>(s.objectId));
            break;
        case ChannelSource::Polygon:
            putWhole(out, static_cast<uint32_t>(s.polygonIndex));
            break;
        case ChannelSource::Stretch:
            out[0] = static_cast<float>(capture.field.stretch);
            break;
        case ChannelSource::Brush:
            put(out, capture.field.brush);
            break;
    }
}

namespace {

struct Stop {
    double at, r, g, b;
};

// Colour at v on a piecewise linear scale; needs at least two stops, in rising order. With
// kLevels, 0.6 lies between the stops at 0.5 and 0.75, so t is 0.4 and red is 0.75 + 0.25 * 0.4 =
// 0.85, stored as 217.
void ramp(const Stop *stops, size_t count, double v, uint8_t *rgb) {
    // NaN and both infinities become 0 before the clamp, so an infinite value gets the colour of 0
    // and not that of an end stop.
    v = std::clamp(std::isfinite(v) ? v : 0.0, stops[0].at, stops[count - 1].at);
    size_t i = 1;
    while (i + 1 < count && v > stops[i].at) ++i;
    const Stop &a = stops[i - 1], &b = stops[i];
    const double t = b.at > a.at ? (v - a.at) / (b.at - a.at) : 0;
    const double c[3] = {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>(std::lround(255 * c[k]));
}

const Stop kLevels[] = {
    {0, 0, 0, 0}, {0.25, 0.1, 0.1, 0.9}, {0.5, 0.75, 0.1, 0.65}, {0.75, 1, 0.6, 0}, {1, 1, 1, 1}};
const Stop kStretch[] = {{-1, 0.1, 0.2, 1}, {0, 1, 1, 1}, {1, 1, 0.15, 0.1}};

// A colour of its own for every whole value (golden-ratio hues).
void label(uint32_t value, uint8_t *rgb) {
    // Golden-ratio steps put consecutive values far apart in hue. Value 1 gives h = 3.708, so
    // sector 3 with f = 0.708: the colour {0, 0.292, 1}, stored as 40, 103, 255.
    double h = std::fmod(value * 0.6180339887498949, 1.0) * 6;
    const double f = h - std::floor(h);
    const double c[6][3] = {{1, f, 0},     {1 - f, 1, 0}, {0, 1, f},
                            {0, 1 - f, 1}, {f, 0, 1},     {1, 0, 1 - f}};
    const double *pick = c[static_cast<int>(h) % 6];
    // The floor of 40 keeps a labelled pixel apart from the black of a pixel without a value.
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>(std::lround(40 + 215 * pick[k]));
}

}  // namespace

// The values are interleaved: component k of pixel i is at i * stride + offset + k, with stride
// counted in floats per pixel and offset being where this channel starts within the pixel.
std::vector<uint8_t> channelPicture(const Channel &channel, const float *values, size_t pixels,
                                    size_t stride, size_t offset) {
    std::vector<uint8_t> rgb(3 * pixels, 0);
    const ChannelSource s = channel.source;
    auto at = [&](size_t i, int k) { return values[i * stride + offset + static_cast<size_t>(k)]; };
    if (s == ChannelSource::Color) {
        for (size_t i = 0; i < pixels; ++i) {
            const float c[3] = {at(i, 0), at(i, 1), at(i, 2)};
            toBytes(c, 3, &rgb[3 * i]);
        }
    } else if (s == ChannelSource::Normal || s == ChannelSource::Brush) {
        // Maps -1..1 to 0..255. Zero becomes 128, so pixels without a hit show as mid grey here,
        // not black.
        for (size_t i = 0; i < pixels; ++i)
            for (int k = 0; k < 3; ++k)
                rgb[3 * i + static_cast<size_t>(k)] = static_cast<uint8_t>(
                    std::lround(255 * std::clamp((at(i, k) + 1.0) / 2, 0.0, 1.0)));
    } else if (s == ChannelSource::Position) {
        // Pixels without a hit hold 0 at every axis; they stay black.
        std::vector<bool> hit(pixels);
        // The ranges start inverted so that the first hit sets both ends; without a hit they are
        // not used.
        double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (size_t i = 0; i < pixels; ++i) {
            hit[i] = at(i, 0) != 0 || at(i, 1) != 0 || at(i, 2) != 0;
            for (int k = 0; hit[i] && k < 3; ++k) {
                low[k] = std::min(low[k], static_cast<double>(at(i, k)));
                high[k] = std::max(high[k], static_cast<double>(at(i, k)));
            }
        }
        for (size_t i = 0; i < pixels; ++i)
            for (int k = 0; hit[i] && k < 3; ++k) {
                const double span = high[k] - low[k];
                // Each axis is stretched over its own range to 40..255, which keeps hits apart
                // from black. With a range of 2 to 6, the value 3 becomes 40 + 215 * 0.25, stored
                // as 94. An axis without extent takes the middle, 147.
                rgb[3 * i + static_cast<size_t>(k)] = static_cast<uint8_t>(
                    std::lround(span > 0 ? 40 + 215 * (at(i, k) - low[k]) / span : 147));
            }
    } else if (channelIsWhole(s)) {
        // The value left black has to match what channelValues writes for a miss: kNoPolygon for
        // polygons, so that polygon 0 gets a colour, and 0 for objects.
        const uint32_t none = s == ChannelSource::Polygon ? kNoPolygon : 0;
        for (size_t i = 0; i < pixels; ++i) {
            uint32_t v;
            std::memcpy(&v, values + i * stride + offset, sizeof v);
            if (v != none) label(v, &rgb[3 * i]);
        }
    } else {
        // Stretch runs from blue at -1 over white at 0 to red at 1; the other single values run
        // from black at 0 to white at 1. The counts passed to ramp must match the tables' lengths.
        const bool stretch = s == ChannelSource::Stretch;
        for (size_t i = 0; i < pixels; ++i)
            if (stretch)
                ramp(kStretch, 3, at(i, 0), &rgb[3 * i]);
            else
                ramp(kLevels, 5, at(i, 0), &rgb[3 * i]);
    }
    return rgb;
}

}  // namespace zkrender
