#include "zkrender/job.h"

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/session.h"
#include "zkrender/renderer.h"
#include "zkrender/tracer.h"

namespace zkrender {

using zkhost::Error;
using zkhost::Json;

namespace {

constexpr double kPi = 3.14159265358979323846;
// PolygonRecord carries 16-bit point indices.
constexpr size_t kMaxPoints = 65535;
constexpr int kMaxResolution = 256;

const Json *member(const Json &json, const char *key) {
    if (!json.is_object()) return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

Vec3 readVec3(const Json &json, const std::string &where) {
    zkhost::Vec3 v = zkhost::toVec3(json, where);
    for (double c : v)
        if (!std::isfinite(c)) throw Error(where + ": expected finite numbers");
    return {v[0], v[1], v[2]};
}

double readNumber(const Json &json, const std::string &where) {
    double v = zkhost::toNumber(json, where);
    if (!std::isfinite(v)) throw Error(where + ": expected a finite number");
    return v;
}

double numberOr(const Json &parent, const char *key, double fallback, const std::string &where) {
    const Json *v = member(parent, key);
    return v ? readNumber(*v, where + ": \"" + key + "\"") : fallback;
}

bool boolOr(const Json &parent, const char *key, bool fallback, const std::string &where) {
    const Json *v = member(parent, key);
    if (!v) return fallback;
    if (!v->is_boolean()) throw Error(where + ": \"" + key + "\" must be true or false");
    return v->get<bool>();
}

int axisOr(const Json &parent, const char *key, int fallback, const std::string &where) {
    const Json *v = member(parent, key);
    if (!v) return fallback;
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        if (s == "x") return 0;
        if (s == "y") return 1;
        if (s == "z") return 2;
    }
    throw Error(where + ": \"" + key + "\" must be \"x\", \"y\" or \"z\"");
}

Keyed readKeyed(const Json &json, const std::string &where) {
    if (!json.is_array()) return Keyed::constant(readNumber(json, where));
    Keyed k;
    for (const Json &key : json) {
        if (!key.is_array() || key.size() != 2)
            throw Error(where + ": expected a number or [[time, value], ...]");
        double t = readNumber(key[0], where), v = readNumber(key[1], where);
        if (!k.times.empty() && t < k.times.back())
            throw Error(where + ": key times must not decrease");
        k.times.push_back(t);
        k.values.push_back(v);
    }
    if (k.values.empty()) throw Error(where + ": expected at least one key");
    return k;
}

void meshToObject(const Mesh &mesh, zkhost::Object &object, const std::string &where) {
    if (mesh.points.size() > kMaxPoints)
        throw Error(where + ": more than 65535 points, beyond what the object services index");
    object.points.clear();
    for (const Vec3 &p : mesh.points) object.points.push_back({p.x, p.y, p.z});
    object.polygons = mesh.polygons;
}

std::string objectWhere(const zkhost::Scene &scene, const zkhost::Object &o) {
    return scene.path + ": object \"" + o.name + "\"";
}

Surface readSurface(const Json &json, const std::string &where) {
    Surface s;
    if (!json.is_object()) throw Error(where + ": \"surface\" must be an object");
    if (const Json *c = member(json, "color")) s.color = readVec3(*c, where + ": \"color\"");
    s.luminosity = numberOr(json, "luminosity", s.luminosity, where);
    s.diffuse = numberOr(json, "diffuse", s.diffuse, where);
    s.specular = numberOr(json, "specular", s.specular, where);
    s.glossiness = numberOr(json, "glossiness", s.glossiness, where);
    s.mirror = numberOr(json, "mirror", s.mirror, where);
    s.transparency = numberOr(json, "transparency", s.transparency, where);
    s.doubleSided = boolOr(json, "doubleSided", s.doubleSided, where);
    return s;
}

Deformer readDeformer(const Json &json, const std::string &where) {
    if (!json.is_object()) throw Error(where + ": a deformer must be an object");
    const Json *type = member(json, "type");
    if (!type || !type->is_string()) throw Error(where + ": a deformer needs a \"type\"");
    std::string t = type->get<std::string>();
    Deformer d;
    if (t == "stretch") {
        d.kind = DeformKind::Stretch;
    } else if (t == "bend") {
        d.kind = DeformKind::Bend;
    } else if (t == "twist") {
        d.kind = DeformKind::Twist;
    } else if (t == "wave") {
        d.kind = DeformKind::Wave;
        d.axis = 0;
        d.toward = 1;
    } else {
        throw Error(where + ": unknown deformer type \"" + t + "\" (stretch, bend, twist or wave)");
    }
    d.axis = axisOr(json, "axis", d.axis, where);
    d.toward = axisOr(json, "toward", d.toward, where);
    if ((d.kind == DeformKind::Bend || d.kind == DeformKind::Wave) && d.toward == d.axis)
        throw Error(where + ": \"toward\" must differ from \"axis\"");
    if (const Json *a = member(json, "amount")) d.amount = readKeyed(*a, where + ": \"amount\"");
    d.center = numberOr(json, "center", d.center, where);
    d.wavelength = numberOr(json, "wavelength", d.wavelength, where);
    if (d.kind == DeformKind::Wave && !(d.wavelength > 0))
        throw Error(where + ": \"wavelength\" must be above 0");
    d.speed = numberOr(json, "speed", d.speed, where);
    return d;
}

Mat3 readTransform(const Json &json, const std::string &where) {
    Mat3 scale;
    if (const Json *s = member(json, "scale")) {
        Vec3 f = s->is_array() ? readVec3(*s, where + ": \"scale\"")
                               : Vec3{1, 1, 1} * readNumber(*s, where + ": \"scale\"");
        for (int i = 0; i < 3; ++i) scale.m[i][i] = f[i];
        if (f.x == 0 || f.y == 0 || f.z == 0) throw Error(where + ": \"scale\" must not be 0");
    }
    Mat3 r;
    if (const Json *rot = member(json, "rotation")) {
        Vec3 a = readVec3(*rot, where + ": \"rotation\"") * (kPi / 180);
        r = rotation(2, a.z) * rotation(1, a.y) * rotation(0, a.x);
    }
    return r * scale;
}

}  // namespace

void registerGeometry(const std::string &baseDir) {
    for (const char *shape : {"sphere", "plane", "cube", "cylinder", "torus"}) {
        std::string name = shape;
        zkhost::registerGeometrySource(name, [name](const Json &g, zkhost::Object &object) {
            std::string where = "object \"" + object.name + "\": geometry";
            int resolution = 24;
            if (const Json *r = member(g, "resolution")) {
                long long v = zkhost::toInteger(*r, where + ": \"resolution\"");
                if (v < 1 || v > kMaxResolution)
                    throw Error(where + ": \"resolution\" must be 1 to " +
                                std::to_string(kMaxResolution));
                resolution = static_cast<int>(v);
            }
            Mesh mesh;
            std::string error;
            if (!makeShape(name, resolution, mesh, error)) throw Error(where + ": " + error);
            meshToObject(mesh, object, where);
        });
    }
    zkhost::registerGeometrySource("obj", [baseDir](const Json &g, zkhost::Object &object) {
        std::string where = "object \"" + object.name + "\": geometry";
        const Json *file = member(g, "file");
        if (!file || !file->is_string()) throw Error(where + ": \"obj\" needs a \"file\"");
        std::string path = file->get<std::string>();
        if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
        Mesh mesh;
        std::string error;
        if (!loadObj(path, mesh, error)) throw Error(where + ": " + error);
        meshToObject(mesh, object, where);
    });
}

zkhost::Scene loadRenderScene(const std::string &path) {
    size_t slash = path.find_last_of('/');
    registerGeometry(slash == std::string::npos ? "." : path.substr(0, slash));
    zkhost::Scene scene = zkhost::loadScene(path);
    if (!member(scene.json, "renderOptions")) scene.renderOptions = 7;
    // The light's intensity scales the colour everyone sees: the modules'
    // light info and illuminate, and the renderer's own shading.
    for (zkhost::Light &l : scene.lights) {
        std::string where = scene.path + ": light \"" + l.name + "\"";
        double intensity = numberOr(l.json, "intensity", 1, where);
        for (double &c : l.color) c *= intensity;
    }
    return scene;
}

RenderScene buildRenderScene(const zkhost::Scene &scene) {
    RenderScene r;
    const std::string &where = scene.path;
    if (const Json *cam = member(scene.json, "camera")) {
        std::string w = where + ": camera";
        if (const Json *v = member(*cam, "position")) r.camera.position = readVec3(*v, w);
        if (const Json *v = member(*cam, "target")) r.camera.target = readVec3(*v, w);
        if (const Json *v = member(*cam, "up")) r.camera.up = readVec3(*v, w);
        r.camera.fov = numberOr(*cam, "fov", r.camera.fov, w);
        if (!(r.camera.fov > 0 && r.camera.fov < 180))
            throw Error(w + ": \"fov\" must be between 0 and 180 degrees");
        Vec3 forward = r.camera.target - r.camera.position;
        if (length(forward) == 0) throw Error(w + ": \"target\" must differ from \"position\"");
        if (length(cross(forward, r.camera.up)) == 0)
            throw Error(w + ": \"up\" must not point along the view");
    }
    if (const Json *v = member(scene.json, "background"))
        r.background = readVec3(*v, where + ": \"background\"");
    r.ambient = numberOr(scene.json, "ambient", r.ambient, where);
    if (const Json *v = member(scene.json, "maxDepth")) {
        long long d = zkhost::toInteger(*v, where + ": \"maxDepth\"");
        if (d < 0 || d > 16) throw Error(where + ": \"maxDepth\" must be 0 to 16");
        r.maxDepth = static_cast<int>(d);
    }
    r.time = scene.time;
    r.frame = scene.frame;
    for (const zkhost::Light &l : scene.lights) {
        std::string w = where + ": light \"" + l.name + "\"";
        RenderLight rl;
        rl.id = l.id;
        rl.type = l.type;
        rl.position = {l.position[0], l.position[1], l.position[2]};
        rl.direction = {l.direction[0], l.direction[1], l.direction[2]};
        rl.color = {l.color[0], l.color[1], l.color[2]};
        rl.flags = l.flags;
        rl.shadows = boolOr(l.json, "shadows", true, w);
        rl.coneAngle = numberOr(l.json, "coneAngle", rl.coneAngle, w);
        rl.coneEdge = numberOr(l.json, "coneEdge", rl.coneEdge, w);
        if (rl.type != 1 && length(rl.direction) == 0)
            throw Error(w + ": \"direction\" must not be zero");
        r.lights.push_back(rl);
    }
    for (const zkhost::Object &o : scene.objects) {
        std::string w = objectWhere(scene, o);
        RenderObject ro;
        ro.name = o.name;
        ro.id = o.id;
        for (const auto &p : o.points) ro.rest.points.push_back({p[0], p[1], p[2]});
        ro.rest.polygons = o.polygons;
        std::string error;
        if (!validateMesh(ro.rest, error)) throw Error(w + ": " + error);
        if (ro.rest.points.size() > kMaxPoints) throw Error(w + ": more than 65535 points");
        ro.linear = readTransform(o.json, w);
        if (const Json *v = member(o.json, "position"))
            ro.translation = readVec3(*v, w + ": \"position\"");
        if (const Json *s = member(o.json, "surface"))
            ro.surface = readSurface(*s, w + ": surface");
        if (const Json *ds = member(o.json, "deformers")) {
            if (!ds->is_array()) throw Error(w + ": \"deformers\" must be an array");
            for (const Json &d : *ds) ro.deformers.push_back(readDeformer(d, w + ": deformer"));
        }
        ro.selfShadow = boolOr(o.json, "selfShadow", true, w);
        r.objects.push_back(std::move(ro));
    }
    return r;
}

namespace {

// Everything one worker needs to render: its own host, modules and the
// scene's instances run through the host's session, and the frame's geometry.
class Session {
  public:
    Session(const RenderOptions &options, const zkhost::Scene &scene)
        : host_(std::make_unique<zkhost::Host>(scene)),
          modules_(options.modulesDir),
          instances_(*host_, modules_) {
        for (const std::string &name : options.withhold) host_->withhold(name);
        render_ = buildRenderScene(host_->scene());
        instances_.start();
        // The deformers move the points every frame, before the
        // displacement passes read them.
        instances_.setDeformation([this](int, double time) { deform(time); });
    }

