// The fuzz targets, one per input the system takes from outside:
//
//   state_S             a stored state of server S in either encoding, round
//                       tripped alone or after the options panel with OK
//   softlight_envelope  Soft Light's envelope data inside its state
//   scene               a scene file, through one frame of shading
//   samples             a samples file, shaded in a fixed scene
//   module_file         arbitrary bytes given to the loader as a file
//   mesh_obj            an OBJ file, mesh_gltf a glTF file (JSON, its buffers
//                       embedded as base64) and mesh_glb a GLB file, each
//                       named by a scene, read and drawn by the renderer
//   image               a PNG or EXR file (the first byte picks), read as
//                       compare reads it and compared with itself
//
// S is lanry, softlight, velvet, transparent, orvel, deform or field.  A
// target aborts (fuzz::fail) when the system breaks a promise it makes for
// every input; bad input itself is fine as long as it gets a clear error
// (zkhost::Error) or a safe result.
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/sample.h"
#ifdef ZK_FUZZ_RENDER
#include "zkrender/compare.h"
#include "zkrender/renderer.h"
#include "zkrender/tracer.h"
#endif

namespace fuzz {
namespace {

using zkhost::Encoding;
using zkhost::State;

State stateOf(Encoding encoding, const uint8_t *data, size_t size) {
    State state;
    state.encoding = encoding;
    state.data.assign(reinterpret_cast<const char *>(data), size);
    return state;
}

// Loads a state of one integer line into a throwaway instance, which leaves
// the module's memory of the last integer read at `value`.
void prime(zkhost::Host &host, const Server &server, int value) {
    Instance instance(host, server);
    instance.load(State::fromLines({" " + std::to_string(value)}));
}

// What every stored state must survive, in both encodings of the save: a
// second load of the same input reads the same whatever was loaded before;
// save, load, save gives the same bytes twice; a copy saves what its source
// saves; shading changes no setting.
void roundTrips(zkhost::Host &host, const Server &server, const State &input) {
    prime(host, server, 0);
    Instance first(host, server);
    first.load(input);
    prime(host, server, 1);
    Instance again(host, server);
    again.load(input);
    for (Encoding encoding : {Encoding::Text, Encoding::Binary}) {
        const std::string in = std::string(" (saved as ") + zkhost::encodingName(encoding) + ")";
        State saved = first.save(encoding);
        expectSame(saved, again.save(encoding),
                   "the same state read after another load reads differently" + in);
        Instance reloaded(host, server);
        reloaded.load(saved);
        expectSame(saved, reloaded.save(encoding), "save, load and save again differ" + in);
        Instance copy(host, server);
        copy.copyFrom(first);
        expectSame(saved, copy.save(encoding), "a copy saves other settings" + in);
    }
    State before = first.save(Encoding::Binary);
    first.shade(0, 0.0);
    first.shade(1, 1.0 / 30);
    expectSame(before, first.save(Encoding::Binary), "shading changed the settings");
}

// Every slider shows a value within its range and every colour channel one
// within 0 to 255, whatever the state held.
void checkShown(const zkhost::PanelRecord &panel) {
    for (const zkhost::ControlRecord &control : panel.controls) {
        const zkhost::Json &value = control.valueAtOpen;
        const std::string where = "panel \"" + panel.title + "\": \"" + control.label + "\"";
        if (control.typeName == "MiniSliderControl") {
            long long shown = value.get<long long>();
            long long low = control.description.at("minimum").get<long long>();
            long long high = control.description.at("maximum").get<long long>();
            if (shown < low || shown > high)
                fail(where + " shows " + std::to_string(shown) + " outside " + std::to_string(low) +
                     " to " + std::to_string(high));
        } else if (control.typeName == "MiniRGBControl") {
            for (const zkhost::Json &channel : value) {
                long long shown = channel.get<long long>();
                if (shown < 0 || shown > 255)
                    fail(where + " shows the channel " + std::to_string(shown));
            }
        }
    }
}

// Load, open the panel and confirm it untouched, twice; what it leaves
// must show within range and round-trip like any loaded state.
void throughPanel(zkhost::Host &host, const Server &server, const State &input) {
    Instance instance(host, server);
    instance.load(input);
    for (int opening = 0; opening < 2; ++opening) {
        const zkhost::PanelRecord *panel = instance.options(zkhost::ScriptedUser());
        if (!panel) fail(std::string(server.server) + " showed no panel");
        checkShown(*panel);
    }
    roundTrips(host, server, instance.save(input.encoding));
}

// The first byte chooses: bit 0 the encoding (binary when set), bit 1
// whether the state goes through the panel first.  The rest is the stored
// state.  The seeds start with a digit 0 to 3, so text seeds stay text.
// One target per server, not per path: each path shares most of its code
// with the others, and fewer targets get more time each in a long run.
void stateTarget(const Server &server, const uint8_t *data, size_t size) {
    if (size == 0) return;
    const State input =
        stateOf(data[0] & 1 ? Encoding::Binary : Encoding::Text, data + 1, size - 1);
    zkhost::Host host(smallScene());
    if (data[0] & 2)
        throughPanel(host, server, input);
    else
        roundTrips(host, server, input);
}

// The first byte chooses: bit 0 the encoding (binary when set), bit 1
// whether the user presses the envelope button, bit 2 whether the editor
// then removes the envelope.  The rest follows the envelope marker of a
// Soft Light state: the envelope's own data, then the light index and the
// colour level.
void softLightEnvelopeTarget(const uint8_t *data, size_t size) {
    if (size == 0) return;
    const unsigned flags = data[0];
    const Encoding encoding = flags & 1 ? Encoding::Binary : Encoding::Text;
    State input;
    input.encoding = encoding;
    if (encoding == Encoding::Binary)
        input = State::fromHex("00000001 3f000000 bf800000");
    else
        input = State::fromLines({" 1", " 0.500000", " -1.000000"});
    input.data.append(reinterpret_cast<const char *>(data) + 1, size - 1);

    const Server &softLight = server("softlight");
    zkhost::Host host(smallScene());
    {
        Instance instance(host, softLight);
        instance.load(input);
        if (host.envelopes().live() != 1) fail("the envelope marker made no envelope");
        roundTrips(host, softLight, input);
        if (flags & 2) {
            if (flags & 4) host.envelopes().script({zkhost::EnvelopeAnswer{true, {}}});
            instance.options(zkhost::ScriptedUser().press("E"));
            roundTrips(host, softLight, instance.save(encoding));
        }
        instance.shade(3, 0.1);
    }
    if (host.envelopes().live() != 0)
        fail(std::to_string(host.envelopes().live()) + " envelopes outlived their instances");
}

// One frame of the scene's instances, then a sample at the centroid of each
// object's first polygons and one with the defaults.
void shadeScene(zkhost::SceneSession &session, const zkhost::Scene &scene) {
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const zkhost::Object &object = scene.objects[i];
        for (size_t j = 0; j <= object.polygons.size() && j < 4; ++j) {
            ShadeSample sample = zkhost::defaultSample(&object);
            if (j < object.polygons.size()) placeAtCentroid(sample, object, j);
            zkhost::SampleContext context(scene);
            context.attach(sample);
            session.shade(i, sample);
            zkhost::sampleJson(sample).dump();
        }
    }
}

bool namesOnlyDeliverables(const zkhost::Scene &scene) {
    for (const zkhost::Object &object : scene.objects) {
        if (object.displacement && !isDeliverable(object.displacement->module)) return false;
        for (const zkhost::InstanceEntry &shader : object.shaders)
            if (!isDeliverable(shader.module)) return false;
    }
    return true;
}

// The renderer's view of the scene, drawn 4 by 4 pixels at its first
// frame by the renderer's own shading (a clear error is fine).
void drawScene(const zkhost::Scene &scene) {
#ifdef ZK_FUZZ_RENDER
    zkrender::RenderScene view = zkrender::buildRenderScene(scene);
    zkrender::prepareFrame(view, scene.time);
    zkrender::Tracer tracer;
    std::string error;
    if (!tracer.build(view, error)) return;
    const zkrender::Renderer renderer(view, tracer);
    float row[4 * 3];
    for (int y = 0; y < 4; ++y) renderer.renderRow(y, 4, 4, 1, row);
#else
    (void)scene;
#endif
}

// Mesh files named in a scene read relative to it: the scene target's
// seeds name the files of meshes/.
const char *const kSceneFile = ZK_FUZZ_DIR "/meshes/fuzz.json";

void sceneTarget(const uint8_t *data, size_t size) {
    try {
        zkhost::Scene scene = zkhost::parseScene(
            zkhost::parseJson(std::string(reinterpret_cast<const char *>(data), size), kSceneFile),
            kSceneFile);
        drawScene(scene);
        if (!namesOnlyDeliverables(scene)) return;
        zkhost::Host host(std::move(scene));
        zkhost::SceneSession session(host, deliverables());
        session.start();
        session.frame();
        shadeScene(session, host.scene());
        session.cleanup();
    } catch (const zkhost::Error &) {
        // A clear error is the sound answer to a bad scene.
    }
}

// The scene every shader of every deliverable is attached to, with one
// frame done, made on first use and kept.
struct ShadingScene {
    zkhost::Host host;
    zkhost::SceneSession session;
    ShadingScene()
        : host(zkhost::loadScene(ZK_FUZZ_DIR "/shading-scene.json")),
          session(host, deliverables()) {
        session.start();
        session.frame();
    }
};

void samplesTarget(const uint8_t *data, size_t size) {
    static ShadingScene *shading = new ShadingScene;
    shading->host.makeCurrent();
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::string where = "fuzz.jsonl:" + std::to_string(number);
        zkhost::SampleContext context(shading->host.scene());
        const zkhost::Object *object = nullptr;
        ShadeSample sample;
        try {
            sample = zkhost::parseSample(zkhost::parseJson(line, where), shading->host.scene(),
                                         context, where, &object);
        } catch (const zkhost::Error &) {
            return;  // zkhost stops at the first bad line
        }
        context.attach(sample);
        shading->session.shade(*object, sample);
        zkhost::Json out = zkhost::sampleJson(sample);
        out["calls"] = context.calls;
        out.dump(-1, ' ', false, zkhost::Json::error_handler_t::replace);
    }
}

