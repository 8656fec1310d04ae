#include "server.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "look.h"
#include "module_worker.h"
#include "page.h"
#include "render_loop.h"
#include "scene_edit.h"
#include "zkhost/command_options.h"
#include "zkhost/error.h"
#include "zkhost/io.h"
#include "zkhost/json.h"
#include "zkrender/job.h"

extern char **environ;

namespace zkserve {

using zkhost::Error;

namespace {

// Requests are small JSON records; nothing the page sends comes near this.
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr size_t kMaxEnvelopeKeys = 1000;
constexpr int kMaxServeSide = 4096;
constexpr size_t kMaxModelFiles = 500;  // listed from the scene's folder  // as --size takes it
// A connection that sends nothing for this long is closed, between
// requests and within one.
constexpr int kIdleSeconds = 2;
// Each connection has a thread of its own, so that idle or slow ones hold
// up nobody else; past this many, new ones wait to be accepted.
constexpr int kMaxConnections = 1024;
// Lighting set-ups the page saves: names the row shows, not whole texts.
constexpr size_t kMaxLightingName = 64;
constexpr size_t kMaxLightings = 100;
// Status requests that may wait for a render at once, per client address.
constexpr int kMaxWaitsPerClient = 8;
// A module call taking longer is taken for a hang.
constexpr int kModuleCallSeconds = 20;

// httplib's task queue with a thread per connection instead of a fixed
// pool, which a few idle sockets could fill.
class ConnectionThreads : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> task) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return running_ < kMaxConnections; });
        ++running_;
        lock.unlock();
        std::thread([this, task = std::move(task)] {
            task();
            std::lock_guard<std::mutex> guard(mutex_);
            --running_;
            changed_.notify_all();
        }).detach();
    }
    void shutdown() override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return running_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
};

// The page's secret: it comes with the page and goes with every API
// request, which a page elsewhere cannot learn.
std::string newToken() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error("cannot make the page's token: " + std::string(strerror(errno)));
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

bool sameSecret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// Reads errno, so it has to be called straight after the failing call, before another one can
// change it.
std::string systemReason() { return strerror(errno); }

// Only the last extension goes: "/a/look.v2.json" gives "look.v2". A name whose only dot comes
// first, such as ".look", is kept whole.
std::string stemOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A scene whose objects deform over time; "deformed" points stand still.
bool sceneIsAnimated(const zkhost::Scene &scene) {
    for (const zkhost::Object &object : scene.objects)
        if (!object.deformers.empty()) return true;
    return false;
}

// Turns the page's answer into the one a panel takes: the word "remove", or keys put in order of
// time. Keys at the same time keep the order they were sent in, so [[2,1],[0,5],[2,3]] becomes
// (0,5), (2,1), (2,3).
zkhost::EnvelopeAnswer envelopeFrom(const Json &json) {
    zkhost::EnvelopeAnswer answer;
    if (json.is_string() && json.get<std::string>() == "remove") {
        answer.remove = true;
        return answer;
    }
    if (!json.is_array() || json.empty() || json.size() > kMaxEnvelopeKeys)
        throw Error("envelope: expected \"remove\" or 1 to " + std::to_string(kMaxEnvelopeKeys) +
                    " keys [time, value]");
    for (const Json &key : json) {
        if (!key.is_array() || key.size() != 2 || !key[0].is_number() || !key[1].is_number())
            throw Error("envelope: each key is [time, value]");
        answer.keys.emplace_back(key[0].get<double>(), key[1].get<double>());
    }
    std::stable_sort(answer.keys.begin(), answer.keys.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return answer;
}

// The result refers into `body`, which must outlive it. A member that is present but null counts
// as given; its type is for the caller to check.
const Json &field(const Json &body, const char *name) {
    if (!body.is_object() || !body.contains(name))
        throw Error(std::string("request: \"") + name + "\" is missing");
    return body[name];
}

// Both limits are allowed values. A number written with a fraction, even 3.0, is parsed as
// floating point and refused.
long long integerField(const Json &body, const char *name, long long low, long long high) {
    const Json &value = field(body, name);
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
        throw Error(std::string("request: \"") + name + "\" must be an integer " +
                    std::to_string(low) + " to " + std::to_string(high));
    return value.get<long long>();
}

void startBrowser(const std::string &url) {
    std::string opener = "xdg-open";
    char *argv[] = {opener.data(), const_cast<char *>(url.c_str()), nullptr};
    pid_t pid;
    // posix_spawnp returns the error number itself and does not report through errno, hence
    // strerror(failed). A browser that cannot start is only a message; the server runs on.
    int failed = posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ);
    if (failed != 0) {
        fprintf(stderr, "zkhost: cannot start a browser (%s); open %s\n", strerror(failed),
                url.c_str());
        return;
    }
    // Somebody has to collect the opener when it ends, or it stays as a zombie; a detached thread
    // does so without holding up the server.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The scene without the instances switched off on the page (shaders taken
// from the end first, so that the indices of the others hold).
Json withoutInstances(Json scene, const std::vector<SlotPlace> &places,
                      const std::set<size_t> &off) {
    for (auto at = off.rbegin(); at != off.rend(); ++at) {
        if (*at >= places.size()) continue;
        const SlotPlace &place = places[*at];
        Json &object = scene["objects"][place.object];
        Json *owner = &object;
        if (!place.surface.empty()) {
            if (!object.contains("surfaces") || !object["surfaces"].contains(place.surface))
                continue;
            owner = &object["surfaces"][place.surface];
        }
        if (place.displacement)
            object.erase("displacement");
        else if (owner->contains("shaders") && place.shader < (*owner)["shaders"].size())
            (*owner)["shaders"].erase(place.shader);
    }
    return scene;
}

using Vec = std::array<double, 3>;
Vec vecOf(const Json &json, Vec otherwise) {
    if (!json.is_array() || json.size() != 3) return otherwise;
    for (const Json &v : json)
        if (!v.is_number()) return otherwise;
    return {json[0].get<double>(), json[1].get<double>(), json[2].get<double>()};
}
Vec unit(Vec v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0) return v;
    return {v[0] / length, v[1] / length, v[2] / length};
}

