/*
 * Turns render options into an image, a file or a JSON account of one pixel. Rendering and probing
 * both start at jobOf, which checks the options, loads the scene and settles size, camera and
 * frame. renderPixels then has row workers, each with a RenderWorker of its own, fill one pixel
 * buffer owned by the caller. Rows can arrive in any order, so the PNG paths encode only as far as
 * the first gap. Counts of non-finite values come back beside the pixels, and in strict mode they
 * stop a file from being written. A probe uses a single RenderWorker and replaces its shader hook
 * with one that records.
 */
#include "zkrender/job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>

#include "fieldrecord.h"
#include "pool.h"
#include "progress.h"
#include "zkhost/command_options.h"
#include "zkhost/error.h"
#include "zkhost/host.h"
#include "zkhost/io.h"
#include "zkhost/sample.h"
#include "zkrender/worker.h"

namespace zkrender {

using zkhost::Error;

RenderWorker::RenderWorker(const RenderOptions &options, const zkhost::Scene &scene)
    : host_(std::make_unique<zkhost::Host>(scene)),
      modules_(options.modulesDir),
      instances_(*host_, modules_),
      channels_(options.channels) {
    // Names are withheld before the instances start, so the restriction already holds when they
    // do.
    for (const std::string &name : options.withhold) host_->withhold(name);
    // Built from the host's scene, not from the argument: that is the scene the instances work on
    // and whose points they move.
    render_ = buildRenderScene(host_->scene());
    instances_.start();
    // The callback holds this, so a RenderWorker must stay at one address. It ignores which object
    // was deformed, as deform brings the whole render scene up to date.
    instances_.setDeformation([this](int, double time) { deform(time); });
}

// Runs in the destructor's body, while the host and the modules that the instances were given
// still exist; members are destroyed only afterwards.
RenderWorker::~RenderWorker() { instances_.cleanup(); }

// Must come before renderRow and probe, since renderer_ is made here. A new Renderer has none of
// the hooks, so both are set again on each call.
void RenderWorker::prepare(int width, int height, int samples) {
    width_ = width;
    height_ = height;
    samples_ = samples;
    // Comes before the tracer is built, so that points moved through the deformation callback are
    // in the geometry the tracer takes in.
    instances_.frame();
    std::string error;
    if (!tracer_.build(render_, error)) throw Error(host_->scene().path + ": " + error);
    renderer_ = std::make_unique<Renderer>(render_, tracer_);
    // The normal hook, which passes each shaded hit to the instances; probe puts its own in this
    // place.
    renderer_->setShaderHook([this](int object, ShadeSample &sample) {
        instances_.shade(static_cast<size_t>(object), sample);
    });
    if (!channels_.empty()) {
        // Which objects carry a Field, found once rather than at every hit.
        fields_.clear();
        for (const auto &entry : instances_.objects()) {
            // The cast below is valid only for an instance of the ZK_field server, so the server's
            // name is compared first. The remaining tests cover objects without a displacement or
            // without a live instance.
            const bool field = entry.displacement && entry.object->displacement &&
                               entry.object->displacement->server == "ZK_field" &&
                               entry.displacement->instance();
            // Objects without a Field get a null entry, so that the index in fields_ stays the
            // object's number, as fieldAt looks it up.
            fields_.push_back(
                field ? static_cast<const zk::FieldInstance *>(entry.displacement->instance())
                      : nullptr);
        }
        renderer_->setChannels(channels_, [this](const Hit &hit) { return fieldAt(hit); });
    }
}

void RenderWorker::renderRow(int y, float *out, std::vector<NonFinite> &nonFinite) const {
    renderer_->renderRow(y, width_, height_, samples_, out, &nonFinite);
}

// The Field's stretch and brush at a hit: its points' values weighted as
// the hit's triangle weights them (the brush as a shader interpolates it,
// not made unit again), read from the instance record as `zkhost field`
// reads it (no module code).  Zero where the object carries no analysed
// Field.
FieldAt RenderWorker::fieldAt(const Hit &hit) const {
    // Stays untouched as the zero answer for the early returns. The weighted values go to a
    // separate sum, so a corner found out of range halfway through leaves no partial result.
    FieldAt at;
    if (hit.object < 0 || static_cast<size_t>(hit.object) >= fields_.size()) return at;
    const zk::FieldInstance *field = fields_[static_cast<size_t>(hit.object)];
    if (!field || !field->meshHandle || !field->pointStretch || !field->pointBrush) return at;
    // The arrays hold pointCapacity entries whatever pointCount says: a count of 500 with room for
    // 400 leaves 400 readable points. Both limits are needed to stay inside the arrays.
    const int known = std::min(field->pointCount, field->pointCapacity);
    const TriangleRecord &t = tracer_.triangle(hit.object, hit.triangle);
    // Barycentric weights of the triangle's corners, which add up to 1: u = 0.2 and v = 0.3 give
    // 0.5, 0.2 and 0.3.
    const double w[3] = {1 - hit.u - hit.v, hit.u, hit.v};
    FieldAt sum;
    for (int i = 0; i < 3; ++i) {
        const int point = t.points[i];
        if (point < 0 || point >= known) return at;
        sum.stretch += w[i] * field->pointStretch[point];
        sum.brush[0] += w[i] * field->pointBrush[point].x;
        sum.brush[1] += w[i] * field->pointBrush[point].y;
        sum.brush[2] += w[i] * field->pointBrush[point].z;
    }
    return sum;
}

// The session has moved the host's points; the renderer's own copy follows
// with its normals.
void RenderWorker::deform(double time) { prepareFrame(render_, time); }

namespace {

// Passes a shader's sample callbacks through to the renderer's, keeping
// each call and its answer.
struct CallRecorder {
    // The sample's own context and callbacks, kept both to forward calls to and to put back.
    void *context;
    int (*illuminateHost)(void *, ItemId, const double[3], double[3], double[3]);
    double (*rayCastHost)(void *, const double[3], const double[3]);
    zkhost::Json calls = zkhost::Json::array();

