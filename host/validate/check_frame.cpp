// The checks of a server at work: frames and samples, displacement passes,
// withheld globals, and what is left at the end.
#include <string.h>

#include <algorithm>
#include <set>

#include "checks.h"
#include "heap.h"

namespace zkhost::validate {
namespace {

// A scene in which a shader has something to shade: at least one ordinary
// light, so that withholding a global can make a difference.
Scene litScene(Rng &rng, int level) {
    Scene scene = randomScene(rng, level);
    Light sun;
    sun.name = "Validator Sun";
    sun.id = 0x2000FFFF;
    sun.type = ZK_LIGHT_DISTANT;
    // Already of unit length: 0.36 + 0.64 = 1.
    sun.direction = {0, -0.6, -0.8};
    sun.position = {0, 5, 5};
    scene.lights.insert(scene.lights.begin(), sun);
    // Types outside 0 to 2 become point lights, so every light in the scene is of an ordinary
    // kind.
    for (Light &light : scene.lights)
        if (light.type < 0 || light.type > 2) light.type = ZK_LIGHT_POINT;
    return scene;
}

// The set sorts the names and merges repeats: b, a, b comes out as "a", "b".
std::string names(const std::vector<std::string> &list) {
    std::set<std::string> unique(list.begin(), list.end());
    std::string text;
    for (const std::string &name : unique) text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text;
}

// Evaluates a sample on the guarded slot and holds the module to what
// evaluate may do: touch nothing but the sample, look nothing up, allocate
// nothing, call back only with the host's context.
ShadeSample evaluateGuarded(Subject &subject, void *instance, Guarded<ShadeSample> &slot,
                            SampleHost &host, const ShadeSample &input,
                            const HostAnswers &answers) {
    ShadeSample *placed = slot.place(input);
    host.attach(*placed, answers);
    // Taken after attach has filled in the context and callbacks, so that the comparison below
    // sees only what evaluate changed.
    const ShadeSample attached = *placed;
    // Empties the log, so that the names in a lookup failure come from this evaluate and not from
    // earlier calls.
    takeProbeLog();
    subject.evaluate(instance, placed);
    if (size_t spoiled = slot.spoiledBefore())
        fail(format("evaluate wrote outside the sample: %zu bytes before it", spoiled));
    if (placed->hostContext != attached.hostContext || placed->illuminate != attached.illuminate ||
        placed->rayCast != attached.rayCast)
        fail("evaluate overwrote the host's context or callbacks in the sample");
    if (subject.evaluateLookups() > 0)
        fail("evaluate looked up " + plural(subject.evaluateLookups(), "global", "globals") + " (" +
             names(takeProbeLog()) + "); it may look nothing up");
    if (subject.evaluateAllocations() > 0)
        fail("evaluate allocated " + plural(subject.evaluateAllocations(), "block", "blocks") +
             "; it may allocate nothing");
    if (!host.incident.empty()) fail("evaluate: " + host.incident);
    return *placed;
}

}  // namespace

// Evaluates random samples on three differently set instances per scene, over successive frames.
// Each sample runs twice from the same input, so a difference can only come from something the
// module kept between the two calls.
void checkSample(CheckContext &c) {
    Host &host = useScene(c, Scene());
    Subject subject(c.module, c.server, host, c.check);
    subject.activate();
    Guarded<ShadeSample> slot;
    SampleHost answers;

    const int scenes = std::max(2, c.level());
    const int frames = 3;
    // The 3 is the number of instances per scene. With 2 scenes and a count of 1800 this is 1800 /
    // (2 * 3 * 3) = 100 samples per instance and frame; a count below 18 still gives one each.
    const long perInstance = std::max<long>(1, c.count() / (scenes * frames * 3));
    long samples = 0;
    for (int k = 0; k < scenes; ++k) {
        note("scene %d of %d", k + 1, scenes);
        useScene(c, randomScene(c.rng, c.level()));
        const Scene &scene = host.scene();
        const std::vector<State> fresh = freshSaves(subject);
        Pool pool(subject);
        Passes passes(c.module, host, c.check);
        const ItemId object = scene.objects.empty() ? 0 : scene.objects.front().id;
        // A fresh instance, one from a random stored record, one with random
        // panel settings.
        std::vector<void *> instances{pool.create(object), pool.create(object)};
        // The saved state picked here sets both the encoding and the starting point of the random
        // record loaded into the second instance.
        const State &base = c.rng.pick(fresh);
        subject.load(instances[1], base.encoding == Encoding::Text
                                       ? randomTextRecord(c.rng, c.level(), {base})
                                       : randomBinaryRecord(c.rng, c.level(), {base}));
        void *third = pool.create(object);
        instances.push_back(third);
        randomSettings(subject, c.rng, third);
        // init runs once, after all settings are in place; prepareFrame then runs on every
        // instance before any sample of that frame.
        for (void *instance : instances) subject.init(instance);

        for (int f = 0; f < frames; ++f) {
            const int frame = scene.frame + f;
            // Thirty frames to the second: frame 45 is at 1.5 seconds.
            const double time = frame / 30.0;
            note("scene %d, frame %d", k + 1, frame);
            passes.frame();
            for (void *instance : instances) subject.prepareFrame(instance, frame, time);
            for (size_t i = 0; i < instances.size(); ++i)
                for (long n = 0; n < perInstance; ++n) {
                    note("scene %d, frame %d, instance %zu, sample %ld", k + 1, frame, i + 1,
                         n + 1);
                    ShadeSample input;
                    // Clears the padding and any field that randomSample leaves alone, so that no
                    // stray stack bytes reach the module.
                    memset(&input, 0, sizeof input);
                    HostAnswers scripted;
                    randomSample(c.rng, scene, input, scripted);
                    const ShadeSample first =
                        evaluateGuarded(subject, instances[i], slot, answers, input, scripted);
                    // Starts from input again, not from the first result, which evaluate has
                    // already changed.
                    const ShadeSample second =
                        evaluateGuarded(subject, instances[i], slot, answers, input, scripted);
                    std::string diff = sampleDifference(first, second);
                    if (!diff.empty())
                        fail("the same sample evaluated twice gives another result: " + diff);
                    ++samples;
                }
        }
        // Pairs with init, once the last frame of the scene is done.
        for (void *instance : instances) subject.cleanup(instance);
    }
    c.figures["samples"] = samples;
    c.detail = format(
        "%ld random samples over %d scenes of %d frames: nothing written outside "
        "the sample, no global looked up and nothing allocated during evaluate, "
        "the same sample twice gives the same result",
        samples, scenes, frames);
}

namespace {

// Whether a pass may allocate: an instance's first pass over a mesh (or
// over more points than before) may grow its buffers; a pass over a mesh
// it has been through must reuse them.
enum class Pass { MayGrow, Steady };

// One pass over an object's points (or `count` of them, more than it has
// taken from the start again); the points as the module left them.
std::vector<DisplaceSample> pass(Subject &subject, void *instance, const Object &object,
                                 size_t count, Guarded<DisplaceSample> &slot, Rng &rng, Pass kind) {
    // Tells the module which object the following points belong to, so it has to come before the
    // first displace.
    subject.beginPass(instance, object.id);
    const std::vector<Vec3> &deformed = object.deformedPoints();
    std::vector<DisplaceSample> out;
    for (size_t i = 0; i < count; ++i) {
        DisplaceSample point;
        if (i < object.points.size()) {
            for (int k = 0; k < 3; ++k) {
                point.objectPosition[k] = object.points[i][k];
                point.deformedPosition[k] = deformed[i][k];
            }
        } else {  // a point nobody announced
            // Beyond the mesh there is no stored point to use, so both positions get the same
            // random values.
            for (int k = 0; k < 3; ++k)
                point.objectPosition[k] = point.deformedPosition[k] = anyReal(rng);
        }
        DisplaceSample *placed = slot.place(point);
        subject.displace(instance, placed);
        if (size_t spoiled = slot.spoiledBefore())
            fail(format("evaluate wrote outside the point: %zu bytes before it", spoiled));
        // Only a steady pass is held to this; in a MayGrow pass allocations go by without a
        // failure.
        if (kind == Pass::Steady && subject.evaluateAllocations() > 0)
            fail("evaluate allocated " + plural(subject.evaluateAllocations(), "block", "blocks") +
                 " in a pass over a mesh it had been through; such a pass may allocate nothing");
        // Copied out at once, because the next point is placed in the same slot.
        out.push_back(*placed);
    }
    return out;
}

}  // namespace

// Takes one instance per object through a first pass, the same pass again, a short and a long pass
// each followed by a whole one, and at last a pass over a new mesh. Each whole pass over the old
// mesh has to match the first, which shows that beginning a pass discards what the one before left
// behind.
void checkDisplacement(CheckContext &c) {
    Host &host = useScene(c, Scene());
    Subject subject(c.module, c.server, host, c.check);
    subject.activate();
    Guarded<DisplaceSample> slot;
    // One scene runs even with a count of 0.
    const int scenes = 1 + static_cast<int>(c.count());
    long passes = 0, points = 0;
    for (int k = 0; k < scenes; ++k) {
        useScene(c, randomScene(c.rng, c.level()));
        Pool pool(subject);
        for (size_t o = 0; o < host.scene().objects.size(); ++o) {
            // A copy, since the object in the scene is replaced further down.
            const Object object = host.scene().objects[o];
            const size_t n = object.points.size();
            void *instance = pool.create(object.id);
            note("scene %d, object %zu, first pass of %zu points", k + 1, o + 1, n);
            const std::vector<DisplaceSample> first =
                pass(subject, instance, object, n, slot, c.rng, Pass::MayGrow);
            note("scene %d, object %zu, the same pass again", k + 1, o + 1);
            // Steady, because the first pass has already given the instance its chance to allocate
            // for this mesh.
            std::vector<DisplaceSample> again =
                pass(subject, instance, object, n, slot, c.rng, Pass::Steady);
            for (size_t i = 0; i < n; ++i) {
                std::string diff = pointDifference(first[i], again[i]);
                if (!diff.empty())
                    fail(format("the same pass twice moves point %zu otherwise: ", i) + diff);
            }
            // With 10 points shorter lies between 0 and 9 and longer between 11 and 18. An empty
            // mesh has no smaller count, so shorter is then 0 without asking for a number below 0.
            const size_t shorter = n ? c.rng.below(static_cast<uint32_t>(n)) : 0;
            const size_t longer = n + 1 + c.rng.below(8);
            for (size_t count : {shorter, longer}) {
                note("scene %d, object %zu, a pass of %zu points where %zu were announced", k + 1,
                     o + 1, count, n);
                // Points beyond the announced ones may be kept like a bigger mesh's.
                pass(subject, instance, object, count, slot, c.rng,
                     count > n ? Pass::MayGrow : Pass::Steady);
                note("scene %d, object %zu, a whole pass after one of %zu points", k + 1, o + 1,
                     count);
                // The module was cut off early or ran past the end just before, so this pass
                // matches the first only if it starts over from point 0. It is steady even after
                // the longer pass, since the mesh is the same.
                again = pass(subject, instance, object, n, slot, c.rng, Pass::Steady);
                for (size_t i = 0; i < n; ++i) {
                    std::string diff = pointDifference(first[i], again[i]);
                    if (!diff.empty())
                        fail(format("after a pass of %zu points where %zu were announced, the "
                                    "whole pass moves point %zu otherwise: ",
                                    count, n, i) +
                             diff);
                }
                // Counts the odd pass and the whole pass after it.
                points += static_cast<long>(count + n);
                passes += 2;
            }
            // The object changes its mesh between frames.
            note("scene %d, object %zu, a pass over a new mesh", k + 1, o + 1);
            // Starts from the old object, so the id and everything else that randomMesh leaves
            // alone stay the same and the instance meets a new mesh under a known id.
            Object changed = object;
            randomMesh(c.rng, c.level(), changed);
            host.scene().objects[o] = changed;
            // Comes after the swap and before the pass, so that what the host prepares from here
            // on is based on the new mesh.
            host.objects().reset();
            pass(subject, instance, changed, changed.points.size(), slot, c.rng, Pass::MayGrow);
            subject.describe(instance);
            subject.flags(instance);
            // The first pass, its repeat and the one over the new mesh; with the four counted in
            // the loop, that makes 7 per object. For 10 points, odd passes of 4 and 13 and a new
            // mesh of 20, the points add up to 14 + 23 + 40 = 77.
            passes += 3;
            points += static_cast<long>(2 * n + changed.points.size());
        }
    }
    c.figures["passes"] = passes;
    c.figures["points"] = points;
    c.detail = format(
        "%ld passes, %ld points: the same pass twice moves the same, passes of fewer "
        "or more points than announced harm nothing, nothing written outside the "
        "point, nothing allocated during a repeated pass",
        passes, points);
}

namespace {

// The steps of one life cycle, in order, for the globals check.
std::vector<std::string> cycleSteps(const Subject &subject) {
    // These names have to match the ones runCycle files its lookups under, since checkGlobals
    // withholds a global only at steps listed here. Displacement has no init step.
    if (subject.displacement())
        return {"create", "load", "options", "prepareFrame", "evaluate", "save", "copy", "destroy"};
    return {"create",   "load", "options", "init",   "prepareFrame",
            "evaluate", "save", "copy",    "destroy"};
}

// What one cycle leaves to compare. A shader fills shaded and a displacement server fills moved;
// the other list stays empty.
struct Cycle {
    std::vector<ShadeSample> shaded;
    std::vector<DisplaceSample> moved;
    State saved;
    std::map<std::string, std::vector<std::string>> lookups;  // by step
};

// samples and answers run in parallel: answers[i] is what the host replies while samples[i] is
// shaded.
struct CycleInputs {
    State state;
    std::vector<ShadeSample> samples;
    std::vector<HostAnswers> answers;
};

// One life cycle, `global` withheld at `at` ("" for no step, "*" for every step).
Cycle runCycle(CheckContext &c, Subject &subject, const CycleInputs &inputs,
               const std::string &global, const std::string &at) {
    Host &host = subject.host();
    Cycle cycle;
    Guarded<ShadeSample> slot;
    Guarded<DisplaceSample> point;
    SampleHost answers;
    // Without an object the id is 0, and a displacement server skips its pass, so those two steps
    // get no entry in lookups.
    const Object *object = host.scene().objects.empty() ? nullptr : &host.scene().objects.front();
    const ItemId id = object ? object->id : 0;
    void *instance = nullptr;
    void *copy = nullptr;
    // Runs before each step. At a step other than the chosen one the global is offered again, so
    // that withholding at one step doesn't carry over into the next. An empty name leaves the host
    // as it is.
    auto withheldAt = [&](const std::string &step) {
        if (global.empty()) return;
        if (at == "*" || at == step)
            host.withhold(global);
        else
            host.offer(global);
        takeProbeLog();
    };
    // Taking the log also empties it, so the next step starts with none of this one's lookups.
    auto done = [&](const std::string &step) { cycle.lookups[step] = takeProbeLog(); };
    try {
        withheldAt("create");
        instance = subject.create(id);
        done("create");
        withheldAt("load");
        subject.load(instance, inputs.state);
        done("load");
        withheldAt("options");
        // Cancel: the settings stay as loaded (the panel check holds the
        // module to that), so shading compares like with like.
        ScriptedUser cancel;
        cancel.ok = false;
        if (subject.hasInterface()) subject.options(instance, cancel);
        done("options");
        if (!subject.displacement()) {
            withheldAt("init");
            subject.init(instance);
            done("init");
            withheldAt("prepareFrame");
            subject.prepareFrame(instance, host.scene().frame, host.scene().time);
            done("prepareFrame");
            withheldAt("evaluate");
            for (size_t i = 0; i < inputs.samples.size(); ++i) {
                ShadeSample *placed = slot.place(inputs.samples[i]);
                // Attached to the placed copy, so the caller's input keeps its own context and
                // callback fields; checkGlobals has to allow for that when it compares.
                answers.attach(*placed, inputs.answers[i]);
                subject.evaluate(instance, placed);
                cycle.shaded.push_back(*placed);
            }
            done("evaluate");
        } else if (object) {
            // Starting a pass is the displacement server's counterpart to preparing a frame, so
            // its lookups are filed under the same name.
            withheldAt("prepareFrame");
            subject.beginPass(instance, id);
            done("prepareFrame");
            withheldAt("evaluate");
            for (size_t i = 0; i < object->points.size(); ++i) {
                DisplaceSample sample;
                for (int k = 0; k < 3; ++k) {
                    sample.objectPosition[k] = object->points[i][k];
                    sample.deformedPosition[k] = object->deformedPoints()[i][k];
                }
                DisplaceSample *placed = point.place(sample);
                subject.displace(instance, placed);
                cycle.moved.push_back(*placed);
            }
            done("evaluate");
        }
        withheldAt("save");
        // Saved after shading, as text. checkGlobals loads this into another instance to find out
        // how these settings shade when nothing is withheld.
        cycle.saved = subject.save(instance, Encoding::Text);
        done("save");
        withheldAt("copy");
        // The second instance is created within this step, so lookups made by its creation count
        // as the copy's.
        copy = subject.create(id);
        subject.copy(instance, copy);
        done("copy");
        withheldAt("destroy");
        subject.destroy(copy);
        // Cleared once destroyed, so that a failure in the next destroy doesn't make the catch
        // block destroy the copy a second time.
        copy = nullptr;
        subject.destroy(instance);
        instance = nullptr;
        done("destroy");
    } catch (...) {
        // Offered first, so that the destroy calls below and whatever runs after this cycle find
        // the global again.
        if (!global.empty()) host.offer(global);
        if (copy) subject.destroy(copy);
        if (instance) subject.destroy(instance);
        throw;
    }
    // The last step may have been the one that withheld it, so it is offered here as well.
    if (!global.empty()) host.offer(global);
    (void)c;
    return cycle;
}

// Compares raw bytes, padding included, so it holds only for exact copies; results that may differ
// in form go through sampleDifference.
bool same(const void *a, const void *b, size_t size) { return memcmp(a, b, size) == 0; }

}  // namespace

// Learns from one undisturbed cycle which globals each step looks up, then repeats the cycle with
// each of them withheld at each of those steps and at all steps. A withheld global may make the
// module leave a sample alone or change its settings, but it may not make it shade wrongly.
void checkGlobals(CheckContext &c) {
    Host &host = useScene(c, litScene(c.rng, c.level()));
    Subject subject(c.module, c.server, host, c.check);
    subject.activate();

    CycleInputs inputs;
    inputs.state = freshSaves(subject)[0];
    for (int i = 4 + c.level(); i > 0; --i) {
        ShadeSample sample;
        memset(&sample, 0, sizeof sample);
        HostAnswers answers;
        ordinarySample(c.rng, host.scene(), sample, answers);
        inputs.samples.push_back(sample);
        inputs.answers.push_back(answers);
    }

    note("every global offered");
    // An empty global name withholds nothing; this cycle supplies both the lookups and the
    // expected results.
    const Cycle baseline = runCycle(c, subject, inputs, "", "");
    std::map<std::string, std::vector<std::string>> stepsOf;  // global -> steps that look it up
    for (const std::string &step : cycleSteps(subject)) {
        auto found = baseline.lookups.find(step);
        // A step that didn't run has no entry, such as the pass of a displacement server in a
        // scene without objects.
        if (found == baseline.lookups.end()) continue;
        for (const std::string &name : found->second) {
            // Globals that the job itself withholds are left out, because runCycle would offer
            // them again at the end.
            if (std::find(c.job.withhold.begin(), c.job.withhold.end(), name) !=
                c.job.withhold.end())
                continue;
            auto &steps = stepsOf[name];
            // A step that looks the same global up several times is listed once.
            if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
        }
    }

    long cycles = 1;
    for (const auto &entry : stepsOf) {
        const std::string &global = entry.first;
        std::vector<std::string> steps = entry.second;
        // A global looked up in create and evaluate thus gets three cycles: withheld at create, at
        // evaluate and at every step.
        steps.push_back("*");
        for (const std::string &at : steps) {
            const std::string where = at == "*" ? "every step" : at;
            note("\"%s\" withheld at %s", global.c_str(), where.c_str());
            const Cycle withheld = runCycle(c, subject, inputs, global, at);
            // Counts the first cycle and the withheld ones; the reference cycles are not included.
            ++cycles;
            // What an instance with the same settings shades with every global.
            note("\"%s\" withheld at %s: the same settings with every global", global.c_str(),
                 where.c_str());
            // Withholding a global at create or load can leave the instance with other settings
            // than were asked for. The reference therefore loads what that instance saved and
            // shades the same samples with every global offered.
            CycleInputs again = inputs;
            again.state = withheld.saved;
            const Cycle reference = runCycle(c, subject, again, "", "");
            for (size_t i = 0; i < withheld.shaded.size(); ++i) {
                ShadeSample input = inputs.samples[i];
                // The host's fields were set on the placed copy, not on the input. Taking them
                // over here lets an untouched sample match byte for byte; without that, none would
                // count as unchanged.
                input.hostContext = withheld.shaded[i].hostContext;
                input.illuminate = withheld.shaded[i].illuminate;
                input.rayCast = withheld.shaded[i].rayCast;
                // Shaded as with every global: as in the first cycle, or as an
                // instance with the settings this cycle ended with.
                if (same(&withheld.shaded[i], &input, sizeof input) ||
                    sampleDifference(withheld.shaded[i], baseline.shaded[i]).empty() ||
                    sampleDifference(withheld.shaded[i], reference.shaded[i]).empty())
                    continue;
                fail(format("with \"%s\" withheld at %s, evaluate neither left sample %zu "
                            "unchanged nor shaded it as with every global: ",
                            global.c_str(), where.c_str(), i + 1) +
                     sampleDifference(reference.shaded[i], withheld.shaded[i]));
            }
            // Each point has to match either the reference or the first cycle. Unlike a sample, a
            // point left where it was gets no exemption of its own.
            for (size_t i = 0; i < withheld.moved.size() && i < reference.moved.size(); ++i)
                if (!pointDifference(withheld.moved[i], reference.moved[i]).empty() &&
                    !pointDifference(withheld.moved[i], baseline.moved[i]).empty())
                    fail(format("with \"%s\" withheld at %s, point %zu moved otherwise: ",
                                global.c_str(), where.c_str(), i + 1) +
                         pointDifference(reference.moved[i], withheld.moved[i]));
        }
    }
    // Writes into the host's tables, in this check or the ones before it
    // in this process: the tables were restored after each.
    const std::vector<std::string> writes = takeTableWrites();
    // Names only the first write and counts the others: three writes give the first and "(and 2
    // more)".
    if (!writes.empty())
        fail(writes.front() +
             (writes.size() > 1 ? format(" (and %zu more)", writes.size() - 1) : std::string()));
    // The map's keys, so each global appears once however many steps look it up.
    std::vector<std::string> looked;
    for (const auto &entry : stepsOf) looked.push_back(entry.first);
    c.figures["cycles"] = cycles;
    c.detail = looked.empty()
                   ? std::string("the module looks no global up")
                   : plural(static_cast<long long>(looked.size()), "global", "globals") +
                         " looked up (" + names(looked) +
                         "), each withheld in turn at every step that looks it up and at all: "
                         "no crash, samples unchanged or shaded as with every global";
}

// Runs whole life cycles and compares the number of live heap blocks after the first with the
// number after the last. A module that frees what it takes ends where the first cycle left it,
// however many follow.
void checkLeaks(CheckContext &c) {
    Host &host = useScene(c, litScene(c.rng, c.level()));
    Subject subject(c.module, c.server, host, c.check);
    subject.activate();
    const ItemId id = host.scene().objects.front().id;
    const std::vector<State> fresh = freshSaves(subject);
    // Life cycles of its own, so that the count means something when this
    // check runs alone.
    auto cycle = [&] {
        // Local to the cycle, so the pool is gone before the blocks are counted.
        Pool pool(subject);
        void *instance = pool.create(id);
        void *other = pool.create(id);
        // Takes the second of the fresh saves, so freshSaves has to return at least two.
        subject.load(instance, fresh[1]);
        if (subject.hasInterface()) randomSettings(subject, c.rng, instance);
        subject.copy(instance, other);
        subject.save(other, Encoding::Text);
        if (subject.displacement()) {
            Guarded<DisplaceSample> slot;
            const Object &object = host.scene().objects.front();
            // The instance is new in each cycle, so this is its first pass and may allocate.
            pass(subject, instance, object, object.points.size(), slot, c.rng, Pass::MayGrow);
        } else {
            shadeOrdinarySamples(subject, instance, c.rng, 0, 0.0);
        }
    };
    // The first cycle may leave what a module keeps for the whole process
    // (a C runtime linked into it keeps buffers for its printf and scanf);
    // further cycles must leave nothing more.
    cycle();
    // Both figures are taken at the same moment: the total decides whether the check fails, and
    // the counts by tag only tell where the extra blocks came from.
    const long kept = heap::liveBlocks();
    const auto keptByTag = heap::liveByTag();
    const long cycles = c.count();
    for (long i = 0; i < cycles; ++i) {
        // The cycle before the loop was number 1, so with a count of 5 the notes run from 2 of 6
        // to 6 of 6.
        note("life cycle %ld of %ld", i + 2, cycles + 1);
        cycle();
    }
    // Compares totals, so a tag that grew by 3 while another shrank by 3 is no failure.
    if (heap::liveBlocks() > kept) {
        std::string where;
        for (const auto &entry : heap::liveByTag()) {
            // A tag that was missing after the first cycle counts as 0 then. One that went from 2
            // blocks to 5 is listed with 3, and tags that stayed level or shrank are left out.
            auto before = keptByTag.find(entry.first);
            const long more =
                entry.second.first - (before == keptByTag.end() ? 0 : before->second.first);
            if (more > 0)
                where += format("%s%ld allocated in %s", where.empty() ? "" : "; ", more,
                                entry.first.c_str());
        }
        fail(format("%ld life cycles after the first left %ld blocks more: ", cycles,
                    heap::liveBlocks() - kept) +
             where);
    }
    c.figures["cycles"] = cycles + 1;
}

}  // namespace zkhost::validate
