// The preview renderer against its floors:
//
// - rays per second: a render's rows in one worker, against an Embree-only
//   loop casting the same rays (each nearest-hit query of the render as one
//   rtcIntersect1, those by which a shadow ray steps past its own object's
//   near hits among them; each shadow query as one rtcOccluded1) on the
//   same geometry, built with the same flags;
// - `zkhost render --jobs N` at 1280x720 with 4 samples for N = 1, 2, 4, 8:
//   every run with N follows a run with N = 1, and the speed-up reported is
//   the median of those pairs' ratios;
// - the page (`zkhost serve`) at its larger size: after an edit, its quick
//   pass (a quarter of the pixels, one sample) and its full pass, each
//   against one plain `zkhost render` of the same size and samples, and
//   what the page's processes add (the render process, the channel views,
//   the module worker's start and one call);
// - what the calling process does alone after the workers' last row (image
//   conversion, PNG encoding, writing), against the whole one-worker render.
//
// The process-level measurements come first: the ray benchmarks start the
// ray tracer in this process, whose threads outlive it, and a process with
// threads forks no render workers.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "floor.h"
#include "report.h"
#include "zkhost/error.h"
#include "zkrender/job.h"
#include "zkrender/scene.h"
#include "zkrender/worker.h"
#ifdef ZK_BENCH_PAGE
#include "module_worker.h"
#include "render_loop.h"
#include "server.h"
#endif

namespace {

using bench::Clock;
using bench::seconds;

// Times renders and turns the figures into the rows of one Markdown table. main registers the
// benchmarks, runs them through a bench::Collector, and printTable reads the medians back by
// benchmark and counter name, so those strings must agree on both sides: a counter that is not
// found reads as 0. BM_Rays renders one frame with the tracer recording, hands the recorded rays
// to an EmbreeLoop, then times renderer and loop in turn. BM_Jobs times whole zkhost processes
// from outside, while BM_Serial renders in this process and uses the times the renderer reports
// about itself.
const char *const kRayScenes[] = {"velvet", "orvel", "transparent"};
const char *const kJobsScene = "velvet";

std::string galleryScene(const std::string &name) {
    return std::string(ZK_SOURCE_DIR) + "/scenes/gallery/" + name + ".json";
}

// hardware_concurrency may return 0 when the count is unknown; that becomes 1, so the table
// reckons with at least one core.
int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The first figure in /proc/loadavg, the average over the last minute. Where the file can't be
// opened, load keeps its 0 and the machine counts as idle.
double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// ---- rays per second -----------------------------------------------------

// The render's geometry in an Embree scene of its own, and the render's
// rays cast through it with nothing else around them.
class EmbreeLoop {
  public:
    EmbreeLoop(const zkrender::Tracer &tracer, size_t objects,
               std::vector<zkrender::RayRecord> rays)
        : rays_(std::move(rays)) {
        device_ = rtcNewDevice("threads=1");
        scene_ = rtcNewScene(device_);
        rtcSetSceneFlags(scene_, static_cast<RTCSceneFlags>(zkrender::Tracer::sceneFlags()));
        for (size_t i = 0; i < objects; ++i) {
            const std::vector<zkrender::Vec3> &points = tracer.worldPoints(static_cast<int>(i));
            const size_t triangles = tracer.triangleCount(static_cast<int>(i));
            RTCGeometry g = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto *vb = static_cast<float *>(rtcSetNewGeometryBuffer(
                g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), points.size()));
            auto *ib = static_cast<unsigned *>(rtcSetNewGeometryBuffer(
                g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangles));
            for (size_t k = 0; k < points.size(); ++k) {
                vb[3 * k] = static_cast<float>(points[k].x);
                vb[3 * k + 1] = static_cast<float>(points[k].y);
                vb[3 * k + 2] = static_cast<float>(points[k].z);
            }
            for (size_t k = 0; k < triangles; ++k)
                for (int c = 0; c < 3; ++c)
                    ib[3 * k + static_cast<size_t>(c)] = static_cast<unsigned>(
                        tracer.triangle(static_cast<int>(i), static_cast<int>(k)).points[c]);
            rtcCommitGeometry(g);
            rtcAttachGeometryByID(scene_, g, static_cast<unsigned>(i));
            rtcReleaseGeometry(g);
        }
        rtcCommitScene(scene_);
    }
    ~EmbreeLoop() {
        rtcReleaseScene(scene_);
        rtcReleaseDevice(device_);
    }
    EmbreeLoop(const EmbreeLoop &) = delete;
    EmbreeLoop &operator=(const EmbreeLoop &) = delete;