struct LightingSetup {
    std::string name;
    Json scene;
    bool saved = false;  // one of the scene's "lightings"
};

// The scene under each set-up the user saved (its "lightings").
void savedSetups(const Json &scene, std::vector<LightingSetup> &setups) {
    const Json saved = scene.value("lightings", Json::object());
    if (!saved.is_object()) return;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        Json variant = scene;
        variant["lights"] = it.value();
        setups.push_back({it.key(), std::move(variant), true});
    }
}

// The lighting row: the scene's own lights, set-ups made from them with
// the first light (the key) moved to the camera's left, right and behind
// the objects, each travelling down and across the view, then the saved
// ones.
std::vector<LightingSetup> lightingSetups(const Json &scene) {
    std::vector<LightingSetup> setups = {{"the scene's", scene}};
    if (!scene.contains("lights") || !scene["lights"].is_array() || scene["lights"].empty() ||
        !scene["lights"][0].is_object()) {
        savedSetups(scene, setups);
        return setups;
    }
    const Json camera = scene.value("camera", Json::object());
    const Vec eye = vecOf(camera.value("position", Json()), {0, 0, 5});
    const Vec target = vecOf(camera.value("target", Json()), {0, 0, 0});
    const Vec forward = unit({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    // The camera's right, level with the ground.
    Vec right = unit({-forward[2], 0, forward[0]});
    if (right[0] == 0 && right[2] == 0) right = {1, 0, 0};
    struct Setup {
        const char *name;
        double across, ahead;  // along the camera's right and its view
    };
    for (const Setup &setup :
         {Setup{"key from the left", 1, 0.5}, Setup{"key from the right", -1, 0.5},
          Setup{"key from behind", 0, -1}}) {
        const Vec travel = unit({setup.across * right[0] + setup.ahead * forward[0],
                                 setup.across * right[1] + setup.ahead * forward[1] - 0.6,
                                 setup.across * right[2] + setup.ahead * forward[2]});
        Json variant = scene;
        Json &key = variant["lights"][0];
        if (key.contains("direction")) key["direction"] = {travel[0], travel[1], travel[2]};
        if (key.contains("position")) {
            const Vec at = vecOf(key["position"], {0, 0, 0});
            const double distance = std::sqrt((at[0] - target[0]) * (at[0] - target[0]) +
                                              (at[1] - target[1]) * (at[1] - target[1]) +
                                              (at[2] - target[2]) * (at[2] - target[2]));
            key["position"] = {target[0] - travel[0] * distance, target[1] - travel[1] * distance,
                               target[2] - travel[2] * distance};
        }
        setups.push_back({setup.name, std::move(variant)});
    }
    savedSetups(scene, setups);
    return setups;
}

// The page's uploaded model files, in a folder of this server's own (mode
// 0700, made at the first upload) that goes when the server ends; the
// client's name for a file is never a path here.
class UploadFolder {
  public:
    UploadFolder() = default;
    UploadFolder(const UploadFolder &) = delete;
    UploadFolder &operator=(const UploadFolder &) = delete;
    ~UploadFolder() {
        for (const std::string &file : files_) ::unlink(file.c_str());
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    // Writes `bytes` as a new file whose name ends in `name`; its path.
    std::string write(const std::string &name, const std::string &bytes) {
        if (path_.empty()) {
            const char *tmp = getenv("TMPDIR");
            std::string folder =
                std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/zkhost-uploads-XXXXXX";
            if (!::mkdtemp(folder.data()))
                throw Error("upload: cannot make a private folder for it: " +
                            std::string(strerror(errno)));
            path_ = folder;
        }
        const std::string file = path_ + "/" + std::to_string(++count_) + "-" + name;
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw Error("upload: cannot keep " + name + ": " + strerror(errno));
        files_.push_back(file);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const std::string why = strerror(errno);
                ::close(fd);
                drop(file);
                throw Error("upload: cannot keep " + name + ": " + why);
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        return file;
    }
    void drop(const std::string &file) {
        ::unlink(file.c_str());
        files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
    }

  private:
    std::string path_;
    unsigned long count_ = 0;
    std::vector<std::string> files_;
};

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string base64(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        text += digits[(n >> 18) & 63];
        text += digits[(n >> 12) & 63];
        text += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return text;
}

}  // namespace

namespace {
// The colour and each channel as the PNGs `render --channels` writes, after
// one line of JSON that names them in order with their byte counts and the
// lowest and highest value each picture shows.
void writeChannelRender(const zkrender::RenderOptions &options) {
    zkrender::ChannelPngs pngs;
    zkrender::ChannelRender r = zkrender::renderWithChannels(options, &pngs);
    const size_t pixels = static_cast<size_t>(options.width) * static_cast<size_t>(options.height);
    std::vector<std::string> pictures = {std::move(pngs.image)};
    Json parts = Json::array({{{"name", "image"}, {"bytes", pictures[0].size()}}});
    size_t at = 3;
    for (size_t c = 0; c < options.channels.size(); ++c) {
        const zkrender::Channel &channel = options.channels[c];
        const size_t components = static_cast<size_t>(zkrender::channelComponents(channel.source));
        float low = 0, high = 0;
        bool any = false;
        for (size_t i = 0; i < pixels; ++i)
            for (size_t k = 0; k < components; ++k) {
                float v = r.values[i * r.pixelFloats + at + k];
                if (!std::isfinite(v)) continue;
                if (!any || v < low) low = v;
                if (!any || v > high) high = v;
                any = true;
            }
        pictures.push_back(std::move(pngs.channels[c]));
        parts.push_back(
            {{"name", channel.name}, {"bytes", pictures.back().size()}, {"range", {low, high}}});
        at += components;
    }
    const std::string header = Json({{"parts", parts}}).dump() + "\n";
    fwrite(header.data(), 1, header.size(), stdout);
    for (const std::string &picture : pictures) fwrite(picture.data(), 1, picture.size(), stdout);
    fflush(stdout);
}

// A render process dies with the server, and takes its render workers
// (its process group) along.
void endGroup(int) { ::kill(0, SIGKILL); }
}  // namespace

int serveWorker() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = endGroup;
    sigaction(SIGHUP, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP, 0, 0, 0);
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        text.append(buffer, n);
        if (text.size() > (size_t{256} << 20)) throw Error("render request: too large");
    }
    Json request = zkhost::parseJson(text, "render request");
    if (!request.is_object()) throw Error("render request: not JSON");
    // The server died before the death signal was armed.
    if (request.contains("parent") && request["parent"] != static_cast<long long>(::getppid()))
        return 1;
    zkrender::RenderOptions options;
    options.scenePath = request.at("path").get<std::string>();
    options.scene = request.at("scene");
    options.width = request.at("width").get<int>();
    options.height = request.at("height").get<int>();
    options.samples = request.at("samples").get<int>();
    options.jobs = request.at("jobs").get<int>();
    options.modulesDir = request.at("modules").get<std::string>();
    options.withhold = request.at("withhold").get<std::vector<std::string>>();
    if (request.contains("frame") && !request["frame"].is_null()) {
        options.frameGiven = true;
        options.frame = request["frame"].get<int>();
    }
    if (request.contains("probe")) {
        // As render --probe prints it.
        const Json &pixel = request["probe"];
        const std::string printed =
            zkrender::probe(options, pixel.at(0).get<int>(), pixel.at(1).get<int>())
                .dump(2, ' ', false, Json::error_handler_t::replace) +
            "\n";
        fwrite(printed.data(), 1, printed.size(), stdout);
        fflush(stdout);
        return 0;
    }
    if (request.contains("channels")) {
        options.channels = zkrender::parseChannels(request["channels"].get<std::string>());
        writeChannelRender(options);
        return 0;
    }
    zkrender::Image image = zkrender::render(options);
    const std::string png =
        zkrender::encodePng(image.width, image.height, zkrender::toBytes(image));
    fwrite(png.data(), 1, png.size(), stdout);
    fflush(stdout);
    return 0;
}