    // The saved members are initialised before the body overwrites the sample's fields. The sample
    // then points at this recorder, so it must stay where it is until restore is called.
    explicit CallRecorder(ShadeSample &s)
        : context(s.hostContext), illuminateHost(s.illuminate), rayCastHost(s.rayCast) {
        s.hostContext = this;
        s.illuminate = illuminate;
        s.rayCast = rayCast;
    }
    // Puts back just the three fields it replaced; what the shader wrote to the rest of the sample
    // stays.
    void restore(ShadeSample &s) const {
        s.hostContext = context;
        s.illuminate = illuminateHost;
        s.rayCast = rayCastHost;
    }

    static int illuminate(void *self, ItemId light, const double position[3], double direction[3],
                          double color[3]) {
        auto *r = static_cast<CallRecorder *>(self);
        // The renderer's function gets the saved context, as it knows nothing of the recorder.
        // Direction and colour are read after the call because it is the call that fills them; a
        // null one is left out of the record.
        int result = r->illuminateHost(r->context, light, position, direction, color);
        zkhost::Json call = {{"op", "illuminate"},
                             {"light", static_cast<unsigned long long>(light)},
                             {"position", zkhost::fromVec3(position)},
                             {"result", result}};
        if (direction) call["direction"] = zkhost::fromVec3(direction);
        if (color) call["color"] = zkhost::fromVec3(color);
        r->calls.push_back(call);
        return result;
    }
    static double rayCast(void *self, const double position[3], const double direction[3]) {
        auto *r = static_cast<CallRecorder *>(self);
        double distance = r->rayCastHost(r->context, position, direction);
        r->calls.push_back({{"op", "rayCast"},
                            {"position", zkhost::fromVec3(position)},
                            {"direction", zkhost::fromVec3(direction)},
                            {"distance", zkhost::fromNumber(distance)}});
        return distance;
    }
};

zkhost::Json colorJson(const Vec3 &c) { return {c.x, c.y, c.z}; }

}  // namespace

// Traces the pixel's samples one after another and reports them with their average. The hook below
// runs inside trace and appends to hits, so each sample's list is emptied just before its trace
// and read just after.
zkhost::Json RenderWorker::probe(int x, int y) {
    using zkhost::Json;
    const zkhost::Scene &scene = host_->scene();
    Json hits;
    renderer_->setShaderHook([&](int object, ShadeSample &sample) {
        // Must be read before any CallRecorder is made, as the recorder puts itself in
        // hostContext.
        const auto &context = *static_cast<const Renderer::Context *>(sample.hostContext);
        const TriangleRecord &t = tracer_.triangle(object, context.hit.triangle);
        const int polygon = t.polygon;
        const double w[3] = {1 - context.hit.u - context.hit.v, context.hit.u, context.hit.v};
        // The tracer knows triangles, but the report gives one weight for each corner of the
        // polygon. For a quad hit in the triangle of corners 0, 2 and 3 with u = v = 0.25, that is
        // 0.5, 0, 0.25, 0.25.
        Json weights = Json::array();
        for (size_t i = 0; i < render_.objects[object].rest.polygons[polygon].size(); ++i)
            weights.push_back(0.0);
        for (int i = 0; i < 3; ++i) {
            // corners holds places within the polygon, unlike points, which fieldAt uses to index
            // the per-point arrays. Adding instead of assigning keeps the total at 1 if a corner
            // occurs twice.
            Json &slot = weights[t.corners[i]];
            slot = slot.get<double>() + w[i];
        }
        // The "filled" entry is the sample before any shader has run. Each shader's own "sample"
        // is taken after it, so comparing neighbours shows what that shader changed.
        Json hit = {{"object", scene.objects[object].name},
                    {"polygon", polygon},
                    {"weights", weights},
                    {"distance", context.hit.distance},
                    {"filled", zkhost::sampleJson(sample)}};
        const zkhost::Object &owner = scene.objects[object];
        if (const int surface = owner.surfaceIndex(polygon); surface >= 0)
            hit["surface"] = owner.surfaces[static_cast<size_t>(surface)].name;
        Json shaders = Json::array();
        const auto &instances =
            instances_.objects()[static_cast<size_t>(object)].shadersOf(polygon);
        // The shaders run in list order on one sample, each seeing what the one before left. The
        // instances and the scene's entries are matched by position, so the two lists must keep
        // the same order.
        for (size_t k = 0; k < instances.size(); ++k) {
            // A new recorder for each shader keeps its calls apart from those of the others, and
            // restoring at once means recorders never stack up.
            CallRecorder recorder(sample);
            instances[k]->evaluate(sample);
            recorder.restore(sample);
            const zkhost::InstanceEntry &entry = owner.shadersOf(polygon)[k];
            shaders.push_back({{"module", entry.module},
                               {"server", entry.server},
                               {"sample", zkhost::sampleJson(sample)},
                               {"calls", recorder.calls}});
        }
        hit["shaders"] = shaders;
        hits.push_back(hit);
    });
    Json out = {{"scene", scene.path},
                {"pixel", {x, y}},
                {"size", {width_, height_}},
                {"frame", scene.frame},
                {"time", scene.time}};
    Json samples = Json::array();
    Vec3 sum;
    // At least one sample, so the division below cannot be by zero.
    int count = std::max(samples_, 1);
    for (int k = 0; k < count; ++k) {
        double dx, dy;
        samplePosition(k, count, dx, dy);
        Vec3 dir = renderer_->primaryDirection(x + dx, y + dy, width_, height_);
        hits = Json::array();
        Vec3 c = renderer_->trace(render_.camera.position, dir, 0);
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(c[i])) c[i] = 0;  // as renderRow keeps a NaN to its sample
        sum = sum + c;
        samples.push_back({{"position", {x + dx, y + dy}},
                           {"direction", colorJson(dir)},
                           {"hits", hits},
                           {"color", colorJson(c)}});
    }
    // A component zeroed above still counts in the divisor: three samples at 1 and one NaN give
    // 0.75, not 1.
    sum = sum * (1.0 / count);
    Image pixel;
    pixel.width = pixel.height = 1;
    pixel.rgb = {static_cast<float>(sum.x), static_cast<float>(sum.y), static_cast<float>(sum.z)};
    // Goes through the same conversion as whole pictures, so the reported bytes follow the same
    // rounding and the same treatment of non-finite values.
    std::vector<uint8_t> bytes = toBytes(pixel);
    out["samples"] = samples;
    out["color"] = {pixel.rgb[0], pixel.rgb[1], pixel.rgb[2]};
    out["bytes"] = {bytes[0], bytes[1], bytes[2]};
    return out;
}