    size_t rays() const { return rays_.size(); }
    size_t occlusions() const {
        size_t n = 0;
        for (const zkrender::RayRecord &r : rays_) n += r.occlusion;
        return n;
    }

    // Seconds for casting every ray once.
    double cast() const {
        unsigned hits = 0;
        auto t0 = Clock::now();
        for (const zkrender::RayRecord &r : rays_) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            RTCRayHit rh;
            // An alias into rh, so the same filled-in fields serve both queries: rtcOccluded1
            // takes the bare ray, rtcIntersect1 the ray together with its hit record.
            RTCRay &ray = rh.ray;
            ray.org_x = static_cast<float>(r.org.x);
            ray.org_y = static_cast<float>(r.org.y);
            ray.org_z = static_cast<float>(r.org.z);
            ray.dir_x = static_cast<float>(r.dir.x);
            ray.dir_y = static_cast<float>(r.dir.y);
            ray.dir_z = static_cast<float>(r.dir.z);
            ray.tnear = static_cast<float>(r.tnear);
            // An unbounded double distance may not fit in a float, so whatever lies beyond 1e30 is
            // cut to that: 1e300 becomes 1e30f, while 2.5 passes through as it is.
            ray.tfar = r.tfar > 1e30 ? 1e30f : static_cast<float>(r.tfar);
            ray.time = 0;
            ray.mask = 0xFFFFFFFFu;
            ray.id = 0;
            ray.flags = 0;
            if (r.occlusion) {
                rtcOccluded1(scene_, &context, &ray);
                // Embree reports an occluded ray by setting tfar to minus infinity and leaves it
                // alone otherwise, so the sign tells a hit.
                hits += ray.tfar < 0;
            } else {
                // A miss leaves geomID untouched, so it has to start out invalid for the test
                // after the query to mean anything.
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(scene_, &context, &rh);
                hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            }
        }
        double t = seconds(t0, Clock::now());
        // Uses the count, so that the compiler can't drop the queries as dead work; it stands
        // after the clock is read and costs the measurement nothing.
        benchmark::DoNotOptimize(hits);
        return t;
    }

  private:
    RTCDevice device_;
    RTCScene scene_;
    std::vector<zkrender::RayRecord> rays_;
};

const int kRayWidth = 320, kRayHeight = 180, kRaySamples = 2;

void BM_Rays(benchmark::State &state, const std::string &name) {
    std::unique_ptr<zkrender::RenderWorker> worker;
    std::unique_ptr<EmbreeLoop> loop;
    std::vector<float> row(3 * kRayWidth);
    std::vector<zkrender::NonFinite> nonFinite(3);
    try {
        zkrender::RenderOptions options;
        options.scenePath = galleryScene(name);
        options.modulesDir = ZK_MODULE_DIR;
        zkhost::Scene scene = zkrender::loadRenderScene(options.scenePath);
        worker = std::make_unique<zkrender::RenderWorker>(options, scene);
        worker->prepare(kRayWidth, kRayHeight, kRaySamples);
        std::vector<zkrender::RayRecord> rays;
        worker->tracer().record(&rays);
        for (int y = 0; y < kRayHeight; ++y) worker->renderRow(y, row.data(), nonFinite);
        worker->tracer().record(nullptr);
        loop = std::make_unique<EmbreeLoop>(worker->tracer(), worker->scene().objects.size(),
                                            std::move(rays));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    double render = 0, embree = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int y = 0; y < kRayHeight; ++y) worker->renderRow(y, row.data(), nonFinite);
        auto t1 = Clock::now();
        embree += loop->cast();
        render += seconds(t0, t1);
        state.SetIterationTime(seconds(t0, Clock::now()));
    }
    double n = static_cast<double>(state.iterations()), rays = static_cast<double>(loop->rays());
    state.counters["rays"] = rays;
    state.counters["shadow_rays"] = static_cast<double>(loop->occlusions());
    state.counters["render_Mrays_s"] = rays * n / render * 1e-6;
    state.counters["embree_Mrays_s"] = rays * n / embree * 1e-6;
    state.counters["vs_embree"] = render / embree;
}

