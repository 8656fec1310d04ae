// The demo scenes through `zkhost shade` and `zkhost info`: the shaders as
// the stand-in host runs them from their module files.
#include <gtest/gtest.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Runs the tool through the shell, so quotes in the arguments work. Error text is merged into the
// output, which lets a failed check print it but also means that a stray message would upset the
// JSON parsing. The status is the raw one from pclose, 0 for a clean exit, and stays untouched if
// the pipe cannot be opened.
std::string run(const std::string &arguments, int *status = nullptr) {
    std::string command = std::string(ZK_TEST_ZKHOST) + " " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

std::vector<json> shade(const std::string &scene) {
    std::string dir = ZK_TEST_SCENES;
    // Starts at -1 so that a run that never began also fails the check below.
    int status = -1;
    std::string out = run("shade " + dir + "/" + scene + ".json " + dir + "/" + scene +
                              ".samples.jsonl --modules " + ZK_TEST_MODULE_DIR,
                          &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<json> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // The last line may lack its newline: the end of the text then closes it, and setting the
        // position one past that ends the loop. Blank lines are skipped, since parsing an empty
        // string would throw.
        if (end == std::string::npos) end = out.size();
        if (end > at) lines.push_back(json::parse(out.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

double num(const json &value) {
    // A value may come as a JSON number or as text holding one; both give the same double here.
    if (value.is_string()) return std::stod(value.get<std::string>());
    return value.get<double>();
}

TEST(ShadersThroughZkhost, InfoListsTheServersOfTheThreeModules) {
    int status = -1;
    std::string out = run(
        std::string("info --json --modules ") + ZK_TEST_MODULE_DIR + " zkplush zkclear zkmellow",
        &status);
    ASSERT_EQ(status, 0) << out;
    for (const char *text : {"ZK_velvet", "ZK_transparent", "ZK_SoftLight", "ShaderHandler",
                             "ShaderInterface", "Zelkor Velvet Shader     ",
                             "Zelkor transparent Shader     ", "Zelkor Soft Light Shader     "})
        EXPECT_NE(out.find(text), std::string::npos) << text;
}

TEST(ShadersThroughZkhost, VelvetGlowsTowardTheRim) {
    std::vector<json> out = shade("velvet");
    ASSERT_EQ(out.size(), 6u);
    // Face-on: the full absorption, no glow.
    EXPECT_NEAR(num(out[0]["diffuse"]), 0.8 - 0.5, 1e-12);
    EXPECT_EQ(num(out[0]["luminosity"]), 0.0);
    // At the silhouette: fur coverage and sheen make it self-lit.
    EXPECT_NEAR(num(out[5]["luminosity"]), 0.4, 1e-9);
    // Compares neighbours, so the scene's samples must stay ordered from face-on to silhouette.
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_GE(num(out[i]["luminosity"]), num(out[i - 1]["luminosity"])) << i;
}

TEST(ShadersThroughZkhost, TransparentThinPartsSeeThrough) {
    std::vector<json> out = shade("transparent");
    ASSERT_EQ(out.size(), 6u);
    // The first factor falls to 0 over the samples and 0.8 is the level stored in the scene, which
    // the panel test below sees as 80. The results are 0.76, 0.6, 0.4, 0.08, 0 and 0.
    const double expected[] = {0.95 * 0.8, 0.75 * 0.8, 0.5 * 0.8, 0.1 * 0.8, 0, 0};
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(num(out[i]["transparency"]), expected[i], 1e-9);
        // Guards the index on the next line, which wants the ray cast to be the first call the
        // shader makes.
        ASSERT_GE(out[i]["calls"].size(), 1u);
        EXPECT_EQ(out[i]["calls"][0]["op"], "rayCast");
        EXPECT_GT(num(out[i]["luminosity"]), 0.0);  // the sun behind shows through
    }
}

TEST(ShadersThroughZkhost, SoftLightReachesPastTheTerminator) {
    std::vector<json> out = shade("softlight");
    ASSERT_EQ(out.size(), 8u);
    EXPECT_NEAR(num(out[0]["luminosity"]), 1.0, 1e-9);
    EXPECT_GT(num(out[5]["luminosity"]), 0.0);  // 95 degrees: the hard fall-off gives 0
    // The samples must stay ordered so that the light fades; equal neighbours are allowed because
    // the far ones may both be 0.
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_LE(num(out[i]["luminosity"]), num(out[i - 1]["luminosity"])) << i;
}

// ---- Options panels through `zkhost panel` -------------------------------

json panel(const std::string &scene, const std::string &object, const std::string &extra) {
    std::string dir = ZK_TEST_SCENES;
    int status = -1;
    std::string out = run("panel " + dir + "/" + scene + ".json --object " + object +
                              " --shader 0 --modules " + ZK_TEST_MODULE_DIR + " " + extra,
                          &status);
    EXPECT_EQ(status, 0) << out;
    return json::parse(out);
}

// What `zkhost panel` reports of each control (its layout and ranges are
// the settings contract's, tests/contract).
void expectControlsReported(const json &shown) {
    ASSERT_FALSE(shown["controls"].empty());
    for (const json &c : shown["controls"]) {
        SCOPED_TRACE(c.dump());
        for (const char *key : {"type", "label", "labelWidth", "x", "y", "description", "value"})
            EXPECT_TRUE(c.contains(key)) << key;
    }
}

TEST(ShadersThroughZkhost, VelvetPanel) {
    json shown = panel("velvet", "Cushion", "--set 'Fur Length%=42' --ok");
    EXPECT_EQ(shown["title"], "Zelkor [Velvet] Shader 1.00");
    expectControlsReported(shown);
    EXPECT_EQ(shown["controls"][3]["value"], 50);
    EXPECT_EQ(shown["controls"][10]["value"], json::array({255, 255, 255}));
    EXPECT_EQ(shown["state"]["lines"][1], " 0.580000");
}

TEST(ShadersThroughZkhost, TransparentPanel) {
    json shown = panel("transparent", "Leaf", "--set 'Diffuse Transport=1000' --ok");
    EXPECT_EQ(shown["title"], "Zelkor [Transparent] Shader 1.00");
    expectControlsReported(shown);
    EXPECT_EQ(shown["controls"][5]["value"], 80);  // the scene's stored 0.8
    EXPECT_EQ(shown["state"]["lines"][1], " 10.000000");
}

TEST(ShadersThroughZkhost, SoftLightPanel) {
    json shown = panel("softlight", "Ball", "--set 'Light Level=29' --cancel");
    EXPECT_EQ(shown["title"], "Zelkor [Soft Light] Shader 1.00");
    expectControlsReported(shown);
    EXPECT_EQ(shown["ok"], false);
    EXPECT_EQ(shown["state"]["lines"][1], " 1.000000");  // Cancel kept the level
    json confirmed = panel("softlight", "Ball", "--set 'Light Level=29' --ok");
    EXPECT_EQ(confirmed["state"]["lines"][1], " 0.290000");
}

// ---- Soft Light's envelope through the host's envelope service --------------

TEST(ShadersThroughZkhost, StoredEnvelopeDrivesTheLightSize) {
    // The envelope reaches 0.4 at the scene's time, the constant scene sets 40 %.
    std::vector<json> animated = shade("softlight-envelope");
    // The two scenes may differ only in how the size is given; otherwise the samples could not be
    // compared pair by pair.
    std::vector<json> constant = shade("softlight");
    ASSERT_EQ(animated.size(), constant.size());
    for (size_t i = 0; i < animated.size(); ++i)
        EXPECT_NEAR(num(animated[i]["luminosity"]), num(constant[i]["luminosity"]), 1e-12) << i;
}

TEST(ShadersThroughZkhost, EnvelopeButtonKeepsOrRemovesTheEnvelope) {
    // Loaded with an envelope: the button is on, the Light Size shows 0;
    // removing it in the editor holds even though the panel is cancelled.
    json removed = panel("softlight-envelope", "Ball", "--press E --envelope remove --cancel");
    EXPECT_EQ(removed["controls"][3]["value"], 1);
    EXPECT_EQ(removed["controls"][2]["value"], 0);
    // With the envelope gone the size is a plain 0 and no keys follow it, which leaves five lines.
    EXPECT_EQ(removed["state"]["lines"],
              json::array({" 1", " 1.000000", " 0.000000", " 0", " 0.000000"}));

    // A constant size: pressing the button makes an envelope with the
    // editor's keys, saved in place of the size.
    json made = panel("softlight", "Ball", "--press E --envelope 0:0.25,2:0.75 --ok");
    // The button reads 0 because the report shows it as it was before the press.
    EXPECT_EQ(made["controls"][3]["value"], 0);
    const json &lines = made["state"]["lines"];
    // Protects the fixed indexes below if the envelope was not saved.
    ASSERT_GE(lines.size(), 6u);
    // In place of the size, -1 says that an envelope follows, and the next line is its count of
    // two keys. The closing value is found from the end, so the check does not depend on how many
    // lines the keys take.
    EXPECT_EQ(lines[2], " -1.000000");
    EXPECT_EQ(lines[3], " 2");
    EXPECT_EQ(lines[lines.size() - 1], " 0.000000");
}

}  // namespace
