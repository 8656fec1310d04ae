// Render cost of each shader against the same scene without it, and the
// speed-up of --jobs.  Run from the README (not a test): timings depend on
// the machine.  Each runs five times; the ratios printed after the table
// compare the fastest repetitions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

zkrender::RenderOptions shaderOptions(const ShaderCase &c) {
    zkrender::RenderOptions o;
    o.scenePath = sceneFor(c);
    o.width = o.height = kSize;
    o.modulesDir = ZK_MODULE_DIR;
    return o;
}

// Renders with the shader and without it in turn, so that both see the
// same machine: the reported time is the shader's, the "vs_none" counter
// the ratio of the two.
void BM_Shader(benchmark::State &state, ShaderCase c) {
    if (!available(c)) {
        state.SkipWithError("module or host service not available");
        return;
    }
    zkrender::RenderOptions with = shaderOptions(c), without = shaderOptions(kShaders[0]);
    using Clock = std::chrono::steady_clock;
    double shaderTime = 0, plainTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        renderOnce(state, without);
        auto t1 = Clock::now();
        renderOnce(state, with);
        auto t2 = Clock::now();
        double plain = std::chrono::duration<double>(t1 - t0).count();
        double shaded = std::chrono::duration<double>(t2 - t1).count();
        plainTime += plain;
        shaderTime += shaded;
        state.SetIterationTime(shaded);
    }
    state.counters["vs_none"] = plainTime > 0 ? shaderTime / plainTime : 0;
    // Per sample: one camera sample per pixel.
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

// Through the command itself, so that the workers fork from a process that
// has not rendered before (as `zkhost render` does), and the time is what a
// user waits for, image file included.
void BM_Jobs(benchmark::State &state) {
    ShaderCase c = kShaders[1];  // velvet: a shader runs in every worker
    std::string command = std::string(ZKHOST) + " render " + sceneFor(c) +
                          " -o /tmp/zkrender_bench_jobs.png --size 480x360 --samples 8 --jobs " +
                          std::to_string(state.range(0)) + " --modules " + ZK_MODULE_DIR;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("zkhost render failed");
    state.SetItemsProcessed(state.iterations() * 480 * 360 * 8);
}

// Collects real times to print the ratios the goals are stated in.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            auto ratio = r.counters.find("vs_none");
            if (ratio != r.counters.end()) ratios_[name].push_back(ratio->second.value);
            // The fastest repetition: the least disturbed by whatever else runs.
            auto it = times_.find(name);
            double t = r.GetAdjustedRealTime();
            if (it == times_.end() || t < it->second) times_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nshader cost (render time / the same render without a shader, median):\n");
        for (auto &[name, list] : ratios_) {
            std::sort(list.begin(), list.end());
            std::printf("  %-20s %.2fx\n", name.c_str() + 7, list[list.size() / 2]);
        }
        auto one = times_.find("Jobs/1");
        std::printf("--jobs speed-up (time with 1 / time with N, fastest runs):\n");
        for (const auto &[name, time] : times_)
            if (name.rfind("Jobs/", 0) == 0 && one != times_.end()) {
                int n = std::atoi(name.c_str() + 5);
                std::printf("  N = %-2d %.2fx (%.2f N)\n", n, one->second / time,
                            one->second / time / n);
            }
    }

  private:
    std::map<std::string, double> times_;
    std::map<std::string, std::vector<double>> ratios_;
};

}  // namespace

int main(int argc, char **argv) {
    for (const ShaderCase &c : kShaders)
        if (c.module)
            benchmark::RegisterBenchmark((std::string("Shader/") + c.name).c_str(), BM_Shader, c)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Repetitions(5);
    int cores = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    auto *jobs = benchmark::RegisterBenchmark("Jobs", BM_Jobs)
                     ->Unit(benchmark::kMillisecond)
                     ->UseRealTime()
                     ->Repetitions(5);
    for (int n = 1; n <= cores; n *= 2) jobs->Arg(n);
    if (cores & (cores - 1)) jobs->Arg(cores);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