namespace {

// The pool's view of a render worker.
class Rows : public RowWorker {
  public:
    explicit Rows(std::unique_ptr<RenderWorker> worker) : worker_(std::move(worker)) {}
    void renderRow(int y, float *out, std::vector<NonFinite> &nonFinite) override {
        worker_->renderRow(y, out, nonFinite);
    }

  private:
    // Owned here, so that dropping the row worker also runs the render worker's cleanup.
    std::unique_ptr<RenderWorker> worker_;
};

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, which setting the system time does not move, so a duration cannot
// come out negative.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the caller gave; a size or sample count left at 0 is the scene's.
void checkOptions(const RenderOptions &options) {
    // With neither dimension given, 1 stands in for both, as the scene is not loaded yet. If
    // either is given, both go to the check as they are: 640 with no height is checked as 640x0,
    // not filled in.
    zkhost::checkRenderLimits(options.width || options.height ? options.width : 1,
                              options.width || options.height ? options.height : 1,
                              options.samples ? options.samples : 1, options.jobs);
}

// A picture of linear values, a large one more than memory may hold.
Image imageOf(int width, int height) {
    try {
        return Image(width, height);
    } catch (const std::bad_alloc &) {
        // Three floats of 4 bytes make 12 bytes a pixel. Starting from 12.0 keeps the product in
        // double, where a large size cannot overflow an int: 20000x10000 comes to 2288 MiB.
        const double mib = 12.0 * width * height / (1024 * 1024);
        throw Error("out of memory for a " + std::to_string(width) + "x" + std::to_string(height) +
                    " image (" + std::to_string(static_cast<long long>(mib)) + " MiB)");
    }
}

// The scene the options give, in memory or in its file.
zkhost::Scene sceneOf(const RenderOptions &options) {
    // A scene given in memory wins over the file; the path is passed along in both cases.
    return options.scene.is_null() ? loadRenderScene(options.scenePath)
                                   : readRenderScene(options.scene, options.scenePath);
}

// A render as it is made: the options with the scene's image settings in
// place of those left at 0, and the scene framed for the picture's shape
// (at the scene's own time, so that every frame of an animation has one
// camera), at the frame asked for.
struct Job {
    // Held by value, as settleImage fills in the options. Code further down keeps references into
    // a Job, so it must outlive the render.
    RenderOptions options;
    zkhost::Scene scene;
};

Job jobOf(const RenderOptions &options) {
    checkOptions(options);  // before the scene costs anything
    // The order of the steps matters: settling the size needs the scene, framing needs the settled
    // size, and the frame is selected last so that the camera does not depend on it.
    Job job{options, sceneOf(options)};
    settleImage(job.options, job.scene);
    // The cast avoids integer division, which would make 1920x1080 a shape of 1 instead of about
    // 1.78.
    zkhost::frameCamera(job.scene, static_cast<double>(job.options.width) / job.options.height);
    if (options.frameGiven) selectFrame(job.scene, options.frame);
    return job;
}

// The render into pixels of the given format; rowDone(y) follows each row.
void renderPixels(const Job &job, RowFormat format, size_t pixelFloats, void *pixels,
                  const std::function<void(int)> &rowDone, std::vector<NonFinite> &nonFinite) {
    const RenderOptions &options = job.options;
    const zkhost::Scene &scene = job.scene;
    // Called for its checks alone; the result is dropped, and each worker builds its own from its
    // host's scene.
    buildRenderScene(scene);  // every object is checked before any module loads
    // More workers than rows would leave some idle: 16 jobs for a picture 4 rows high become 4.
    int jobs = std::min(options.jobs, options.height);
    Progress progress(options.progress, options.height);
    renderInWorkers(
        options.width, options.height, jobs, format, pixelFloats, pixels,
        [&]() -> std::unique_ptr<RowWorker> {
            // The worker is prepared before it is handed over, so the pool can ask it for rows
            // straight away.
            auto worker = std::make_unique<RenderWorker>(options, scene);
            worker->prepare(options.width, options.height, options.samples);
            return std::make_unique<Rows>(std::move(worker));
        },
        [&](int y, int done) {
            // The two numbers differ: done is how many rows are finished, y is the one that has
            // just arrived.
            progress.update(done);
            rowDone(y);
        },
        nonFinite);
    progress.finish();
}

}  // namespace

