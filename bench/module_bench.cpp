// The modules' own cost, each measured against its floor in the same run:
//
// - every shader's evaluate, called through its module file as the host
//   calls it, on samples the renderer filled for a sphere, against the
//   floor of its own computation (the dependency chain of roots, divisions
//   and asin calls counted from its code, timed in the same run) and, as
//   before, against one Embree ray cast on a 100k-triangle mesh;
// - the Field analysis (one displacement pass, with a Deform instance
//   present so that the point normals are computed too) on grids of 1k,
//   10k and 65k points, against one streaming pass over the same mesh.
//
// Each repetition times the work and its floor one after the other, so both
// see the same machine; the ratio printed is the median over repetitions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "floor.h"
#include "report.h"
#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/session.h"
#include "zkrender/renderer.h"
#include "zkrender/scene.h"
#include "zkrender/tracer.h"

namespace {

using bench::Clock;
using bench::seconds;

bench::RayFloor &rayFloor() {
    static bench::RayFloor floor;
    return floor;
}

// ---- shaders -------------------------------------------------------------

struct ShaderCase {
    const char *name;   // benchmark name
    const char *title;  // table row
    const char *shaders;
    bool field;
    // What its evaluate computes on these samples, counted from the code
    // (see bench::Chain), and the text that says it.
    bench::Chain chain;
    const char *chainText;
    double floorGoal;  // evaluate / chain floor at most; 0: none
    double rayGoal;    // evaluate / ray at most; 0: none
};

// The sphere's light is distant, so no shader normalises a light vector.
// The ORVEL cases leave asin out: most samples lie outside the highlight's
// band and call none, those inside call two; their floors are thus lower
// than the work, and their ratios upper bounds.
const ShaderCase kShaders[] = {
    // r = |E - P|; the view cosine divides by r (one lane pair and one
    // scalar); both sides' quotients in one pair.
    {"lanry",
     "Lanry",
     R"([{"module": "zklanry", "server": "ZK_lanry"}])",
     false,
     {1, 2, 0, 1, 3, 0},
     "root, division, division (1 root, 3 divisions)",
     2.0,
     0},
    // |V|, V / |V| (three), sine = root(1 - c^2), the fur factor's division
    // and the absorption's.
    {"velvet",
     "Velvet",
     R"([{"module": "zkplush", "server": "ZK_velvet"}])",
     false,
     {2, 2, 0, 2, 5, 0},
     "root, division, root, division (2 roots, 5 divisions)",
     2.0,
     0},
    // asin of the light cosine picks the fall-off entry, then / 3; the
    // hard share's / 3 beside it.
    {"softlight",
     "Soft Light",
     R"([{"module": "zkmellow", "server": "ZK_SoftLight", "options": {"Light Size": 40}}])",
     false,
     {0, 1, 1, 0, 2, 1},
     "asin, division (1 asin, 2 divisions)",
     2.0,
     0},
    // |V|, V / |V| (three), the cast, then the thickness' division.
    {"transparent",
     "Transparent",
     R"([{"module": "zkclear", "server": "ZK_transparent", "options": {"Semi Transparent Level": 80}}])",
     false,
     {1, 2, 0, 1, 4, 0},
     "root, division, division (1 root, 4 divisions)",
     2.0,
     0.10},
    // The projected tangent's and the view vector's root and divisions in
    // lane pairs, then the band's division.
    {"orvel",
     "ORVEL (tangent from settings)",
     R"([{"module": "zkorvel", "server": "ZK_ORVEL"}])",
     false,
     {1, 2, 0, 1, 4, 0},
     "root, division, division (1 root and 4 division instructions; asin left out)",
     0,
     0.15},
    // The weights: three distances (a pair and one), three Heron roots (a
    // pair and one), three shares of the sum (a pair and one); then the
    // colour's blend factor.
    {"deform+field",
     "Deform with a Field",
     R"([{"module": "zkorvel", "server": "ZK_deform", "options": {"Color Effect%": 150}}])",
     true,
     {2, 2, 0, 4, 3, 0},
     "root, root, division, division (4 root and 3 division instructions)",
     2.0,
     0},
    // The weights as above, then the tangent's root and divisions (the
    // view vector's in the same lane pairs) and the band's division.
    {"orvel+field",
     "ORVEL with a Field",
     R"([{"module": "zkorvel", "server": "ZK_ORVEL"}])",
     true,
     {3, 3, 0, 5, 6, 0},
     "root, root, division, root, division, division (5 root and 6 division instructions; asin "
     "left out)",
     2.2,
     0},
};

// The host's answers, fixed, so that only the shader is timed: the light
// reaches with its colour, a ray cast meets the back of the surface.
const double kLightDirection[3] = {-0.5 / 0.9899494936611665, -0.5 / 0.9899494936611665,
                                   -0.7 / 0.9899494936611665};

int fixedIlluminate(void *, ItemId, const double[3], double direction[3], double color[3]) {
    std::memcpy(direction, kLightDirection, sizeof kLightDirection);
    color[0] = color[1] = color[2] = 1;
    return 1;
}

double fixedRayCast(void *, const double[3], const double[3]) { return 0.3; }

// A sphere with the case's shaders, its modules started and one frame
// prepared, and the samples the renderer fills for its visible surface.
class ShaderRig {
  public:
    explicit ShaderRig(const ShaderCase &c) {
        std::string path = std::string("/tmp/zk_module_bench_") + c.name + ".json";
        std::string object = R"({"name": "Ball", "geometry": {"type": "sphere", "resolution": 64},
            "surface": {"color": [0.6, 0.3, 0.2], "specular": 0.3}, "shaders": )" +
                             std::string(c.shaders);
        if (c.field) object += R"(, "displacement": {"module": "zkorvel", "server": "ZK_field"})";
        object += "}";
        std::ofstream(path) << R"({"camera": {"position": [0, 0, 3.2], "fov": 40}, "lights":
            [{"name": "Key", "type": 0, "direction": [-0.5, -0.5, -0.7]}], "objects": [)" +
                                   object + "]}";
        host_ = std::make_unique<zkhost::Host>(zkrender::loadRenderScene(path));
        modules_ = std::make_unique<zkhost::ModuleSet>(ZK_MODULE_DIR);
        session_ = std::make_unique<zkhost::SceneSession>(*host_, *modules_);
        zkrender::RenderScene scene = zkrender::buildRenderScene(host_->scene());
        zkrender::prepareFrame(scene, 0);
        session_->start();
        session_->frame();
        zkrender::Tracer tracer;
        std::string error;
        if (!tracer.build(scene, error)) throw zkhost::Error(error);
        zkrender::Renderer renderer(scene, tracer);
        const int size = 64;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                zkrender::Vec3 dir = renderer.primaryDirection(x + 0.5, y + 0.5, size, size);
                zkrender::Hit hit;
                if (!tracer.intersect(scene.camera.position, dir, 0, 1e30, hit)) continue;
                zkrender::Renderer::Context context;
                ShadeSample s;
                renderer.fillSample(hit, scene.camera.position, dir, context, s);
                s.hostContext = nullptr;
                s.illuminate = fixedIlluminate;
                s.rayCast = fixedRayCast;
                samples_.push_back(s);
            }
    }
    ~ShaderRig() { session_->cleanup(); }

    size_t count() const { return samples_.size(); }

    // Seconds per sample for a fresh copy of each sample and its shaders' evaluate.
    double shade() {
        auto t0 = Clock::now();
        for (const ShadeSample &s : samples_) {
            work_ = s;
            session_->shade(size_t{0}, work_);
            benchmark::DoNotOptimize(work_);
        }
        return seconds(t0, Clock::now()) / static_cast<double>(samples_.size());
    }
    // The same for the copy alone, which the host's own filling replaces.
    double copy() {
        auto t0 = Clock::now();
        for (const ShadeSample &s : samples_) {
            work_ = s;
            benchmark::DoNotOptimize(work_);
            benchmark::ClobberMemory();
        }
        return seconds(t0, Clock::now()) / static_cast<double>(samples_.size());
    }

  private:
    std::unique_ptr<zkhost::Host> host_;
    std::unique_ptr<zkhost::ModuleSet> modules_;
    std::unique_ptr<zkhost::SceneSession> session_;
    std::vector<ShadeSample> samples_;
    ShadeSample work_;
};

