// The demo scenes through `zkhost shade` and `zkhost info`: the shaders as
// the stand-in host runs them from their module files.
#include <gtest/gtest.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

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
    int status = -1;
    std::string out = run("shade " + dir + "/" + scene + ".json " + dir + "/" + scene +
                              ".samples.jsonl --modules " + ZK_TEST_MODULE_DIR,
                          &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<json> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (end > at) lines.push_back(json::parse(out.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

double num(const json &value) {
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
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_GE(num(out[i]["luminosity"]), num(out[i - 1]["luminosity"])) << i;
}

TEST(ShadersThroughZkhost, TransparentThinPartsSeeThrough) {
    std::vector<json> out = shade("transparent");
    ASSERT_EQ(out.size(), 6u);
    const double expected[] = {0.95 * 0.8, 0.75 * 0.8, 0.5 * 0.8, 0.1 * 0.8, 0, 0};
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(num(out[i]["transparency"]), expected[i], 1e-9);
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
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_LE(num(out[i]["luminosity"]), num(out[i - 1]["luminosity"])) << i;
}

}  // namespace