void settleImage(RenderOptions &options, const zkhost::Scene &scene) {
    // The scene's size is used only when both dimensions are 0. Each one then falls back by
    // itself: a scene with width 800 and no height gives 800 by the default height.
    if (options.width == 0 && options.height == 0) {
        options.width = scene.image.width ? scene.image.width : zkhost::kDefaultWidth;
        options.height = scene.image.height ? scene.image.height : zkhost::kDefaultHeight;
    }
    // The first nonzero value wins: the options', the scene's, then the default.
    if (options.samples == 0)
        options.samples = scene.image.samples ? scene.image.samples : zkhost::kDefaultSamples;
}

zkhost::Json probe(const RenderOptions &given, int x, int y) {
    const Job job = jobOf(given);
    const RenderOptions &options = job.options;
    // Tested only after jobOf, since the size may come from the scene. Pixels count from 0, so in
    // a 640x480 image 639,479 is the last.
    if (x < 0 || y < 0 || x >= options.width || y >= options.height)
        throw zkhost::UsageError("pixel " + std::to_string(x) + "," + std::to_string(y) +
                                 " is outside the " + std::to_string(options.width) + "x" +
                                 std::to_string(options.height) + " image");
    RenderWorker worker(options, job.scene);
    worker.prepare(options.width, options.height, options.samples);
    return worker.probe(x, y);
}

