// zkhost compare as a CI job runs it: the measures it prints, its exit
// statuses and the difference picture.
#include "zkrender/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run_program.h"
#include "zkrender/image.h"

namespace {

using testrun::Result;
using testrun::temp;

std::string png(const std::string &name, int width, int height, std::vector<uint8_t> rgb) {
    const std::string path = temp(name);
    std::string error;
    // ASSERT_TRUE needs a function returning void, so a failed write is only recorded here and the
    // path is still returned.
    EXPECT_TRUE(zkrender::writePng(path, width, height, rgb, error)) << error;
    return path;
}

// Takes the arguments by value, because the subcommand is inserted in front and the caller still
// reads its own list afterwards.
Result compare(std::vector<std::string> args) {
    args.insert(args.begin(), "compare");
    return testrun::run(ZKHOST_PATH, args);
}

TEST(Compare, MeasuresAndStatuses) {
    const std::vector<uint8_t> grey(4 * 2 * 3, 100);
    std::vector<uint8_t> onePixel = grey;
    // In a 4-wide image pixel 5 is column 1 of row 1; its green byte is at 3 * 5 + 1 = 16.
    onePixel[3 * 5 + 1] = 110;  // pixel 5, green, 10 steps
    const std::string a = png("a.png", 4, 2, grey), same = png("same.png", 4, 2, grey),
                      changed = png("changed.png", 4, 2, onePixel),
                      wide = png("wide.png", 8, 1, std::vector<uint8_t>(8 * 3, 100));
    // Only the second case passes this path to -o, and the picture is read back after the loop, so
    // that case must stay.
    const std::string diff = temp("diff.png");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expected;  // in standard output (status 0 or 1) or the one error line
    };
    // The G row follows from one step of 10 in 8 pixels: largest 10 / 255 = 0.0392157, root mean
    // square 0.0392157 / sqrt(8) = 0.0138648, share 1 / 8 = 12.5 %. A threshold of 0.04 lies just
    // above the largest, so the same pair then passes.
    const std::vector<Case> cases = {
        {{a, same}, 0, "0 of 8 pixels beyond the threshold"},
        {{a, changed, "-o", diff}, 1, "1 of 8 pixels beyond the threshold (12.5 %)"},
        {{a, changed}, 1, "G                0.0392157    0.0138648    1          12.5 %"},
        {{a, changed, "--threshold", "0.04"}, 0, "0 of 8 pixels beyond"},
        {{a, wide}, 1, "cannot be compared: the sizes differ: 4x2 and 8x1"},
        {{a, temp("missing.png")}, 1, "missing.png: cannot read the image"},
        {{a, same, "--threshold", "-1"}, 2, "--threshold -1: must be a finite number"},
        {{a, same, "-o", temp("diff.jpg")}, 2, "name a .png file"},
        {{a}, 2, "B is required"},
    };
    for (const Case &c : cases) {
        Result r = compare(c.args);
        const std::string where = c.args.size() > 1 ? c.args[1] : "(one image)";
        EXPECT_EQ(r.status, c.status) << where << ": " << r.out << r.err;
        // Status 1 covers both images that differ, reported on standard output, and images that
        // could not be compared, where that stream is empty and the message is on standard error.
        if ((c.status == 1 && r.out.empty()) || c.status == 2) {
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            // rfind from position 0 can match only at the start, so this checks the prefix.
            EXPECT_EQ(r.err.rfind("zkhost: ", 0), 0u) << r.err;
        } else {
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        }
    }
    // The picture: red where the pixel is beyond, black where they agree.
    int w = 0, h = 0;
    std::vector<uint8_t> picture;
    std::string error;
    ASSERT_TRUE(zkrender::readPng(diff, w, h, picture, error)) << error;
    ASSERT_EQ(picture.size(), grey.size());
    EXPECT_EQ(picture[3 * 5], 255);
    EXPECT_EQ(picture[3 * 5 + 1], 0);
    // The bytes are summed as int, so zero means all three are zero.
    EXPECT_EQ(picture[0] + picture[1] + picture[2], 0);
}

// EXR channels are matched by name, and values that are not finite compare
// as themselves.
TEST(Compare, ExrChannelsByNameAndNonFiniteValues) {
    zkrender::ChannelImage a;
    a.width = 2;
    a.height = 1;
    a.names = {"R", "Z"};
    a.planes = {{1.0f, NAN}, {INFINITY, 0.5f}};
    zkrender::ChannelImage b = a;
    // Names and planes are swapped together, so b holds the same channels in another order;
    // pairing them by index would set R against Z.
    std::swap(b.names[0], b.names[1]);
    std::swap(b.planes[0], b.planes[1]);
    zkrender::Comparison same = zkrender::compareImages(a, b, 0);
    EXPECT_TRUE(same.mismatch.empty()) << same.mismatch;
    // With threshold 0 even the NaN and infinity pairs must count as equal, which plain
    // subtraction would not give.
    EXPECT_EQ(same.beyond, 0u);
    b.planes[1][1] = 2.0f;  // R's NaN against a number
    // Even a huge finite threshold must not hide the NaN, whose difference is expected to be
    // infinite.
    zkrender::Comparison off = zkrender::compareImages(a, b, 1e30);
    EXPECT_EQ(off.beyond, 1u);
    EXPECT_EQ(off.channels[0].largest, HUGE_VAL);
    b.names[0] = "Y";
    EXPECT_NE(zkrender::compareImages(a, b, 0).mismatch.find("\"Z\" is only in the first"),
              std::string::npos);
}

}  // namespace