int serve(const ServeOptions &given) {
    const bool fromFile = !zkhost::isStandardStream(given.scenePath);
    // A Save killed half-way leaves its temporary beside the scene.
    if (fromFile) zkhost::removeStaleOutputs(given.scenePath);
    zkhost::Scene scene = zkrender::loadRenderScene(given.scenePath);
    ServeOptions options = given;
    if (options.width == 0 && options.height == 0) {
        options.width = scene.image.width ? scene.image.width : zkhost::kDefaultWidth;
        options.height = scene.image.height ? scene.image.height : zkhost::kDefaultHeight;
    }
    options.samples = fullPassSamples(options.samples, scene.image.samples);
    zkrender::buildRenderScene(scene);  // a renderer key the file gets wrong is told now
    const bool animated = sceneIsAnimated(scene);
    const int sceneFrame = scene.frame;
    // A write to a worker that died is an error, not the server's end.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> names;
    const std::vector<SlotPlace> places = slotPlaces(scene);
    for (const SlotPlace &place : places) names.push_back(slotWhere(scene, place));
    std::set<size_t> switchedOff;  // instances the page switched off (under lookMutex)
    ModuleWorker worker(
        options.executable,
        {{"path", options.scenePath},
         {"scene", scene.json},
         {"modules", options.modulesDir},
         {"withhold", options.withhold}},
        [names](size_t slot) {
            return slot < names.size() ? names[slot] : "instance " + std::to_string(slot);
        },
        kModuleCallSeconds);
    std::mutex lookMutex;  // the module worker takes one call at a time
    Look look(std::move(scene), worker);

    Json base = {{"path", options.scenePath},     {"width", options.width},
                 {"height", options.height},      {"jobs", options.jobs},
                 {"modules", options.modulesDir}, {"withhold", options.withhold},
                 {"channels", kPageChannels},     {"parent", static_cast<long long>(::getpid())}};
    // Ctrl-C and a terminate request stop the server in order, so that a
    // render under way is killed with its group: every thread blocks the
    // two signals, and one thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A cancelled render's own workers, orphaned when it is killed, come to
    // this process, which reaps them with the render (runWorker).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    RenderLoop renders(options.executable, base, options.samples);
    Json frameNow = nullptr;  // null: the scene's own frame and time

    // An uploaded model may be as large as the mesh readers take; every
    // other request is held to kMaxRequestBytes.
    const uint64_t uploadLimit = zkhost::meshFileLimit();
    UploadFolder uploads;
    std::map<std::string, std::string> uploaded;  // its file -> its name (under lookMutex)

    httplib::Server server;
    server.new_task_queue = [] { return new ConnectionThreads; };
    server.set_payload_max_length(std::max<uint64_t>(kMaxRequestBytes, uploadLimit));
    server.set_read_timeout(kIdleSeconds, 0);
    server.set_keep_alive_timeout(kIdleSeconds);
    server.set_write_timeout(10, 0);
    const std::string token = newToken();
    std::string page = kPage;
    const std::string slot = "{{ZK_TOKEN}}";
    for (size_t at = page.find(slot); at != std::string::npos; at = page.find(slot))
        page.replace(at, slot.size(), token);

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.listen.c_str());
        if (port <= 0) throw Error("cannot listen on " + options.listen + ": " + systemReason());
    } else if (!server.bind_to_port(options.listen.c_str(), port)) {
        throw Error("cannot listen on " + options.listen + ":" + std::to_string(port) + ": " +
                    systemReason());
    }
    // Only pages this server gave out may drive it: a page elsewhere that
    // makes the browser call the loopback address sends its own Origin, and
    // a name rebound to the loopback address sends its own Host.
    std::set<std::string> hosts;
    for (const std::string &name :
         {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), options.listen})
        hosts.insert(name + ":" + std::to_string(port));
    std::set<std::string> origins;
    for (const std::string &host : hosts) origins.insert("http://" + host);

    server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        auto refuse = [&](int status, const std::string &why) {
            res.status = status;
            res.set_content(Json({{"error", why}}).dump(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        };
        if (req.get_header_value_count("Host") > 1 || req.get_header_value_count("Origin") > 1)
            return refuse(400, "a request carries one Host and at most one Origin");
        if (!hosts.count(req.get_header_value("Host")))
            return refuse(403, "this server answers only to its own address");
        if (req.has_header("Origin") && !origins.count(req.get_header_value("Origin")))
            return refuse(403, "requests from other sites are refused");
        const bool upload = req.path == "/api/upload";
        if (req.method == "POST" &&
            req.get_header_value("Content-Type")
                    .rfind(upload ? "application/octet-stream" : "application/json", 0) != 0)
            return refuse(415, upload ? "an upload carries the file's bytes "
                                        "(application/octet-stream)"
                                      : "requests carry JSON");
        if (req.path.rfind("/api/", 0) == 0 &&
            !sameSecret(req.has_header("X-Zk-Token") ? req.get_header_value("X-Zk-Token")
                                                     : req.get_param_value("token"),
                        token))
            return refuse(403, "the request lacks the page's token (load the page again)");
        // Told before the body is read, so that nobody waits for it.
        if (req.has_header("Content-Length") &&
            std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) >
                (upload ? uploadLimit : kMaxRequestBytes)) {
            res.set_header("Connection", "close");
            return refuse(413, upload ? "the model file is larger than " +
                                            std::to_string(uploadLimit / zkhost::kMiB) +
                                            " MiB, the most the mesh readers take "
                                            "(ZKHOST_MESH_LIMIT)"
                                      : "the request is too large");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto reply = [](httplib::Response &res, const Json &json) {
        res.set_content(json.dump(-1, ' ', false, Json::error_handler_t::replace),
                        "application/json");
    };
    // Runs a page request; an error the host or a module gives is the answer.
    auto handle = [&](auto body) {
        return [&, body](const httplib::Request &req, httplib::Response &res) {
            try {
                Json input = Json::object();
                if (req.method == "POST") {
                    // A body sent without its length is held to the limit here.
                    if (req.body.size() > kMaxRequestBytes) {
                        res.status = 413;
                        throw Error("the request is too large");
                    }
                    // Depth-limited: a request's scene is copied and walked.
                    input = zkhost::parseJson(req.body, "request");
                }
                reply(res, body(input));
            } catch (const std::exception &error) {
                if (res.status < 400) res.status = 400;
                reply(res, {{"error", error.what()}});
            }
        };
    };

    server.Get("/", [&page](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                       "script-src 'self' 'unsafe-inline'; img-src 'self' data:");
        res.set_header("Cache-Control", "no-store");  // the token is this server's only
        res.set_content(page, "text/html; charset=utf-8");
    });
    // The camera the page starts from: the file's, or where the reader's
    // framing put it (no camera, or "frame": true) at the page's aspect, so
    // that an orbit turns the view the page shows.  Call with lookMutex held.
    auto pageCamera = [&](const Json &json) {
        const Json camera = json.value("camera", Json::object());
        if (json.contains("camera") &&
            !(camera.is_object() && camera.value("frame", false) == true))
            return camera;
        zkhost::Scene read = zkhost::parseScene(json, options.scenePath);
        const auto [width, height] = renders.size();
        zkhost::frameCamera(read, static_cast<double>(width) / height);
        const zkhost::Camera &c = read.camera;
        return Json{{"position", {c.position[0], c.position[1], c.position[2]}},
                    {"target", {c.target[0], c.target[1], c.target[2]}},
                    {"up", {c.up[0], c.up[1], c.up[2]}},
                    {"fov", c.fov}};
    };
    server.Get("/api/scene", handle([&](const Json &) {
                   std::lock_guard<std::mutex> lock(lookMutex);
                   const Json &json = look.sceneJson();
                   return Json{
                       {"file", options.scenePath.substr(options.scenePath.find_last_of('/') + 1)},
                       {"title", json.value("title", "")},
                       {"about", json.value("about", "")},
                       {"animated", animated},
                       {"frames", {options.firstFrame, options.lastFrame}},
                       {"frame", frameNow.is_null() ? Json(sceneFrame) : frameNow},
                       {"size", {renders.size().first, renders.size().second}},
                       {"sceneSize", {options.width, options.height}},
                       {"maxSide", kMaxServeSide},
                       {"samples", options.samples},
                       {"instances", look.instances()},
                       {"camera", pageCamera(json)},
                       {"lights", json.value("lights", Json::array())},
                       {"lightings", json.value("lightings", Json::object())}};
               }));
    server.Get("/api/instance", [&](const httplib::Request &req, httplib::Response &res) {
        handle([&](const Json &) {
            std::lock_guard<std::mutex> lock(lookMutex);
            const std::string id = req.get_param_value("id");
            char *end = nullptr;
            unsigned long value = strtoul(id.c_str(), &end, 10);
            if (id.empty() || *end) throw Error("request: \"id\" must be a number");
            return look.view(value);
        })(req, res);
    });
    auto idOf = [&](const Json &body) {
        return static_cast<size_t>(
            integerField(body, "id", 0, static_cast<long long>(look.size()) - 1));
    };
    auto controlOf = [&](const Json &body) {
        return static_cast<int>(integerField(body, "control", 0, 100000));
    };
    // A null frame keeps the file's own frame and time.
    // What the page shows: the scene Save writes, less the instances
    // switched off.  Call with lookMutex held.
    auto shownScene = [&] { return withoutInstances(look.sceneJson(), places, switchedOff); };
    auto submit = [&] { renders.submit(shownScene(), frameNow, sceneFrame); };
    server.Post("/api/set", handle([&](const Json &body) {
                    std::lock_guard<std::mutex> lock(lookMutex);
                    size_t id = idOf(body);
                    look.set(id, controlOf(body),
                             zkhost::userValueFromJson(field(body, "value"), "value"));
                    submit();
                    return look.view(id);
                }));
    server.Post("/api/press", handle([&](const Json &body) {
                    std::lock_guard<std::mutex> lock(lookMutex);
                    size_t id = idOf(body);
                    std::optional<zkhost::EnvelopeAnswer> answer;
                    if (body.contains("envelope")) answer = envelopeFrom(body["envelope"]);
                    look.press(id, controlOf(body), answer);
                    submit();
                    return look.view(id);
                }));
    server.Post("/api/editor", handle([&](const Json &body) {
                    std::lock_guard<std::mutex> lock(lookMutex);
                    auto keys = look.editorKeys(idOf(body), controlOf(body));
                    Json out = {{"editor", keys.has_value()}, {"keys", Json::array()}};
                    if (keys)
                        for (const auto &key : *keys)
                            out["keys"].push_back({key.first, key.second});
                    return out;
                }));
    server.Post("/api/close", handle([&](const Json &body) {
                    std::lock_guard<std::mutex> lock(lookMutex);
                    size_t id = idOf(body);
                    const Json &ok = field(body, "ok");
                    if (!ok.is_boolean()) throw Error("request: \"ok\" must be true or false");
                    look.close(id, ok.get<bool>());
                    submit();
                    return look.view(id);
                }));
    server.Post("/api/frame", handle([&](const Json &body) {
                    std::lock_guard<std::mutex> lock(lookMutex);
                    frameNow = integerField(body, "frame", options.firstFrame, options.lastFrame);
                    submit();
                    return Json{{"frame", frameNow}};
                }));
    // One pixel, rendered apart from the page's renders with the scene as
    // the page holds it, at the full pass's samples.
    server.Post(
        "/api/probe", handle([&](const Json &body) {
            Json request = base;
            const auto [width, height] = renders.size();
            request["width"] = width;
            request["height"] = height;
            request.erase("channels");
            request["probe"] = {integerField(body, "x", 0, width - 1),
                                integerField(body, "y", 0, height - 1)};
            request["samples"] = options.samples;
            {
                std::lock_guard<std::mutex> lock(lookMutex);
                request["scene"] = shownScene();
                request["frame"] = frameNow;
            }
            std::vector<uint8_t> output;
            std::string error;
            if (!runWorker(options.executable, request, output, error, [] { return false; }))
                throw Error("probe: " + error);
            return Json{{"pixel", request["probe"]},
                        {"text", std::string(output.begin(), output.end())}};
        }));
    // Switches an instance off or back on in the page's render (Save keeps it).
    server.Post("/api/enabled", handle([&](const Json &body) {
                    std::lock_guard<std::mutex> lock(lookMutex);
                    size_t id = idOf(body);
                    if (!body.contains("on") || !body["on"].is_boolean())
                        throw Error("request: \"on\" must be true or false");
                    if (body["on"].get<bool>())
                        switchedOff.erase(id);
                    else
                        switchedOff.insert(id);
                    submit();
                    return Json{{"off", Json(switchedOff)}};
                }));
    // The lighting row: the page's scene under each set-up, at half the
    // width and height, one render after the other beside the page's.
    std::mutex lightingMutex;  // one row at a time
    server.Post(
        "/api/lighting", handle([&](const Json &) {
            std::lock_guard<std::mutex> row(lightingMutex);
            Json request = base;
            request.erase("channels");
            const auto [width, height] = renders.size();
            request["width"] = std::max(1, width / 2);
            request["height"] = std::max(1, height / 2);
            request["samples"] = options.samples;
            Json shown;
            {
                std::lock_guard<std::mutex> lock(lookMutex);
                shown = shownScene();
                request["frame"] = frameNow;
            }
            Json views = Json::array();
            for (const LightingSetup &setup : lightingSetups(shown)) {
                request["scene"] = setup.scene;
                std::vector<uint8_t> png;
                std::string error;
                if (!runWorker(options.executable, request, png, error, [] { return false; }))
                    throw Error("lighting \"" + setup.name + "\": " + error);
                views.push_back({{"name", setup.name},
                                 {"saved", setup.saved},
                                 {"lights", setup.scene.value("lights", Json::array())},
                                 {"png", "data:image/png;base64," + base64(png)}});
            }
            return Json{{"views", views}, {"size", {request["width"], request["height"]}}};
        }));
    // The camera and the lights, edited on the page: the scene they make is
    // read as render reads it before it is taken; the lights keep their
    // names and order, which the modules' panels list.
    auto setSceneKey = [&](const std::string &key, const Json &value) {
        std::lock_guard<std::mutex> lock(lookMutex);
        Json candidate = look.sceneJson();
        if (key == "lights") {
            const Json &old = candidate.value("lights", Json::array());
            bool same = value.is_array() && value.size() == old.size();
            for (size_t i = 0; same && i < old.size(); ++i)
                same = value[i].is_object() && value[i].value("name", Json()) == old[i]["name"];
            if (!same) throw Error("lights: the page edits the scene's lights, not their names");
        }
        if (value.is_null())
            candidate.erase(key);
        else
            candidate[key] = value;
        zkrender::buildRenderScene(zkhost::parseScene(candidate, options.scenePath));
        look.setSceneKey(key, value);
        submit();
        return Json{{key, value}};
    };
    // Model files in the scene's folder, which the page may bring in.
    auto modelFiles = [&] {
        std::vector<std::string> files;
        // A scene from standard input has no folder of its own.
        if (!fromFile) return files;
        const size_t slash = options.scenePath.find_last_of('/');
        const std::string where =
            slash == std::string::npos ? "." : options.scenePath.substr(0, slash + 1);
        DIR *folder = ::opendir(where.c_str());
        if (!folder) return files;
        while (dirent *entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name[0] != '.' && modelExtension(name)) files.push_back(name);
            if (files.size() >= kMaxModelFiles) break;
        }
        ::closedir(folder);
        std::sort(files.begin(), files.end());
        return files;
    };
    server.Get("/api/models", handle([&](const Json &) { return Json{{"files", modelFiles()}}; }));
    // A model file becomes an object of the scene, read as render reads it
    // (its size within the readers' limits), named after the file (with a
    // number when the name is taken) and placed in view.  Call with
    // lookMutex held.
    auto addModel = [&](const std::string &file, const std::string &fileName) {
        Json candidate = look.sceneJson();
        std::set<std::string> taken;
        for (const Json &object : candidate.value("objects", Json::array()))
            taken.insert(object.value("name", ""));
        std::string name = stemOf(fileName);
        for (int n = 2; taken.count(name); ++n) name = stemOf(fileName) + " " + std::to_string(n);
        const char *extension = modelExtension(fileName);
        const bool obj = extension && std::strcmp(extension, ".obj") == 0;
        Json object = {{"name", name},
                       {"geometry", {{"type", obj ? "obj" : "gltf"}, {"file", file}}}};
        candidate["objects"].push_back(object);
        const zkhost::Scene read = zkhost::parseScene(candidate, options.scenePath);
        const auto [width, height] = renders.size();
        const Json placed =
            placementInView(read, read.objects.back(), static_cast<double>(width) / height);
        if (!placed.is_null()) {
            object["position"] = placed["position"];
            object["scale"] = placed["scale"];
            candidate["objects"].back() = object;
        }
        zkrender::buildRenderScene(zkhost::parseScene(candidate, options.scenePath));
        look.addObject(object);
        submit();
        return Json{{"object", object}};
    };
    // Only a name listed from the scene's folder is taken.
    server.Post("/api/add-model", handle([&](const Json &body) {
                    const std::string file = body.value("file", "");
                    const std::vector<std::string> files = modelFiles();
                    if (std::find(files.begin(), files.end(), file) == files.end())
                        throw Error("add model: no model file \"" + file +
                                    "\" in the scene's folder");
                    std::lock_guard<std::mutex> lock(lookMutex);
                    return addModel(file, file);
                }));
    // An uploaded model file: its bytes kept in the private folder under a
    // name of the server's making, then brought in as one of the folder.
    server.Post("/api/upload", [&](const httplib::Request &req, httplib::Response &res) {
        try {
            if (req.body.size() > uploadLimit) {
                res.status = 413;
                throw Error("upload: the model file is larger than " +
                            std::to_string(uploadLimit / zkhost::kMiB) + " MiB");
            }
            const std::string name = safeModelName(req.get_param_value("name"));
            if (req.body.empty()) throw Error("upload: " + name + " is empty");
            checkSelfContained(req.body, name);
            std::lock_guard<std::mutex> lock(lookMutex);
            const std::string file = uploads.write(name, req.body);
            try {
                reply(res, addModel(file, name));
                uploaded[file] = name;
            } catch (const std::exception &error) {
                uploads.drop(file);
                // Named as the user knows it, not by the private folder.
                std::string why = error.what();
                replaceAll(why, file, name);
                throw Error(why);
            }
        } catch (const std::exception &error) {
            if (res.status < 400) res.status = 400;
            reply(res, {{"error", error.what()}});
        }
    });
    server.Post("/api/camera", handle([&](const Json &body) {
                    return setSceneKey("camera", body.value("camera", Json()));
                }));
    server.Post("/api/lights", handle([&](const Json &body) {
                    return setSceneKey("lights", body.value("lights", Json()));
                }));
    // The present lights saved under a name as a lighting set-up of the
    // scene ("lightings"), or a saved one removed.
    server.Post("/api/lightings", handle([&](const Json &body) {
                    const Json &name = field(body, "name");
                    if (!name.is_string() || name.get<std::string>().empty() ||
                        name.get<std::string>().size() > kMaxLightingName)
                        throw Error("lighting: a name of 1 to " + std::to_string(kMaxLightingName) +
                                    " bytes");
                    Json setups;
                    {
                        std::lock_guard<std::mutex> lock(lookMutex);
                        const Json now = look.sceneJson();
                        setups = now.value("lightings", Json::object());
                        if (!setups.is_object()) setups = Json::object();
                        if (body.value("remove", false))
                            setups.erase(name.get<std::string>());
                        else
                            setups[name.get<std::string>()] = now.value("lights", Json::array());
                    }
                    if (setups.size() > kMaxLightings)
                        throw Error("lighting: at most " + std::to_string(kMaxLightings) +
                                    " saved set-ups");
                    return setSceneKey("lightings", setups.empty() ? Json() : setups);
                }));
    // The page's camera written into the scene file, which keeps every
    // other byte as it is on disk now (also edits made there meanwhile).
    server.Post("/api/save-camera", handle([&](const Json &) {
                    if (!fromFile)
                        throw Error("Save camera: the scene came from standard input, so there "
                                    "is no file to save it to");
                    Json camera;
                    {
                        std::lock_guard<std::mutex> lock(lookMutex);
                        const Json now = look.sceneJson();
                        if (!now.contains("camera"))
                            throw Error("Save camera: the scene has no camera yet");
                        camera = now["camera"];
                    }
                    const std::string text =
                        zkhost::readInput(options.scenePath, "scene file", zkhost::kSceneFileLimit);
                    std::string updated;
                    try {
                        updated = withTopLevelKey(text, "camera", camera);
                    } catch (const Error &error) {
                        throw Error("Save camera: " + options.scenePath + ": " + error.what());
                    }
                    zkhost::writeOutput(options.scenePath, updated, "the scene");
                    return Json{{"saved", options.scenePath}, {"camera", camera}};
                }));
    std::mutex waitsMutex;
    std::map<std::string, int> waits;  // per client address
    server.Get("/api/status", [&](const httplib::Request &req, httplib::Response &res) {
        handle([&](const Json &) {
            unsigned long long serial = strtoull(req.get_param_value("after").c_str(), nullptr, 10);
            RenderResult result;
            if (req.has_param("after")) {
                {
                    std::lock_guard<std::mutex> lock(waitsMutex);
                    if (waits[req.remote_addr] >= kMaxWaitsPerClient) {
                        res.status = 429;
                        throw Error("too many waiting status requests from this client");
                    }
                    ++waits[req.remote_addr];
                }
                result = renders.wait(serial, 10000);
                std::lock_guard<std::mutex> lock(waitsMutex);
                if (--waits[req.remote_addr] == 0) waits.erase(req.remote_addr);
            } else {
                result = renders.latest();
            }
            Json channels = Json::array();
            for (const ChannelPng &c : result.channels)
                channels.push_back({{"name", c.name}, {"range", {c.low, c.high}}});
            return Json{{"serial", result.serial},
                        {"pass", result.pass},
                        {"error", result.error},
                        {"seconds", result.seconds},
                        {"frame", result.frame},
                        {"busy", renders.busy()},
                        {"hasImage", !result.png.empty()},
                        {"size", {result.width, result.height}},
                        {"channels", channels}};
        })(req, res);
    });
    // The newest pass's colour, or with ?channel=NAME one of its channels.
    server.Get("/api/image", [&](const httplib::Request &req, httplib::Response &res) {
        RenderResult result = renders.latest();
        const std::vector<uint8_t> *png = &result.png;
        if (req.has_param("channel")) {
            png = nullptr;
            for (const ChannelPng &c : result.channels)
                if (c.name == req.get_param_value("channel")) png = &c.png;
        }
        if (!png || png->empty()) {
            res.status = 404;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::string(png->begin(), png->end()), "image/png");
    });
    // The render size; the page offers the scene's size times a factor.
    server.Post(
        "/api/size", handle([&](const Json &body) {
            const int width = static_cast<int>(integerField(body, "width", 1, kMaxServeSide));
            const int height = static_cast<int>(integerField(body, "height", 1, kMaxServeSide));
            std::lock_guard<std::mutex> lock(lookMutex);
            renders.setSize(width, height);
            submit();
            return Json{{"size", {width, height}}};
        }));
    // Before the scene is saved, each uploaded model it holds is written
    // beside it under its uploaded name (with a number when another file
    // has that name), and the object names that file, so that the saved
    // scene never names the private folder.  Call with lookMutex held.
    auto keepUploads = [&](Json &written) {
        const Json objects = look.sceneJson().value("objects", Json::array());
        const size_t slash = options.scenePath.find_last_of('/');
        const std::string folder =
            slash == std::string::npos ? "" : options.scenePath.substr(0, slash + 1);
        for (size_t i = 0; i < objects.size(); ++i) {
            const Json geometry = objects[i].value("geometry", Json::object());
            if (!geometry.is_object() || !geometry.contains("file") ||
                !geometry["file"].is_string())
                continue;
            const auto found = uploaded.find(geometry["file"].get<std::string>());
            if (found == uploaded.end()) continue;
            const std::string bytes =
                zkhost::readInput(found->first, "uploaded model", uploadLimit);
            const std::string &uploadedAs = found->second;
            const size_t dot = uploadedAs.rfind('.');
            std::string name = uploadedAs;
            bool there = false;
            for (int n = 2; !there; ++n) {
                struct stat info;
                if (::lstat((folder + name).c_str(), &info) != 0) break;
                if (S_ISREG(info.st_mode)) try {
                        there = zkhost::readInput(folder + name, "model", uploadLimit) == bytes;
                    } catch (const Error &) {
                    }
                if (there) break;
                if (n > 1000)
                    throw Error("Save: no free name beside the scene for " + uploadedAs);
                name = uploadedAs.substr(0, dot) + "-" + std::to_string(n) + uploadedAs.substr(dot);
            }
            if (!there) zkhost::writeOutput(folder + name, bytes, "the uploaded model");
            look.setObjectFile(i, name);
            written.push_back(name);
            // Its private copy stays until the server ends: a render under
            // way may still read it.
            uploaded.erase(found);
        }
    };
    server.Post("/api/save", handle([&](const Json &) {
                    if (!fromFile)
                        throw Error(
                            "Save: the scene came from standard input, so there is no "
                            "file to save it to; serve a scene file to save it");
                    std::string text;
                    std::vector<std::string> folded;
                    Json models = Json::array();
                    {
                        std::lock_guard<std::mutex> lock(lookMutex);
                        keepUploads(models);
                        text = look.sceneJson(&folded).dump(1, ' ', false,
                                                            Json::error_handler_t::replace) +
                               "\n";
                    }
                    zkhost::writeOutput(options.scenePath, text, "the scene");
                    return Json{
                        {"saved", options.scenePath}, {"folded", folded}, {"models", models}};
                }));
    server.Post("/api/export", handle([&](const Json &) {
                    RenderResult result = renders.latest();
                    if (result.png.empty() || !result.error.empty() || renders.busy())
                        throw Error("no finished image to export yet");
                    std::string path = options.exportDir + "/" +
                                       (fromFile ? stemOf(options.scenePath) : "scene") + "-frame" +
                                       std::to_string(result.frame) + ".png";
                    zkhost::writeOutput(path, std::string(result.png.begin(), result.png.end()),
                                        "the image");
                    return Json{{"exported", path}};
                }));

    submit();
    const std::string url =
        "http://" + (options.listen == "0.0.0.0" ? std::string("127.0.0.1") : options.listen) +
        ":" + std::to_string(port) + "/";
    printf("zkhost: serving %s on %s (Ctrl-C stops)\n", options.scenePath.c_str(), url.c_str());
    fflush(stdout);
    if (options.open) startBrowser(url);
    std::thread([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    }).detach();
    if (!server.listen_after_bind()) throw Error("the server stopped: " + systemReason());
    return 0;
}

}  // namespace zkserve