namespace {

// The number of floats stored for a pixel: R, G and B, then the channels' components in the order
// of the list. A channel of three components and one of one make 3 + 3 + 1 = 7.
size_t pixelFloatsOf(const std::vector<Channel> &channels) {
    size_t n = 3;
    for (const Channel &c : channels) n += static_cast<size_t>(channelComponents(c.source));
    return n;
}

NonFiniteReport reportOf(const std::vector<Channel> &channels, std::vector<NonFinite> counts) {
    NonFiniteReport report;
    // The names follow the order of a pixel's floats as pixelFloatsOf counts them, so that
    // counts[i] belongs to components[i].
    report.components = {"R", "G", "B"};
    for (const Channel &c : channels)
        for (const std::string &name : channelComponentNames(c)) report.components.push_back(name);
    report.counts = std::move(counts);
    return report;
}

// Throws only in strict mode. The file writers call it after the render and before any output, so
// a refused picture leaves nothing written by this run.
void checkStrict(const RenderOptions &options, const NonFiniteReport &report) {
    if (options.strict && report.any())
        throw Error(zkhost::inputName(options.scenePath) +
                    ": values not finite: " + report.describe());
}

}  // namespace

bool NonFiniteReport::any() const {
    for (const NonFinite &n : counts)
        if (n.count > 0) return true;
    return false;
}