// A folder of this process's own for the module files it writes.
const std::string &scratchFolder() {
    static const std::string folder = [] {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zk-fuzz-module-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) fail("cannot make a scratch folder from " + pattern);
        // Gone when the process that made it exits and every input's file
        // is gone (a file left tells of a crash).
        static char made[4096];
        static pid_t maker = getpid();
        snprintf(made, sizeof made, "%s", name.data());
        atexit([] {
            if (getpid() == maker) rmdir(made);
        });
        return std::string(name.data());
    }();
    return folder;
}

// The module's own code is part of the input, and loading a module runs
// its start-up and clean-up functions: a fault or hang with the program
// counter in the module file's mapping is the module's, which no check of
// the host can prevent.  Such a run ends quietly; every other fault goes on
// to the fuzzer's and sanitizers' handlers.
class ModuleCodeGuard {
  public:
    explicit ModuleCodeGuard(const std::string &path) {
        snprintf(path_, sizeof path_, "%s", path.c_str());
        struct sigaction action = {};
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignals; ++i) sigaction(kSignal[i], &action, &previous_[i]);
    }
    ~ModuleCodeGuard() {
        for (size_t i = 0; i < kSignals; ++i) sigaction(kSignal[i], &previous_[i], nullptr);
    }
    ModuleCodeGuard(const ModuleCodeGuard &) = delete;
    ModuleCodeGuard &operator=(const ModuleCodeGuard &) = delete;

  private:
    static constexpr size_t kSignals = 6;
    static constexpr int kSignal[kSignals] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGALRM};

    static uintptr_t programCounter(void *context) {
        const auto *machine = &static_cast<ucontext_t *>(context)->uc_mcontext;
#if defined(__x86_64__)
        return static_cast<uintptr_t>(machine->gregs[REG_RIP]);
#elif defined(__i386__)
        return static_cast<uintptr_t>(machine->gregs[REG_EIP]);
#elif defined(__aarch64__)
        return static_cast<uintptr_t>(machine->pc);
#else
        (void)machine;
        return 0;
#endif
    }
    // Whether `pc` lies in a mapping of the module file (read from
    // /proc/self/maps with system calls only: this runs in a handler).
    static bool inModule(uintptr_t pc) {
        static char maps[1 << 22];
        const int file = open("/proc/self/maps", O_RDONLY);
        if (file < 0) return false;
        size_t length = 0;
        for (ssize_t n; length < sizeof maps - 1 &&
                        (n = read(file, maps + length, sizeof maps - 1 - length)) > 0;)
            length += static_cast<size_t>(n);
        close(file);
        maps[length] = '\0';
        for (char *line = maps; *line;) {
            char *end = strchr(line, '\n');
            if (end) *end = '\0';
            char *rest = nullptr;
            const uintptr_t begin = strtoull(line, &rest, 16);
            const uintptr_t finish = strtoull(rest + 1, nullptr, 16);
            const char *name = strchr(line, '/');
            if (pc >= begin && pc < finish) return name && strcmp(name, path_) == 0;
            if (!end) break;
            line = end + 1;
        }
        return false;
    }
    static void handler(int signal, siginfo_t *info, void *context) {
        if (inModule(programCounter(context))) {
            static const char note[] = "fuzz: a fault in the module's own code, not the host's\n";
            (void)!write(2, note, sizeof note - 1);
            unlink(path_);
            _exit(0);
        }
        size_t i = 0;
        while (kSignal[i] != signal) ++i;
        const struct sigaction &before = previous_[i];
        if (signal == SIGALRM) {  // the fuzzer's timer: hand it on, keep guarding
            if (before.sa_flags & SA_SIGINFO)
                before.sa_sigaction(signal, info, context);
            else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
                before.sa_handler(signal);
            return;
        }
        // A fault recurs when the handler returns, now under the handler
        // it had before; a trap is raised again.
        sigaction(signal, &before, nullptr);
        if (signal == SIGTRAP) raise(signal);
    }

    static char path_[4096];
    static struct sigaction previous_[kSignals];
};
char ModuleCodeGuard::path_[4096];
struct sigaction ModuleCodeGuard::previous_[ModuleCodeGuard::kSignals];
constexpr int ModuleCodeGuard::kSignal[];