const bench::Operations &operations() {
    static const bench::Operations o = bench::measureOperations();
    return o;
}

void BM_Shader(benchmark::State &state, const ShaderCase &c) {
    std::unique_ptr<ShaderRig> rig;
    try {
        rig = std::make_unique<ShaderRig>(c);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    bench::RayFloor &floor = rayFloor();
    double shade = 0, copy = 0, ray = 0;
    int hits = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        shade += rig->shade();
        copy += rig->copy();
        ray += floor.cast(hits);
        state.SetIterationTime(seconds(t0, Clock::now()));
    }
    double n = static_cast<double>(state.iterations());
    double evaluate = std::max(0.0, (shade - copy) / n);
    state.counters["evaluate_ns"] = evaluate * 1e9;
    state.counters["copy_ns"] = copy / n * 1e9;
    state.counters["ray_ns"] = ray / n * 1e9;
    state.counters["vs_ray"] = evaluate / (ray / n);
    const double chainFloor = c.chain.floor(operations());
    state.counters["floor_ns"] = chainFloor;
    state.counters["vs_floor"] = evaluate * 1e9 / chainFloor;
    state.counters["samples"] = static_cast<double>(rig->count());
}

// ---- Field analysis ------------------------------------------------------

// A square grid of n x n points in the XZ plane, quads between them,
// deformed by a travelling wave and a stretch along X, with the Field on it
// and a Deform shader beside it (so that the point normals are computed).
std::string gridScene(int n) {
    zkhost::Json points = zkhost::Json::array(), deformed = zkhost::Json::array(),
                 polygons = zkhost::Json::array();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double x = 2.0 * i / (n - 1) - 1, z = 2.0 * j / (n - 1) - 1;
            points.push_back({x, 0, z});
            deformed.push_back({x * (1.2 + 0.1 * z), 0.1 * std::sin(6 * x + 3 * z), z});
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            int a = j * n + i;
            polygons.push_back({a, a + n, a + n + 1, a + 1});
        }
    zkhost::Json object = {{"name", "Grid"},
                           {"points", points},
                           {"polygons", polygons},
                           {"deformed", deformed},
                           {"displacement", {{"module", "zkorvel"}, {"server", "ZK_field"}}},
                           {"shaders", {{{"module", "zkorvel"}, {"server", "ZK_deform"}}}}};
    zkhost::Json scene = {{"lights", {{{"name", "Key"}}}}, {"objects", {object}}};
    std::string path = "/tmp/zk_module_bench_grid" + std::to_string(n) + ".json";
    std::ofstream(path) << scene.dump();
    return path;
}