std::string NonFiniteReport::describe() const {
    std::string text;
    // Stops at the shorter list, since names and counts are filled separately. Components without
    // a bad value are skipped: three in G, the first at x = 10 and y = 4, read "3 in G (first at
    // pixel 10,4)", and the text is empty if there are none.
    for (size_t i = 0; i < counts.size() && i < components.size(); ++i) {
        if (counts[i].count == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(counts[i].count) + " in " + components[i] + " (first at pixel " +
                std::to_string(counts[i].x) + "," + std::to_string(counts[i].y) + ")";
    }
    return text;
}

namespace {

// Encodes the colour and the channels' pictures as PNGs, a row at a time
// as the rows come in, in order, while later rows are still being drawn.
// The position channel, scaled to the whole picture's range, waits for
// the last row.
class ChannelEncoder {
  public:
    // Keeps a reference to the options and a bare pointer to the values. Both must outlive the
    // encoder, and the values must not be reallocated while it is in use.
    ChannelEncoder(const RenderOptions &options, size_t pixelFloats, const float *values)
        : options_(options), pixelFloats_(pixelFloats), values_(values),
          arrived_(static_cast<size_t>(options.height), false),
          colour_(3 * static_cast<size_t>(options.width)),
          bytes_(3 * static_cast<size_t>(options.width)) {
        encoders_.push_back(std::make_unique<PngEncoder>(options.width, options.height));
        size_t at = 3;
        for (const Channel &channel : options.channels) {
            offsets_.push_back(at);
            // The null entry keeps the numbering regular, with channel k at encoders_[k + 1], and
            // marks the channel that finish encodes whole.
            encoders_.push_back(channel.source == ChannelSource::Position
                                    ? nullptr
                                    : std::make_unique<PngEncoder>(options.width, options.height));
            at += static_cast<size_t>(channelComponents(channel.source));
        }
    }

    // Rows coming in as 0, 2, 1 show the rule: 0 is encoded at once, 2 waits, and 1 releases both
    // 1 and 2. Nothing here takes a lock, so calls must come one at a time.
    void rowArrived(int y) {
        arrived_[static_cast<size_t>(y)] = true;
        while (next_ < options_.height && arrived_[static_cast<size_t>(next_)]) encode(next_++);
    }

    // To be called after the last row has arrived: an encoder still short of rows gives an empty
    // string, which finished turns into an error.
    ChannelPngs finish() {
        const size_t pixels =
            static_cast<size_t>(options_.width) * static_cast<size_t>(options_.height);
        ChannelPngs pngs;
        pngs.image = finished(*encoders_[0]);
        for (size_t k = 0; k < options_.channels.size(); ++k)
            pngs.channels.push_back(
                encoders_[k + 1]
                    ? finished(*encoders_[k + 1])
                    : encodePng(options_.width, options_.height,
                                channelPicture(options_.channels[k], values_, pixels,
                                               pixelFloats_, offsets_[k])));
        return pngs;
    }

  private:
    void encode(int y) {
        const size_t width = static_cast<size_t>(options_.width);
        const float *row = values_ + static_cast<size_t>(y) * width * pixelFloats_;
        // Picks the colour out of the wider pixels, because toBytes converts a run of values
        // without gaps.
        for (size_t x = 0; x < width; ++x)
            for (size_t c = 0; c < 3; ++c) colour_[3 * x + c] = row[x * pixelFloats_ + c];
        toBytes(colour_.data(), colour_.size(), bytes_.data());
        encoders_[0]->addRow(bytes_.data());
        // channelPicture is given one row as if it were a whole picture of width pixels. The
        // vector it returns lives until the end of the full statement, so its data is still there
        // while addRow reads it.
        for (size_t k = 0; k < options_.channels.size(); ++k)
            if (encoders_[k + 1])
                encoders_[k + 1]->addRow(
                    channelPicture(options_.channels[k], row, width, pixelFloats_, offsets_[k])
                        .data());
    }
    static std::string finished(PngEncoder &png) {
        std::string bytes = png.finish();
        if (bytes.empty()) throw Error("cannot encode the PNG image");
        return bytes;
    }

    const RenderOptions &options_;
    const size_t pixelFloats_;
    const float *values_;
    std::vector<std::unique_ptr<PngEncoder>> encoders_;  // the colour's, then each channel's
    std::vector<size_t> offsets_;                         // each channel's first value
    std::vector<bool> arrived_;
    int next_ = 0;  // the first row not yet encoded
    std::vector<float> colour_;
    std::vector<uint8_t> bytes_;
};

// A null pngs means that only the values are wanted, as for an EXR; no encoder is made then.
ChannelRender channelRender(const Job &job, ChannelPngs *pngs) {
    const RenderOptions &options = job.options;
    ChannelRender result;
    result.pixelFloats = pixelFloatsOf(options.channels);
    // Given its full size before the encoder and the workers take the address of its data.
    // Resizing it later would leave them with a dangling pointer.
    result.values.assign(static_cast<size_t>(options.width) * static_cast<size_t>(options.height) *
                             result.pixelFloats,
                         0.0f);
    std::vector<NonFinite> counts;
    std::unique_ptr<ChannelEncoder> encoder;
    if (pngs)
        encoder =
            std::make_unique<ChannelEncoder>(options, result.pixelFloats, result.values.data());
    renderPixels(
        job, RowFormat::Linear, result.pixelFloats, result.values.data(),
        [&](int y) {
            if (encoder) encoder->rowArrived(y);
        },
        counts);
    result.nonFinite = reportOf(options.channels, std::move(counts));
    result.image = imageOf(options.width, options.height);
    const size_t pixels = static_cast<size_t>(options.width) * static_cast<size_t>(options.height);
    // The colour is also copied out into an image of its own, as the values have pixelFloats
    // floats a pixel and an Image has three.
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < 3; ++c)
            result.image.rgb[3 * i + c] = result.values[i * result.pixelFloats + c];
    // Has to happen before result is handed over, since the position channel is still read from
    // its values.
    if (encoder) *pngs = encoder->finish();
    return result;
}

}  // namespace

