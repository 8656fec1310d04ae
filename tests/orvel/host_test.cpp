// zkorvel through the stand-in host: the demo scene's displacement pass,
// the analysis the shaders read, Deform and ORVEL on its samples, and the
// `zkhost field` command.
#include "zkhost/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fieldrecord.h"
#include "zkhost/json.h"
#include "zkhost/module_set.h"
#include "zkhost/sample.h"
#include "zkhost/scene.h"
#include "zkhost/session.h"

namespace {

const std::string kScene = ZK_SOURCE_DIR "/scenes/orvel.json";
const std::string kSamples = ZK_SOURCE_DIR "/scenes/orvel.samples.jsonl";

class DemoScene : public ::testing::Test {
  protected:
    DemoScene() : host(zkhost::loadScene(kScene)), modules(ZK_MODULE_DIR), session(host, modules) {
        session.start();
        session.frame();
        sheet = host.scene().object("Sheet");
        instances = session.find(*sheet);
    }
    const zk::FieldInstance &field() const {
        return *static_cast<const zk::FieldInstance *>(instances->displacement->instance());
    }
    std::vector<std::string> sampleLines() const {
        std::ifstream in(kSamples);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
    // Sample `n` of the demo file after one of the object's shaders.
    ShadeSample shaded(size_t n, size_t shader, zkhost::SampleContext &context) {
        const zkhost::Object *object = nullptr;
        ShadeSample s = zkhost::parseSample(zkhost::parseJson(sampleLines().at(n), "sample"),
                                            host.scene(), context, "sample", &object);
        context.attach(s);
        instances->shaders.at(shader)->evaluate(s);
        return s;
    }
    zkhost::Host host;
    zkhost::ModuleSet modules;
    zkhost::SceneSession session;
    const zkhost::Object *sheet = nullptr;
    zkhost::SceneSession::ObjectInstances *instances = nullptr;
};

TEST_F(DemoScene, PassYieldsTheStretchOfTheWarpedGrid) {
    const zk::FieldInstance &f = field();
    ASSERT_NE(f.meshHandle, nullptr);
    EXPECT_EQ(f.pointCount, 25);
    EXPECT_EQ(f.polygonCount, 16);
    // Corner (0,0) lies in the first cell only, whose x edges grow by 1.15.
    EXPECT_NEAR(f.pointStretch[0], 1.15 * 1.15, 1e-9);
    EXPECT_EQ(f.pointPolygonCount[0], 1);
    EXPECT_EQ(f.pointPolygonCount[6], 4);
    // The brush (1,0,0) stays along the stretched rows; the sheet faces +z.
    EXPECT_NEAR(f.pointBrush[6].x, 1.0, 1e-12);
    EXPECT_NEAR(f.pointBrush[6].y, 0.0, 1e-12);
    EXPECT_NEAR(f.pointNormal[6].z, 1.0, 1e-12);
    // Stretch grows along x.
    for (int k = 1; k < 5; ++k) EXPECT_GT(f.pointStretch[5 + k], f.pointStretch[5 + k - 1]);
}

TEST_F(DemoScene, DeformReddensWhereStretchedAndOrvelFollowsTheBrush) {
    double previousRed = 0, previousGreen = 1;
    for (size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        zkhost::SampleContext context(host.scene());
        ShadeSample s = shaded(n, 0, context);
        EXPECT_GT(s.color[0], previousRed);  // toward morphColor (255, 32, 32)
        EXPECT_LT(s.color[1], previousGreen);
        previousRed = s.color[0];
        previousGreen = s.color[1];
    }
    // Viewer leaning along the brush: off the band.  Across it: on it.
    zkhost::SampleContext along(host.scene()), across(host.scene());
    ShadeSample off = shaded(4, 1, along), on = shaded(5, 1, across);
    EXPECT_NEAR(off.color[0], 0.3, 1e-12);
    // Full band (Fur Specular Level 40 %) times the light's cosine, blended
    // toward the light's red of 1.
    EXPECT_NEAR(on.color[0], 0.3 + 0.4 * 0.953939201 * 0.7, 1e-9);
}

std::string run(const std::string &command, int &status) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

TEST(FieldCommand, PrintsTheAnalysisAndRefusesOtherObjects) {
    const std::string zkhost = std::string(ZKHOST_EXE) + " field --modules " ZK_MODULE_DIR " ";
    int status = -1;
    zkhost::Json out = zkhost::parseJson(run(zkhost + kScene + " --object Sheet", status), "out");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out["pointCount"], 25);
    EXPECT_EQ(out["polygonCount"], 16);
    EXPECT_EQ(out["analysed"], true);
    ASSERT_EQ(out["points"].size(), 25u);
    EXPECT_NEAR(out["points"][0]["pointStretch"].get<double>(), 1.3225, 1e-9);
    EXPECT_EQ(out["points"][6]["pointPolygonCount"], 4);
    EXPECT_EQ(out["points"][6]["pointNormal"].size(), 3u);

    run(zkhost + kScene + " --object Nothing 2>/dev/null", status);
    EXPECT_NE(status, 0);
}

}  // namespace