class FieldRig {
  public:
    explicit FieldRig(int n)
        : host_(zkhost::loadScene(gridScene(n))),
          modules_(ZK_MODULE_DIR),
          session_(host_, modules_) {
        session_.start();
        const zkhost::Object &o = host_.scene().objects[0];
        for (size_t i = 0; i < o.points.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                rest_.push_back(o.points[i][k]);
                deformed_.push_back(o.deformed[i][k]);
            }
        for (const auto &polygon : o.polygons)
            for (int index : polygon) indices_.push_back(static_cast<uint16_t>(index));
        floor_ = std::make_unique<bench::StreamFloor>(rest_, deformed_, indices_);
    }
    ~FieldRig() { session_.cleanup(); }

    size_t points() const { return host_.scene().objects[0].points.size(); }
    double pass() {
        auto t0 = Clock::now();
        session_.objects()[0].displacement->pass(host_.scene().objects[0]);
        return seconds(t0, Clock::now());
    }
    double floor() { return floor_->pass(); }

  private:
    zkhost::Host host_;
    zkhost::ModuleSet modules_;
    zkhost::SceneSession session_;
    std::vector<double> rest_, deformed_;
    std::vector<uint16_t> indices_;
    std::unique_ptr<bench::StreamFloor> floor_;
};

void BM_Field(benchmark::State &state) {
    std::unique_ptr<FieldRig> rig;
    try {
        rig = std::make_unique<FieldRig>(static_cast<int>(state.range(0)));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    rig->pass();  // the first pass sizes the buffers
    double pass = 0, floor = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        pass += rig->pass();
        floor += rig->floor();
        state.SetIterationTime(seconds(t0, Clock::now()));
    }
    double n = static_cast<double>(state.iterations());
    double points = static_cast<double>(rig->points());
    state.counters["points"] = points;
    state.counters["pass_ns_per_point"] = pass / n / points * 1e9;
    state.counters["floor_ns_per_point"] = floor / n / points * 1e9;
    state.counters["vs_floor"] = pass / floor;
}