// ---- --jobs and the serial part ------------------------------------------

const int kJobsWidth = 1280, kJobsHeight = 720, kJobsSamples = 4;

// A folder of the benchmark's own for the pictures it writes: a writer
// looks through its output's folder for stale temporaries, and the
// system's temporary folder may hold thousands of files no user's picture
// folder has.  Made on first use; empty when it cannot be.
const std::string &outputFolder() {
    static const std::string folder = [] {
        char name[] = "/tmp/zk_render_bench.XXXXXX";
        return ::mkdtemp(name) ? std::string(name) : std::string();
    }();
    return folder;
}

std::string outputPath(const char *name) {
    return (outputFolder().empty() ? std::string("/tmp") : outputFolder()) + "/" + name;
}

// Seconds for one `zkhost render` process; negative when it failed.
double zkhostRender(const std::string &scene, int width, int height, int samples, int jobs) {
    std::string command = std::string(ZKHOST) + " render " + scene +
                          " -o " + outputPath("jobs.png") + " --size " + std::to_string(width) +
                          "x" + std::to_string(height) + " --samples " + std::to_string(samples) +
                          " --jobs " + std::to_string(jobs) + " --modules " + ZK_MODULE_DIR;
    auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return seconds(t0, Clock::now());
}

// Each iteration: one render with --jobs 1, then one with --jobs N.
void BM_Jobs(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<double> ratios;
    for (auto _ : state) {
        const std::string scene = galleryScene(kJobsScene);
        double one = zkhostRender(scene, kJobsWidth, kJobsHeight, kJobsSamples, 1),
               many = zkhostRender(scene, kJobsWidth, kJobsHeight, kJobsSamples, n);
        if (one < 0 || many < 0) {
            state.SkipWithError("zkhost render failed");
            return;
        }
        ratios.push_back(one / many);
        state.SetIterationTime(many);
    }
    state.counters["speedup"] = bench::median(ratios);
    state.counters["load"] = loadAverage();
}

// ---- the page ------------------------------------------------------------

// The page at twice its default width, at the gallery's 2:1 aspect, with
// the samples it takes from the scene and its default render workers.
const int kPageWidth = 640, kPageHeight = 320;

#ifdef ZK_BENCH_PAGE
const char *const kPageScene = "velvet";