ChannelRender renderWithChannels(const RenderOptions &options, ChannelPngs *pngs) {
    return channelRender(jobOf(options), pngs);
}

Image render(const RenderOptions &given, RenderTimes *times) {
    Clock::time_point start = Clock::now();
    const Job job = jobOf(given);
    const RenderOptions &options = job.options;
    Image image = imageOf(options.width, options.height);
    std::vector<NonFinite> counts;
    renderPixels(
        job, RowFormat::Linear, 3, image.rgb.data(), [](int) {}, counts);
    // Nothing is encoded on this path, so the whole time counts as the workers'. Loading the scene
    // is included, as the clock starts before jobOf.
    if (times) {
        times->workers = since(start);
        times->after = 0;
    }
    return image;
}

namespace {

// NAME.png, diffuse -> NAME.diffuse.png.
std::string channelFile(const std::string &output, const Channel &channel) {
    // The last dot starts the extension, and the channel's name goes in front of it, so the
    // format's suffix stays at the end.
    const size_t dot = output.find_last_of('.');
    return output.substr(0, dot) + "." + channel.name + output.substr(dot);
}

NonFiniteReport writeChannels(const Job &job) {
    const RenderOptions &options = job.options;
    // All names are checked before the render, so a file that cannot be written is found before
    // time is spent. Standard output is a single stream and cannot take several PNGs.
    for (const Channel &c : options.channels)
        if (options.format == ImageFormat::Png) {
            if (options.output == "-")
                throw zkhost::UsageError("-o -: channels as PNG need a file name");
            zkhost::checkWritable(channelFile(options.output, c), "the channel");
        }
    ChannelPngs pngs;
    ChannelRender r = channelRender(job, options.format == ImageFormat::Png ? &pngs : nullptr);
    checkStrict(options, r.nonFinite);
    if (options.format == ImageFormat::Exr) {
        std::vector<ExrPlane> planes;
        // Only the three colour floats of each pixel are zeroed: with 7 floats a pixel, index 9 is
        // 9 % 7 = 2, the second pixel's B. Channel values stay as they are; a whole channel holds
        // integer bits, which may look like a NaN when read as a float.
        for (size_t i = 0; i < r.values.size(); ++i)
            if (!std::isfinite(r.values[i]) && (i % r.pixelFloats) < 3) r.values[i] = 0;
        const char *rgb[3] = {"R", "G", "B"};
        for (size_t c = 0; c < 3; ++c)
            planes.push_back({rgb[c], r.values.data() + c, r.pixelFloats, false});
        // Walks the channels by the same offsets as the encoder: the colour first, then each
        // channel after the one before. This relies on a channel having as many names as
        // pixelFloatsOf counted components for it.
        size_t at = 3;
        for (const Channel &channel : options.channels) {
            const std::vector<std::string> names = channelComponentNames(channel);
            for (size_t k = 0; k < names.size(); ++k)
                planes.push_back({names[k], r.values.data() + at + k, r.pixelFloats,
                                  channelIsWhole(channel.source)});
            at += names.size();
        }
        zkhost::writeOutput(options.output, encodeExr(options.width, options.height, planes),
                            "the image");
        return r.nonFinite;
    }
    zkhost::writeOutput(options.output, pngs.image, "the image");
    for (size_t k = 0; k < options.channels.size(); ++k)
        zkhost::writeOutput(channelFile(options.output, options.channels[k]), pngs.channels[k],
                            "the channel");
    return r.nonFinite;
}

}  // namespace