// The input as the file at path, which the target then reads as a user's.
void writeInput(const std::string &path, const uint8_t *data, size_t size) {
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) fail("cannot write " + path);
    for (size_t done = 0; done < size;) {
        ssize_t wrote = write(file, data + done, size - done);
        if (wrote <= 0) fail("cannot write " + path);
        done += static_cast<size_t>(wrote);
    }
    close(file);
}

void moduleFileTarget(const uint8_t *data, size_t size) {
    // A fresh name for every input: the system loader would hand back a
    // library it still holds under the same name instead of reading the file.
    static unsigned long count = 0;
    const std::string path =
        scratchFolder() + "/module-" + std::to_string(++count) + zkhost::moduleSuffix();
    writeInput(path, data, size);
    try {
        const ModuleCodeGuard guard(path);
        // The module's startup and shutdown are its own code, which is part
        // of the input: a mutated one may break the calling convention and
        // make the host fault after it returns, as no check can prevent.
        zkhost::Module module(path, zkhost::Module::Unstarted{});
        for (const zkhost::ServerInfo &info : module.servers()) (void)info.serverName.size();
    } catch (const zkhost::Error &) {
        // The one-line refusal is the sound answer to a file that is no module.
    }
    unlink(path.c_str());
}

// The input written as a mesh file, then a scene naming it read, built for
// the renderer and drawn.  The reader's one-line error is the sound answer
// to a bad file.
void meshTarget(const char *suffix, const uint8_t *data, size_t size) {
    static unsigned long count = 0;
    const std::string path = scratchFolder() + "/mesh-" + std::to_string(++count) + suffix;
    writeInput(path, data, size);
    const zkhost::Json json = {
        {"lights", {{{"name", "Key"}, {"type", 1}, {"position", {2, 3, 4}}}}},
        {"objects",
         {{{"name", "Mesh"},
           {"geometry", {{"type", suffix[1] == 'o' ? "obj" : "gltf"}, {"file", path}}}}}}};
    try {
        zkhost::Scene scene = zkhost::parseScene(json, scratchFolder() + "/scene.json");
        for (const zkhost::Object &object : scene.objects)
            for (const std::vector<int> &polygon : object.polygons)
                for (int index : polygon)
                    if (index < 0 || static_cast<size_t>(index) >= object.points.size())
                        fail("a polygon names point " + std::to_string(index) + " of " +
                             std::to_string(object.points.size()));
        drawScene(scene);
    } catch (const zkhost::Error &error) {
        const std::string text = error.what();
        if (text.find('\n') != std::string::npos || text.size() > 1000)
            fail("the error is not one short line: " + zkhost::brief(text, 200));
    }
    unlink(path.c_str());
}