// Each iteration: an edit's two passes as the page renders them, then the
// plain renders they are measured against.
void BM_Page(benchmark::State &state) {
    const zkserve::ServeOptions defaults;
    const int jobs = defaults.jobs;
    const std::string path = galleryScene(kPageScene);
    zkhost::Json scene;
    int samples = 0;
    try {
        const zkhost::Scene loaded = zkrender::loadRenderScene(path);
        scene = loaded.json;
        samples = zkserve::fullPassSamples(defaults.samples, loaded.image.samples);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    const zkhost::Json base = {{"path", path},
                               {"width", kPageWidth},
                               {"height", kPageHeight},
                               {"jobs", jobs},
                               {"modules", ZK_MODULE_DIR},
                               {"withhold", zkhost::Json::array()},
                               {"channels", zkserve::kPageChannels}};
    std::vector<double> quick, full, plainQuick, plainFull, start, call;
    for (auto _ : state) {
        double passes[2] = {-1, -1};
        {
            zkserve::RenderLoop loop(ZKHOST, base, samples);
            const unsigned long long request = loop.submit(scene, nullptr, 0);
            unsigned long long seen = 0;
            // A pass takes seconds at most; a minute without one is a failure.
            for (int waited = 0; waited < 600 && passes[1] < 0; ++waited) {
                zkserve::RenderResult r = loop.wait(seen, 100);
                if (r.serial == seen || r.request != request) continue;
                seen = r.serial;
                if (!r.error.empty()) break;
                passes[r.pass == "quick" ? 0 : 1] = r.seconds;
            }
        }
        const double plain[2] = {
            zkhostRender(path, std::max(1, kPageWidth / 2), std::max(1, kPageHeight / 2), 1, jobs),
            zkhostRender(path, kPageWidth, kPageHeight, samples, jobs)};
        if (passes[0] < 0 || passes[1] < 0 || plain[0] < 0 || plain[1] < 0) {
            state.SkipWithError("a page render or a plain render failed");
            return;
        }
        // The module worker answers the page's panels: its start (with the
        // first call) and one call after it.
        auto t0 = Clock::now();
        std::optional<zkserve::ModuleWorker> worker;
        worker.emplace(
            ZKHOST,
            zkhost::Json{{"path", path},
                         {"scene", scene},
                         {"modules", ZK_MODULE_DIR},
                         {"withhold", zkhost::Json::array()}},
            [](size_t slot) { return "instance " + std::to_string(slot); }, 60);
        try {
            worker->open(0);
            auto t1 = Clock::now();
            worker->open(0);
            auto t2 = Clock::now();
            start.push_back(seconds(t0, t1));
            call.push_back(seconds(t1, t2));
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            return;
        }
        worker.reset();
        quick.push_back(passes[0]);
        full.push_back(passes[1]);
        plainQuick.push_back(plain[0]);
        plainFull.push_back(plain[1]);
        state.SetIterationTime(passes[0] + passes[1]);
    }
    state.counters["quick_ms"] = bench::median(quick) * 1e3;
    state.counters["full_ms"] = bench::median(full) * 1e3;
    state.counters["plain_quick_ms"] = bench::median(plainQuick) * 1e3;
    state.counters["plain_full_ms"] = bench::median(plainFull) * 1e3;
    state.counters["worker_start_ms"] = bench::median(start) * 1e3;
    state.counters["worker_call_ms"] = bench::median(call) * 1e3;
    state.counters["samples"] = samples;
    state.counters["jobs"] = jobs;
}

#endif

// The one-worker render in this process, timed inside.
void BM_Serial(benchmark::State &state) {
    zkrender::RenderOptions options;
    options.scenePath = galleryScene(kJobsScene);
    options.output = outputPath("serial.png");
    options.width = kJobsWidth;
    options.height = kJobsHeight;
    options.samples = kJobsSamples;
    options.modulesDir = ZK_MODULE_DIR;
    std::vector<double> shares, after;
    for (auto _ : state) {
        zkrender::RenderTimes times;
        try {
            zkrender::renderToFile(options, &times);
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            return;
        }
        shares.push_back(times.after / (times.workers + times.after));
        after.push_back(times.after);
        state.SetIterationTime(times.workers + times.after);
    }
    state.counters["after_ms"] = bench::median(after) * 1e3;
    state.counters["after_share"] = bench::median(shares);
}

const int kJobs[] = {1, 2, 4, 8};

void printTable(const bench::Collector &c, double loadBefore) {
    char title[200];
    std::snprintf(title, sizeof title,
                  "Renderer (%d logical cores; load average %.1f before the run, %.1f after):",
                  cores(), loadBefore, loadAverage());
    bench::beginTable(title);
    // The cores the other work left over when the run began.
    double free = std::max(0.0, std::floor(cores() - loadBefore));
    for (const char *scene : kRayScenes) {
        std::string name = std::string("Rays/") + scene;
        if (!c.has(name)) continue;
        double ratio = c.get(name, "vs_embree");
        bench::row(std::string("`zkhost render` per ray, gallery \"") + scene + "\" " +
                       bench::format("(%.0f rays, %.0f of them shadow rays)", c.get(name, "rays"),
                                     c.get(name, "shadow_rays")),
                   bench::format("%.2fx the Embree-only loop (%.2f vs %.2f Mrays/s)", ratio,
                                 c.get(name, "render_Mrays_s"), c.get(name, "embree_Mrays_s")),
                   "at most 1.5x", ratio <= 1.5);
    }
    for (int n : kJobs) {
        std::string name = "Jobs/" + std::to_string(n);
        // N = 1 against N = 1 shows how far the machine's noise alone
        // moves a ratio.
        if (!c.has(name)) continue;
        double speedup = c.get(name, "speedup");
        bench::row(
            bench::format("`--jobs %.0f`, %.0fx720, 4 samples", n, kJobsWidth),
            bench::format("%.2fx (%.2f N; load %.1f)", speedup, speedup / n, c.get(name, "load")),
            n <= free ? std::string("at least 0.75 N")
                      : bench::format("at least 0.75 N (N beyond the %.0f free cores)", free),
            speedup >= 0.75 * n);
    }
    if (c.has("Page")) {
        const double quick = c.get("Page", "quick_ms"), full = c.get("Page", "full_ms"),
                     plainQuick = c.get("Page", "plain_quick_ms"),
                     plainFull = c.get("Page", "plain_full_ms"),
                     start = c.get("Page", "worker_start_ms"),
                     call = c.get("Page", "worker_call_ms");
        const double samples = c.get("Page", "samples"), jobs = c.get("Page", "jobs");
        char what[160];
        std::snprintf(what, sizeof what,
                      "the page's quick pass after an edit, %dx%d, 1 sample, %.0f jobs",
                      kPageWidth / 2, kPageHeight / 2, jobs);
        bench::fact(what, bench::format("%.0f ms = %.2fx one plain render of that size (%.0f ms)",
                                        quick, quick / plainQuick, plainQuick));
        std::snprintf(what, sizeof what, "the page's full pass, %dx%d, %.0f samples, %.0f jobs",
                      kPageWidth, kPageHeight, samples, jobs);
        bench::fact(what, bench::format("%.0f ms = %.2fx one plain render of that size (%.0f ms)",
                                        full, full / plainFull, plainFull));
        bench::fact("what the page's render process and channel views add",
                    bench::format("%.0f ms on the quick pass, %.0f ms on the full one",
                                  quick - plainQuick, full - plainFull));
        bench::fact("the page's module worker: its start with the first call; one call after it",
                    bench::format("%.0f ms; %.2f ms (%.2f %% of the full pass)", start, call,
                                  100 * call / full));
    }
    if (c.has("Serial")) {
        double share = c.get("Serial", "after_share");
        bench::row("work after the workers' last row, one worker at 1280x720",
                   bench::format("%.0f ms = %.1f %% of the render", c.get("Serial", "after_ms"),
                                 100 * share),
                   "at most 5 %", share <= 0.05);
    }
    bench::endTable();
}

}  // namespace

int main(int argc, char **argv) {
    double loadBefore = loadAverage();
    benchmark::RegisterBenchmark("Serial", BM_Serial)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    auto *jobs = benchmark::RegisterBenchmark("Jobs", BM_Jobs)
                     ->UseManualTime()
                     ->Unit(benchmark::kMillisecond)
                     ->Iterations(5);
    for (int n : kJobs) jobs->Arg(n);
#ifdef ZK_BENCH_PAGE
    benchmark::RegisterBenchmark("Page", BM_Page)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
#endif
    for (const char *scene : kRayScenes)
        benchmark::RegisterBenchmark((std::string("Rays/") + scene).c_str(), BM_Rays,
                                     std::string(scene))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5)
            ->Repetitions(3);
    benchmark::Initialize(&argc, argv);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printTable(collector, loadBefore);
    benchmark::Shutdown();
    std::error_code ignored;
    if (!outputFolder().empty()) std::filesystem::remove_all(outputFolder(), ignored);
    return 0;
}