const int kGrids[] = {32, 100, 255};  // 1,024, 10,000 and 65,025 points

void printTable(const bench::Collector &c) {
    bench::beginTable("Modules (each against its floor in the same run; medians):");
    std::vector<double> rays;
    for (const ShaderCase &s : kShaders)
        if (c.has(std::string("Shader/") + s.name))
            rays.push_back(c.get(std::string("Shader/") + s.name, "ray_ns"));
    double ray = bench::median(rays);
    const bench::Operations &o = operations();
    std::printf("| one Embree ray cast, %zu triangles | %.0f ns | (the floor) | |\n",
                rayFloor().triangles(), ray);
    std::printf("| `sqrtsd` latency, throughput | %.1f ns, %.1f ns | (a floor) | |\n",
                o.sqrtLatency, o.sqrtThroughput);
    std::printf("| `divsd` latency, throughput | %.1f ns, %.1f ns | (a floor) | |\n", o.divLatency,
                o.divThroughput);
    std::printf("| `asin` latency, throughput | %.1f ns, %.1f ns | (a floor) | |\n", o.asinLatency,
                o.asinThroughput);
    for (const ShaderCase &s : kShaders) {
        std::string name = std::string("Shader/") + s.name;
        if (!c.has(name)) continue;
        const double vsRay = c.get(name, "vs_ray"), vsFloor = c.get(name, "vs_floor");
        std::string goal;
        bool met = true;
        if (s.floorGoal > 0) {
            goal = bench::format("at most %.1fx the floor", s.floorGoal);
            met = met && vsFloor <= s.floorGoal;
        }
        if (s.rayGoal > 0) {
            goal += (goal.empty() ? "" : "; ") +
                    bench::format("at most %.0f %% of a ray", 100 * s.rayGoal);
            met = met && vsRay <= s.rayGoal;
        }
        bench::row(std::string(s.title) + " `evaluate`",
                   bench::format("%.0f ns = %.2fx its chain floor of %.1f ns",
                                 c.get(name, "evaluate_ns"), vsFloor, c.get(name, "floor_ns")) +
                       " (" + s.chainText + "); " + bench::format("%.1f %% of a ray", 100 * vsRay),
                   goal, met);
    }
    double perPoint[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        std::string name = "Field/" + std::to_string(kGrids[k]);
        if (!c.has(name)) continue;
        perPoint[k] = c.get(name, "pass_ns_per_point");
        double ratio = c.get(name, "vs_floor");
        bench::row(
            bench::format("Field analysis, %.0f points", c.get(name, "points")),
            bench::format("%.1fx the streaming floor (%.0f ns per point)", ratio, perPoint[k]),
            k == 2 ? "at most 10x" : "(linear growth)", k != 2 || ratio <= 10);
    }
    if (perPoint[0] > 0 && perPoint[2] > 0) {
        // Time per point from 1k to 65k points, per factor 10 of points:
        // 1 is linear growth.
        double growth = std::pow(perPoint[2] / perPoint[0], 1 / std::log10(65025.0 / 1024.0));
        bench::row("Field analysis, growth of the time per point per 10x points",
                   bench::format("%.2fx", growth), "linear (about 1x)", growth <= 1.25);
    }
    bench::endTable();
}

}  // namespace

int main(int argc, char **argv) {
    for (const ShaderCase &c : kShaders)
        benchmark::RegisterBenchmark((std::string("Shader/") + c.name).c_str(), BM_Shader, c)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(5)
            ->ReportAggregatesOnly(false);
    auto *field = benchmark::RegisterBenchmark("Field", BM_Field)
                      ->UseManualTime()
                      ->Unit(benchmark::kMillisecond)
                      ->MinTime(0.2)
                      ->Repetitions(5);
    for (int n : kGrids) field->Arg(n);
    benchmark::Initialize(&argc, argv);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printTable(collector);
    benchmark::Shutdown();
    return 0;
}
