/*
 * Makes module calls in a child process and talks to it over two pipes. The server's half starts
 * the child at the first call, sends it a setup record and then one request at a time, and reads
 * step records until a result or an error comes. The child's half builds the modules from the
 * setup and answers in a loop. Actions, states and runs become JSON on one side and are rebuilt on
 * the other, so each pair of converters must change together. A negative pid_ means that there is
 * no child, and the next call starts one.
 */
#include "module_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "child_spawn.h"
#include "zkhost/error.h"
#include "zkrender/scene.h"

namespace zkserve {

using zkhost::Error;

namespace {

// 256 MiB, or 268435456 bytes. A reader refuses a longer length before it allocates anything, so
// four garbled bytes cannot ask for up to 4 GiB.
constexpr uint32_t kMaxMessageBytes = 256u << 20;

// A pipe may take only part of the data, so this goes on from where the last write stopped. An
// interrupted write is repeated; any other failure gives false, perhaps with part of the data
// already sent.
bool writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendMessage(int fd, const Json &message) {
    const std::vector<uint8_t> bytes = Json::to_msgpack(message);
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // Low byte first, whatever the machine's own order: a size of 300 goes out as 44, 1, 0, 0.
    const uint8_t head[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    return writeAll(fd, head, sizeof head) && writeAll(fd, bytes.data(), bytes.size());
}

// Reads exactly `size` bytes; false at the end of the input, on an error,
// or (with a deadline) when it passes.
bool readAll(int fd, void *data, size_t size, const std::chrono::steady_clock::time_point *deadline,
             bool &late) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            *deadline - std::chrono::steady_clock::now())
                            .count();
            // The time left is cut to whole milliseconds, so less than one counts as passed. Only
            // this branch sets late, which lets call() tell a hang from a closed pipe.
            if (left <= 0) {
                late = true;
                return false;
            }
            pollfd poll = {fd, POLLIN, 0};
            // Waits a second at most before it looks at the clock again, which also keeps the
            // value within an int. A timeout or a signal goes round the loop and works out the
            // time left anew.
            int ready = ::poll(&poll, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
        }
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the input: the other side has closed its end or died, perhaps in the
        // middle of a record.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readMessage(int fd, Json &message, const std::chrono::steady_clock::time_point *deadline,
                 bool &late) {
    uint8_t head[4];
    if (!readAll(fd, head, sizeof head, deadline, late)) return false;
    // Each byte is widened to unsigned before its shift, so a high byte of 128 or more does not
    // run into an int's sign bit.
    const uint32_t size =
        head[0] | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 24;
    if (size > kMaxMessageBytes) return false;
    std::vector<uint8_t> bytes(size);
    if (!readAll(fd, bytes.data(), bytes.size(), deadline, late)) return false;
    // Strict, so bytes left over after the value make it fail, and without exceptions: a malformed
    // record comes back as discarded and gives false.
    message = Json::from_msgpack(bytes, true, false);
    return !message.is_discarded();
}

Json actionJson(const PageAction &action) {
    Json json = {{"press", action.action.kind == zkhost::UserAction::Press},
                 {"label", action.action.label},
                 {"value", action.action.value.numbers}};
    // The envelope has three forms: no field when there is no answer, the string "remove", or an
    // array of pairs. An empty array is still an answer, one without keys, and actionFrom() keeps
    // it apart from no field.
    if (action.envelope) {
        if (action.envelope->remove) {
            json["envelope"] = "remove";
        } else {
            json["envelope"] = Json::array();
            for (const auto &key : action.envelope->keys)
                json["envelope"].push_back({key.first, key.second});
        }
    }
    return json;
}

// Undoes actionJson(). A missing field or a wrong type throws, which serveModuleWorker() turns
// into an error answer.
PageAction actionFrom(const Json &json) {
    PageAction action;
    action.action.kind =
        json.at("press").get<bool>() ? zkhost::UserAction::Press : zkhost::UserAction::Set;
    action.action.label = json.at("label").get<std::string>();
    action.action.value.numbers = json.at("value").get<std::vector<double>>();
    if (json.contains("envelope")) {
        zkhost::EnvelopeAnswer answer;
        if (json["envelope"].is_string()) {
            answer.remove = true;
        } else {
            for (const Json &key : json["envelope"])
                answer.keys.emplace_back(key.at(0).get<double>(), key.at(1).get<double>());
        }
        action.envelope = std::move(answer);
    }
    return action;
}

Json runJson(const PanelRun &run) {
    Json keys = Json::array();
    for (const auto &key : run.editorKeys) keys.push_back({key.first, key.second});
    return {{"state", zkhost::stateJson(run.state)},
            {"describe", run.describe},
            {"panel", run.panel},
            {"edited", run.edited},
            {"keys", keys}};
}

// Undoes runJson() on the server's side, where a missing field throws to the caller of run().
PanelRun runFrom(const Json &json) {
    PanelRun run;
    run.state = zkhost::parseState(json.at("state"), "module worker");
    run.describe = json.at("describe").get<std::string>();
    run.panel = json.at("panel");
    run.edited = json.at("edited").get<bool>();
    for (const Json &key : json.at("keys"))
        run.editorKeys.emplace_back(key.at(0).get<double>(), key.at(1).get<double>());
    return run;
}

// Words a wait status to follow "the module" in call()'s error, such as "ended its worker (exit
// status 1)".
std::string endedHow(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char *abbrev = sigabbrev_np(signal);
        return std::string("crashed (") + strsignal(signal) +
               (abbrev ? std::string(", SIG") + abbrev : std::string()) + ")";
    }
    return "ended its worker (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

}  // namespace

