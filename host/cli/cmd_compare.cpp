// zkhost compare A B [-o DIFF] [--threshold T]: two renders (PNG or EXR)
//   channel by channel: per channel the largest difference, the RMS and the
//   pixels beyond the threshold.  Exit status 0 when no pixel is beyond it,
//   1 when one is (or the images cannot be compared), 2 for a usage error.
#include <stdio.h>

#include <cmath>

#include "command.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkrender/compare.h"
#include "zkrender/image.h"

namespace zkhost::cli {
namespace {

// Compares two images and turns the result into a table, an optional difference picture and an
// exit status. The callback that setup returns checks the threshold and the output name first,
// then reads both images, leaves the arithmetic to compareImages and prints the table before it
// writes the picture. Bad arguments leave as UsageError, images that cannot be read or compared as
// Error. The option values sit in shared pointers because the callback runs after setup has
// returned.
std::string number(double value) {
    if (std::isinf(value)) return "inf";
    char text[32];
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A whole of 0 gives 0 instead of a division by zero; 1 of 8 gives "12.5 %".
std::string share(size_t part, size_t whole) {
    char text[32];
    snprintf(text, sizeof text, "%.3g %%",
             whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

// Turns a false return into an Error with the reader's own text, so the caller never goes on with
// a half-filled image.
zkrender::ChannelImage read(const std::string &path) {
    zkrender::ChannelImage image;
    std::string error;
    if (!zkrender::readChannels(path, image, error)) throw Error(error);
    return image;
}

CommandRun setup(CLI::App &command, const Common &) {
    auto first = std::make_shared<std::string>();
    auto second = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto threshold = std::make_shared<double>(0);
    command.add_option("A", *first, "reference image (.png or .exr)")->required();
    command.add_option("B", *second, "image to compare with it")->required();
    command.add_option("-o,--output", *output,
                       "difference picture to write (.png; - for standard output)");
    command.add_option("--threshold", *threshold,
                       "largest difference that still counts as equal (default 0: exact); "
                       "PNG values are byte / 255");
    return [first, second, output, threshold] {
        // A test for < 0 alone would let NaN and infinity through, hence isfinite first.
        if (!std::isfinite(*threshold) || *threshold < 0)
            throw UsageError("--threshold " + number(*threshold) +
                             ": must be a finite number of 0 or more");
        // Empty means no picture and "-" standard output; other names must be recognised and mean
        // PNG. format is read only after formatFromName has succeeded.
        zkrender::ImageFormat format;
        if (!output->empty() && *output != "-" &&
            !(zkrender::formatFromName(*output, format) && format == zkrender::ImageFormat::Png))
            throw UsageError("-o " + *output +
                             ": the difference picture is a PNG; name a .png file");
        const zkrender::ChannelImage a = read(*first), b = read(*second);
        const zkrender::Comparison c = zkrender::compareImages(a, b, *threshold);
        if (!c.mismatch.empty())
            throw Error(*first + " and " + *second + " cannot be compared: " + c.mismatch);
        printf("%s and %s: %dx%d, %zu channels, threshold %s\n", first->c_str(), second->c_str(),
               a.width, a.height, a.names.size(), number(*threshold).c_str());
        printf("%-16s %-12s %-12s %-10s %s\n", "channel", "largest", "rms", "beyond", "share");
        for (const zkrender::ChannelDifference &d : c.channels)
            printf("%-16s %-12s %-12s %-10zu %s\n", d.name.c_str(), number(d.largest).c_str(),
                   number(d.rms).c_str(), d.beyond, share(d.beyond, c.pixels).c_str());
        printf("%zu of %zu pixels beyond the threshold (%s)\n", c.beyond, c.pixels,
               share(c.beyond, c.pixels).c_str());
        // Empties stdio's buffer before writeOutput runs, so the order of table and picture does
        // not depend on buffering.
        fflush(stdout);
        if (!output->empty())
            writeOutput(
                *output,
                zkrender::encodePng(a.width, a.height, zkrender::differencePicture(c, *threshold)),
                "the difference picture");
        return c.beyond == 0 ? kExitSuccess : kExitFailure;
    };
}

}  // namespace

ZKHOST_COMMAND("compare", "compare two renders (PNG or EXR) channel by channel", setup);

}  // namespace zkhost::cli