#ifdef ZK_FUZZ_RENDER
// An image compare reads: a one-line refusal, or an image within the
// limits that compares equal to itself in every channel.
void imageTarget(const uint8_t *data, size_t size) {
    if (size == 0) return;
    static unsigned long count = 0;
    const std::string path =
        scratchFolder() + "/image-" + std::to_string(++count) + (data[0] & 1 ? ".exr" : ".png");
    writeInput(path, data + 1, size - 1);
    zkrender::ChannelImage image;
    std::string error;
    if (zkrender::readChannels(path, image, error)) {
        if (image.names.size() != image.planes.size() || image.names.empty())
            fail("an image whose channels and planes disagree");
        const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
        for (const std::vector<float> &plane : image.planes)
            if (plane.size() != pixels) fail("a plane of the wrong size");
        const zkrender::Comparison c = zkrender::compareImages(image, image, 0);
        if (!c.mismatch.empty() || c.beyond != 0) fail("an image differs from itself");
    } else if (error.find('\n') != std::string::npos || error.size() > 1000) {
        fail("the error is not one short line: " + zkhost::brief(error, 200));
    }
    unlink(path.c_str());
}
#endif

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TargetFunction target(const std::string &name) {
    using namespace std::placeholders;
    if (startsWith(name, "state_"))
        return std::bind(stateTarget, std::cref(server(name.substr(6))), _1, _2);
    if (name == "softlight_envelope") return softLightEnvelopeTarget;
    if (name == "scene") return sceneTarget;
    if (name == "samples") return samplesTarget;
    if (name == "module_file") return moduleFileTarget;
    if (name == "mesh_obj") return std::bind(meshTarget, ".obj", _1, _2);
    if (name == "mesh_gltf") return std::bind(meshTarget, ".gltf", _1, _2);
    if (name == "mesh_glb") return std::bind(meshTarget, ".glb", _1, _2);
#ifdef ZK_FUZZ_RENDER
    if (name == "image") return imageTarget;
#endif
    fail("no fuzz target \"" + name + "\"");
}

}  // namespace fuzz