ModuleWorker::ModuleWorker(std::string executable, Json setup,
                           std::function<std::string(size_t)> where, int callSeconds)
    : executable_(std::move(executable)),
      setup_(std::move(setup)),
      where_(std::move(where)),
      callSeconds_(callSeconds) {}

ModuleWorker::~ModuleWorker() { end(); }

bool ModuleWorker::start(std::string &error) {
    int to[2] = {-1, -1}, from[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs the server starts. A stray copy of the
    // writing end would keep the worker from seeing its input close.
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) {
        error = strerror(errno);
        // The second pipe may have failed after the first was made; ends still at -1 were never
        // opened.
        for (int fd : {to[0], to[1], from[0], from[1]})
            if (fd >= 0) ::close(fd);
        return false;
    }
    // A group of its own, so that what a module starts goes with it.
    pid_t pid = -1;
    int spawned = spawnServeChild(executable_, "--module-worker", to[0], from[1], -1, pid);
    ::close(to[0]);
    ::close(from[1]);
    if (spawned != 0) {
        error = strerror(spawned);
        ::close(to[1]);
        ::close(from[0]);
        return false;
    }
    pid_ = pid;
    to_ = to[1];
    from_ = from[0];
    // Works on a copy, so setup_ can serve the next worker too. The worker compares this process
    // id with its own parent's to see that the server is still there.
    Json setup = setup_;
    setup["parent"] = static_cast<long long>(::getpid());
    if (!sendMessage(to_, setup)) {
        error = "it did not take its setup";
        end();
        return false;
    }
    return true;
}

// Kills before it waits, so the wait cannot hang on a busy worker. Calling it again, or with no
// worker, does nothing.
void ModuleWorker::end() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
    // The test matters: with pid_ at -1, the negated id would be 1, a process that is not ours.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // What a module forked, orphaned into this process (its subreaper).
        while (::waitpid(-pid_, &status, WNOHANG) > 0) {
        }
    }
    pid_ = -1;
}