    ~Session() { instances_.cleanup(); }

    // The frame: deformers, displacement passes, prepareFrame, ray tracer.
    void prepare(int width, int height, int samples) {
        width_ = width;
        height_ = height;
        samples_ = samples;
        instances_.frame();
        std::string error;
        if (!tracer_.build(render_, error)) throw Error(host_->scene().path + ": " + error);
        renderer_ = std::make_unique<Renderer>(render_, tracer_);
        renderer_->setShaderHook([this](int object, ShadeSample &sample) {
            instances_.shade(static_cast<size_t>(object), sample);
        });
    }

    void renderRow(int y, float *rgb) { renderer_->renderRow(y, width_, height_, samples_, rgb); }

  private:
    void deform(double time) {
        prepareFrame(render_, time);
        auto &objects = host_->scene().objects;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (render_.objects[i].deformers.empty()) continue;
            objects[i].deformed.clear();
            for (const Vec3 &p : render_.objects[i].deformed)
                objects[i].deformed.push_back({p.x, p.y, p.z});
        }
    }

    std::unique_ptr<zkhost::Host> host_;
    zkhost::ModuleSet modules_;
    zkhost::SceneSession instances_;
    RenderScene render_;
    Tracer tracer_;
    std::unique_ptr<Renderer> renderer_;
    int width_ = 0, height_ = 0, samples_ = 1;
};

// A bar on standard error, drawn once the render has taken a moment.
class Progress {
  public:
    Progress(bool on, int total) : on_(on), total_(total), start_(Clock::now()) {}
    void update(int done) {
        if (!on_) return;
        double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        if (!shown_ && elapsed < 0.3) return;
        shown_ = true;
        int width = 40, filled = total_ ? done * width / total_ : width;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(static_cast<size_t>(width), ' ');
        std::fprintf(stderr, "\rrendering [%s] %3d%%", bar.c_str(),
                     total_ ? done * 100 / total_ : 100);
        std::fflush(stderr);
    }
    void finish() {
        if (shown_) std::fprintf(stderr, "\n");
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool on_;
    int total_;
    Clock::time_point start_;
    bool shown_ = false;
};

// Worker messages: a header, then the payload.
struct Message {
    int32_t kind;   // 1 row of pixels, 2 error text
    int32_t value;  // row index, or text length
};

// Moves all of size bytes through read or write, across short transfers
// and interruptions; false at an error or the end of the pipe.
template <typename Buffer, typename Transfer>
bool transferAll(int fd, Buffer *data, size_t size, Transfer transfer) {
    Buffer *p = data;
    while (size > 0) {
        ssize_t n = transfer(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void *data, size_t size) {
    return transferAll(fd, static_cast<const char *>(data), size, ::write);
}

bool readAll(int fd, void *data, size_t size) {
    return transferAll(fd, static_cast<char *>(data), size, ::read);
}

// The body of worker k of jobs: renders rows k, k + jobs, ... and sends
// them; never returns.
[[noreturn]] void worker(const RenderOptions &options, const zkhost::Scene &scene, int k, int jobs,
                         int fd) {
    int status = 0;
    try {
        Session session(options, scene);
        session.prepare(options.width, options.height, options.samples);
        std::vector<float> row(static_cast<size_t>(options.width) * 3);
        for (int y = k; y < options.height; y += jobs) {
            session.renderRow(y, row.data());
            Message m{1, y};
            if (!writeAll(fd, &m, sizeof m) ||
                !writeAll(fd, row.data(), row.size() * sizeof(float))) {
                status = 1;
                break;
            }
        }
    } catch (const std::exception &e) {
        std::string text = e.what();
        Message m{2, static_cast<int32_t>(text.size())};
        writeAll(fd, &m, sizeof m);
        writeAll(fd, text.data(), text.size());
        status = 1;
    }
    ::close(fd);
    std::fflush(nullptr);
    _exit(status);
}

// The threads this process runs; 0 when the system does not say.
int threadCount() {
    DIR *dir = ::opendir("/proc/self/task");
    if (!dir) return 0;
    int count = 0;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

// Every frame is rendered in forked workers, --jobs 1 included: the calling
// process never creates an Embree device (whose thread pool outlives it) nor
// loads a module, so it stays single-threaded and a fork copies no thread
// that could hold a lock the child then waits on forever.  A caller that
// runs threads of its own is refused instead of risking such a child.
Image renderInWorkers(const RenderOptions &options, const zkhost::Scene &scene, int jobs,
                      Progress &progress) {
    int threads = threadCount();
    if (threads > 1)
        throw Error("cannot start render workers from a process that runs " +
                    std::to_string(threads) + " threads");
    Image image(options.width, options.height);
    std::vector<pid_t> pids;
    std::vector<int> fds;
    for (int k = 0; k < jobs; ++k) {
        int pipefd[2];
        if (::pipe(pipefd) != 0) break;
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipefd[0]);
            for (int fd : fds) ::close(fd);
            worker(options, scene, k, jobs, pipefd[1]);
        }
        ::close(pipefd[1]);
        if (pid < 0) {
            ::close(pipefd[0]);
            break;
        }
        pids.push_back(pid);
        fds.push_back(pipefd[0]);
    }
    std::string failure;
    if (static_cast<int>(pids.size()) < jobs)
        failure = "cannot start " + std::to_string(jobs) + " workers";
    int done = 0;
    std::vector<bool> open(fds.size(), true);
    size_t openCount = fds.size();
    while (openCount > 0) {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i)
            if (open[i]) {
                polls.push_back({fds[i], POLLIN, 0});
                which.push_back(i);
            }
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            failure = "lost contact with the workers";
            break;
        }
        for (size_t p = 0; p < polls.size(); ++p) {
            if (!(polls[p].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            size_t i = which[p];
            Message m;
            bool ok = readAll(fds[i], &m, sizeof m);
            if (ok && m.kind == 1 && m.value >= 0 && m.value < options.height) {
                ok = readAll(fds[i], image.row(m.value),
                             static_cast<size_t>(options.width) * 3 * sizeof(float));
                if (ok) progress.update(++done);
            } else if (ok && m.kind == 2 && m.value >= 0 && m.value < 65536) {
                std::string text(static_cast<size_t>(m.value), '\0');
                if (readAll(fds[i], text.data(), text.size()) && failure.empty()) failure = text;
                ok = false;
            } else {
                ok = false;
            }
            if (!ok) {
                open[i] = false;
                --openCount;
            }
        }
    }
    for (int fd : fds) ::close(fd);
    for (pid_t pid : pids) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if ((!WIFEXITED(status) || WEXITSTATUS(status) != 0) && failure.empty())
            failure = "a render worker failed";
    }
    if (failure.empty() && done != options.height) failure = "a render worker stopped early";
    if (!failure.empty()) throw Error(failure);
    return image;
}

}  // namespace

Image render(const RenderOptions &options) {
    if (options.width < 1 || options.height < 1 || options.width > 16384 || options.height > 16384)
        throw Error("--size: width and height must be 1 to 16384");
    if (options.samples < 1 || options.samples > 1024) throw Error("--samples: must be 1 to 1024");
    if (options.jobs < 1 || options.jobs > 256) throw Error("--jobs: must be 1 to 256");
    zkhost::Scene scene = loadRenderScene(options.scenePath);
    if (options.frameGiven) {
        double fps = numberOr(scene.json, "framesPerSecond", 30, scene.path);
        if (!(fps > 0)) throw Error(scene.path + ": \"framesPerSecond\" must be above 0");
        scene.frame = options.frame;
        scene.time = options.frame / fps;
    }
    buildRenderScene(scene);  // every renderer key is checked before any module loads
    int jobs = std::min(options.jobs, options.height);
    Progress progress(options.progress, options.height);
    Image image = renderInWorkers(options, scene, jobs, progress);
    progress.finish();
    return image;
}

void renderToFile(const RenderOptions &options) {
    Image image = render(options);
    std::string error;
    if (!writePng(options.output, image.width, image.height, toBytes(image), error))
        throw Error(error);
}

}  // namespace zkrender
