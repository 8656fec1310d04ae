// Render cost of each shader against the same scene without it, and the
// speed-up of --jobs.  Run from the README (not a test): timings depend on
// the machine.  Ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkrender/job.h"

namespace {

struct ShaderCase {
    const char *name;
    const char *module;
    const char *server;
    const char *options;  // JSON object text
    bool needsField;      // the Deform and ORVEL shaders read the Field's capture
};

const ShaderCase kShaders[] = {
    {"none", nullptr, nullptr, "{}", false},
    {"velvet", "zkplush", "ZK_velvet", "{}", false},
    {"lanry", "zklanry", "ZK_lanry", "{}", false},
    {"softlight", "zkmellow", "ZK_SoftLight", "{}", false},
    {"transparent", "zkclear", "ZK_transparent", "{\"Semi Transparent Level\": 80}", false},
    {"orvel", "zkorvel", "ZK_ORVEL", "{}", false},
    {"orvel+field", "zkorvel", "ZK_ORVEL", "{}", true},
    {"deform+field", "zkorvel", "ZK_deform", "{\"Color Effect%\": 150}", true},
};

const int kSize = 200;  // a sphere filling most of a 200 x 200 image

std::string sceneFor(const ShaderCase &c) {
    std::string object =
        "{\"name\": \"Ball\", \"geometry\": {\"type\": \"sphere\", \"resolution\": 48}, "
        "\"surface\": {\"color\": [0.6, 0.3, 0.2], \"specular\": 0.3}";
    if (c.needsField)
        object += ", \"displacement\": {\"module\": \"zkorvel\", \"server\": \"ZK_field\"}";
    if (c.module)
        object += std::string(", \"shaders\": [{\"module\": \"") + c.module + "\", \"server\": \"" +
                  c.server + "\", \"options\": " + c.options + "}]";
    object += "}";
    std::string path = "/tmp/zkrender_bench_" + std::string(c.name) + ".json";
    std::ofstream(path) << "{\"camera\": {\"position\": [0, 0, 3.2], \"fov\": 40}, \"lights\": "
                           "[{\"name\": \"Key\", \"type\": 0, \"direction\": [-0.5, -0.5, -0.7]}], "
                           "\"objects\": [" +
                               object + "]}";
    return path;
}

bool available(const ShaderCase &c) {
    if (c.module && access((std::string(ZK_MODULE_DIR) + "/" + c.module + ".so").c_str(), R_OK))
        return false;
    if (c.needsField) {
        zkhost::Host host;
        if (!host.global(ZK_GLOBAL_OBJECT_ACCESS)) return false;
    }
    return true;
}

void renderOnce(benchmark::State &state, const zkrender::RenderOptions &o) {
    try {
        zkrender::Image image = zkrender::render(o);
        benchmark::DoNotOptimize(image.rgb.data());
    } catch (const zkhost::Error &e) {
        state.SkipWithError(e.what());
    }
}

void BM_Shader(benchmark::State &state, ShaderCase c) {
    if (!available(c)) {
        state.SkipWithError("module or host service not available");
        return;
    }
    zkrender::RenderOptions o;
    o.scenePath = sceneFor(c);
    o.width = o.height = kSize;
    o.modulesDir = ZK_MODULE_DIR;
    for (auto _ : state) renderOnce(state, o);
    // Per sample: one camera sample per pixel.
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_Jobs(benchmark::State &state) {
    ShaderCase c = kShaders[1];  // velvet: a shader runs in every worker
    zkrender::RenderOptions o;
    o.scenePath = sceneFor(c);
    o.width = 480;
    o.height = 360;
    o.samples = 4;
    o.jobs = static_cast<int>(state.range(0));
    o.modulesDir = ZK_MODULE_DIR;
    for (auto _ : state) renderOnce(state, o);
    state.SetItemsProcessed(state.iterations() * o.width * o.height * o.samples);
}

// Collects real times to print the ratios the goals are stated in.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto base = times_.find("Shader/none/real_time");
        std::printf("\nshader cost (render time / render time without a shader):\n");
        for (const ShaderCase &c : kShaders) {
            auto t = times_.find(std::string("Shader/") + c.name + "/real_time");
            if (c.module && t != times_.end() && base != times_.end())
                std::printf("  %-14s %.2fx\n", c.name, t->second / base->second);
        }
        auto one = times_.find("Jobs/1/real_time");
        std::printf("--jobs speed-up (time with 1 / time with N):\n");
        for (const auto &[name, time] : times_)
            if (name.rfind("Jobs/", 0) == 0 && one != times_.end()) {
                int n = std::atoi(name.c_str() + 5);
                std::printf("  N = %-2d %.2fx (%.2f N)\n", n, one->second / time,
                            one->second / time / n);
            }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    for (const ShaderCase &c : kShaders)
        benchmark::RegisterBenchmark((std::string("Shader/") + c.name).c_str(), BM_Shader, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    int cores = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    auto *jobs =
        benchmark::RegisterBenchmark("Jobs", BM_Jobs)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int n = 1; n <= cores; n *= 2) jobs->Arg(n);
    if (cores & (cores - 1)) jobs->Arg(cores);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