// Returns the result, or throws Error in one of two ways. An error answer leaves the worker
// running for the next call; a worker that dies, hangs or sends an unknown record is replaced
// first.
Json ModuleWorker::call(size_t slot, const Json &request) {
    std::string error;
    if (pid_ < 0 && !start(error))
        throw Error(where_(slot) + ": cannot start a module worker: " + error);
    // Stands in the error text until the worker names a step of its own.
    std::string step = "call";
    // One deadline for the whole answer: step records do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(callSeconds_);
    bool late = false;
    if (sendMessage(to_, request)) {
        Json message;
        while (readMessage(from_, message, &deadline, late)) {
            if (message.contains("step")) {
                step = message["step"].get<std::string>();
                continue;
            }
            if (message.contains("error")) throw Error(message["error"].get<std::string>());
            if (message.contains("result")) return message["result"];
            break;
        }
    }
    // The worker died, hung or spoke nonsense: it goes, with its group,
    // and a new one takes its place for the next call.
    int status = 0;
    // A late worker must be killed before the wait below, or that would block. Otherwise the wait
    // comes first, so that a crash shows its own signal. One that still runs after an unknown
    // record loses its input when to_ closes, and its watching thread then kills it.
    if (late) ::kill(-pid_, SIGKILL);
    ::close(to_);
    ::close(from_);
    to_ = from_ = -1;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::kill(-pid_, SIGKILL);
    while (::waitpid(-pid_, nullptr, WNOHANG) > 0) {
    }
    // If the start below fails, this stays negative and the next call tries again.
    pid_ = -1;
    std::string how =
        late ? "did not answer within " + std::to_string(callSeconds_) + " s and was stopped"
             : endedHow(status);
    std::string restarted;
    if (start(error))
        restarted = "; a new module worker took over, and the page's edits are kept";
    else
        restarted = "; no new module worker: " + error;
    throw Error(where_(slot) + ": the module " + how + " in its " + step + restarted);
}

zkhost::State ModuleWorker::open(size_t slot) {
    Json result = call(slot, {{"call", "open"}, {"slot", slot}});
    return zkhost::parseState(result, "module worker");
}

PanelRun ModuleWorker::run(size_t slot, const zkhost::State &state,
                           const std::vector<PageAction> &actions, bool ok) {
    Json list = Json::array();
    for (const PageAction &action : actions) list.push_back(actionJson(action));
    Json result = call(slot, {{"call", "run"},
                              {"slot", slot},
                              {"state", zkhost::stateJson(state)},
                              {"actions", list},
                              {"ok", ok}});
    return runFrom(result);
}

int serveModuleWorker() {
    // The calls come on standard input and go out on what was standard
    // output; a module's own output goes to standard error.
    const int in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || out < 0) throw Error("module worker: " + std::string(strerror(errno)));
    ::dup2(2, 1);
    // A module that reads standard input now finds it empty and cannot take bytes from the
    // server's requests.
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::close(null);
    }
    // The server's end of the input closes when it dies, however it dies:
    // then this worker and whatever a module started go too, even while a
    // module call hangs.
    std::thread([in] {
        // With no events asked for, poll still reports a hangup, so waiting requests do not wake
        // this thread; only the closing of the other end does.
        pollfd poll = {in, 0, 0};
        while (::poll(&poll, 1, -1) < 0 && errno == EINTR) {
        }
        ::kill(0, SIGKILL);
    }).detach();
    Json setup;
    bool late = false;
    if (!readMessage(in, setup, nullptr, late)) return 1;
    // If the server died before this point, the worker has a new parent and the ids differ.
    if (setup.value("parent", 0LL) != static_cast<long long>(::getppid())) return 1;
    // Built once, outside the loop's try: an exception here leaves the function and sends no error
    // answer.
    LookModules modules(
        zkrender::readRenderScene(setup.at("scene"), setup.at("path").get<std::string>()),
        setup.at("modules").get<std::string>(),
        setup.at("withhold").get<std::vector<std::string>>());
    // Sent before the step's work is answered, so that if the module then crashes or hangs, call()
    // can name the step it was in.
    modules.step = [out](const char *what) {
        if (!sendMessage(out, {{"step", what}})) ::_exit(1);
    };
    Json request;
    while (readMessage(in, request, nullptr, late)) {
        Json answer;
        try {
            const size_t slot = request.at("slot").get<size_t>();
            // Any word other than "open" is taken as a run.
            if (request.at("call") == "open") {
                answer = {{"result", zkhost::stateJson(modules.open(slot))}};
            } else {
                std::vector<PageAction> actions;
                for (const Json &action : request.at("actions"))
                    actions.push_back(actionFrom(action));
                answer = {{"result", runJson(modules.run(
                                         slot, zkhost::parseState(request.at("state"), "request"),
                                         actions, request.at("ok").get<bool>()))}};
            }
        } catch (const std::exception &error) {
            // The exception's text crosses the pipe and call() throws it again as an Error, while
            // this loop goes on to the next request.
            answer = {{"error", error.what()}};
        }
        if (!sendMessage(out, answer)) return 1;
    }
    return 0;
}

}  // namespace zkserve