// A PNG's rows are encoded as they arrive, in order, while later rows are
// still being drawn: after the last row only the rest of the encoding is
// left.  An EXR keeps the linear values and is written after the render.
NonFiniteReport renderToFile(const RenderOptions &given, RenderTimes *times) {
    Clock::time_point start = Clock::now(), lastRow = start;
    // jobOf checks the options again; doing it here too means bad options are reported before the
    // output path is tried.
    checkOptions(given);
    // Before the render, so that a typo in the folder costs no render time.
    zkhost::checkWritable(given.output, "the image");
    const Job job = jobOf(given);
    const RenderOptions &options = job.options;
    if (!options.channels.empty()) return writeChannels(job);
    std::string file;
    std::vector<NonFinite> counts;
    if (options.format == ImageFormat::Exr) {
        Image image(options.width, options.height);
        renderPixels(
            job, RowFormat::Linear, 3, image.rgb.data(), [](int) {}, counts);
        // All rows are in by now, so the time from here on is encoding and writing.
        lastRow = Clock::now();
        // The report takes the counts by value. They are copied here, not moved, because the
        // return at the end needs them once more.
        checkStrict(options, reportOf({}, counts));
        file = encodeExr(image);
    } else {
        const size_t stride = static_cast<size_t>(options.width) * 3;
        // The workers deliver display bytes for a PNG, so the buffer needs one byte a component, a
        // quarter of what floats would take.
        std::vector<uint8_t> pixels(stride * options.height);
        std::vector<bool> arrived(static_cast<size_t>(options.height), false);
        PngEncoder png(options.width, options.height);
        int next = 0;   // the first row not yet encoded
        int count = 0;  // rows arrived
        renderPixels(
            job, RowFormat::Display, 3, pixels.data(),
            [&](int y) {
                // Counts arrivals instead of looking at y, because the last row to arrive need not
                // be the bottom one.
                if (++count == options.height) lastRow = Clock::now();
                arrived[static_cast<size_t>(y)] = true;
                while (next < options.height && arrived[static_cast<size_t>(next)])
                    png.addRow(pixels.data() + stride * static_cast<size_t>(next++));
            },
            counts);
        // Tested before the file is finished, although most of it may be encoded by now: the bytes
        // are still in memory, and an error here drops them.
        checkStrict(options, reportOf({}, counts));
        file = png.finish();
        if (file.empty()) throw Error("cannot encode the PNG image");
    }
    zkhost::writeOutput(options.output, file, "the image");
    if (times) {
        // The two times meet at the last row's arrival, so together they cover the call from its
        // start to the end of the write.
        times->workers = std::chrono::duration<double>(lastRow - start).count();
        times->after = since(lastRow);
    }
    return reportOf({}, counts);
}

}  // namespace zkrender
