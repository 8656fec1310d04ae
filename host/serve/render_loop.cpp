/*
 * Renders the page's scene in child processes, on a thread of its own. submit() replaces the
 * wanted scene and raises request_; loop() wakes, takes a copy and has runWorker() render it
 * twice, first quickly at half the width and height, then in full. Each finished pass is published
 * in latest_, where latest() and wait() pick it up. A newer request or the destructor cancels the
 * render under way. mutex_ guards the shared state and is released while a child runs.
 */
#include "render_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "child_spawn.h"

namespace zkserve {

namespace {

// Closed descriptors become -1, so naming one twice across the exit paths cannot close a number
// that has since been reused.
void closeAll(std::initializer_list<int *> fds) {
    for (int *fd : fds)
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

std::string endedHow(int status) {
    if (WIFSIGNALED(status))
        return std::string("the render process died (") + strsignal(WTERMSIG(status)) + ")";
    return "the render process failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

}  // namespace

// Sends the request as JSON text, collects what the child writes, and returns true only for exit
// status 0. On false, error holds the reason, and output may hold part of a picture.
bool runWorker(const std::string &executable, const Json &request, std::vector<uint8_t> &output,
               std::string &error, const std::function<bool()> &cancelled) {
    output.clear();
    error.clear();
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("cannot start a render: ") + strerror(errno);
        closeAll({&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]});
        return false;
    }
    // A group of its own, so that a cancel reaches its render workers too.
    pid_t pid = -1;
    int spawned = spawnServeChild(executable, "--worker", in[0], out[1], err[1], pid);
    // The parent must drop its copies of the child's ends, or the reads below would never see the
    // end of the output.
    closeAll({&in[0], &out[1], &err[1]});
    if (spawned != 0) {
        error = std::string("cannot start a render: ") + strerror(spawned);
        closeAll({&in[1], &out[0], &err[0]});
        return false;
    }
    // The request is small beside a pipe's buffer, and the worker reads
    // all of it before it writes anything.
    const std::string text = request.dump();
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::write(in[1], text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        // The child may have quit early. The loop below still collects its messages and status,
        // which explain more than the failed write.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // Closing this end marks the end of the request.
    closeAll({&in[1]});
    std::string errText;
    bool stopped = false;
    // Both pipes are read side by side: if only one were drained, a child blocked on the other
    // when it is full would never finish.
    while (out[0] >= 0 || err[0] >= 0) {
        if (cancelled()) {
            ::kill(-pid, SIGKILL);
            stopped = true;
            break;
        }
        pollfd polls[2];
        int count = 0;
        if (out[0] >= 0) polls[count++] = {out[0], POLLIN, 0};
        if (err[0] >= 0) polls[count++] = {err[0], POLLIN, 0};
        // Wakes at least every 20 ms, so a cancel is noticed even while the child writes nothing.
        int ready = ::poll(polls, static_cast<nfds_t>(count), 20);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < count && ready > 0; ++i) {
            // A hangup counts too: data may still be waiting, and after it the read returns 0,
            // which closes this end.
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            bool isOut = polls[i].fd == out[0];
            if (n <= 0) {
                closeAll({isOut ? &out[0] : &err[0]});
                continue;
            }
            // Messages beyond about 64 KiB are read but dropped, so a talkative child does not
            // block on a full pipe.
            if (isOut)
                output.insert(output.end(), buffer, buffer + n);
            else if (errText.size() < 65536)
                errText.append(buffer, static_cast<size_t>(n));
        }
    }
    closeAll({&out[0], &err[0]});
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Workers of a process that died may linger in its group; the server
    // is their subreaper (serve()), so they are reaped here, not left to
    // an init that may never collect them.
    ::kill(-pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(-pid, &ignored, 0) > 0 || errno == EINTR) {
    }
    // Comes before the look at the status, which for a cancelled child would read as a death by
    // signal.
    if (stopped) {
        error = "cancelled";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    // The child's own message makes the best error: "zkhost: no camera" and a newline become "no
    // camera". A silent child is described by its status instead.
    while (!errText.empty() && (errText.back() == '\n' || errText.back() == '\r'))
        errText.pop_back();
    const std::string prefix = "zkhost: ";
    if (errText.compare(0, prefix.size(), prefix) == 0) errText.erase(0, prefix.size());
    error = errText.empty() ? endedHow(status) : errText;
    return false;
}

// Takes apart one line of JSON, whose "parts" give names and sizes, and the pictures that follow
// it end to end. On false, channels may hold the parts read so far; loop() then overwrites them.
bool splitChannelRender(const std::vector<uint8_t> &output, std::vector<uint8_t> &png,
                        std::vector<ChannelPng> &channels) {
    png.clear();
    channels.clear();
    auto newline = std::find(output.begin(), output.end(), uint8_t('\n'));
    if (newline == output.end()) return false;
    Json header = Json::parse(output.begin(), newline, nullptr, false);
    if (!header.is_object() || !header.contains("parts") || !header["parts"].is_array())
        return false;
    // With a header of 50 bytes the newline is at 50 and the pictures start at 51. Parts of 100
    // and 40 bytes then need an output of exactly 191.
    size_t at = static_cast<size_t>(newline - output.begin()) + 1;
    for (const Json &part : header["parts"]) {
        const size_t bytes = part.value("bytes", size_t{0});
        // at never passes the output's size, so the subtraction cannot wrap; adding bytes to at
        // instead could.
        if (bytes > output.size() - at) return false;
        std::vector<uint8_t> picture(output.begin() + static_cast<long>(at),
                                     output.begin() + static_cast<long>(at + bytes));
        at += bytes;
        const std::string name = part.value("name", "");
        if (name == "image") {
            png = std::move(picture);
            continue;
        }
        ChannelPng channel;
        channel.name = name;
        channel.png = std::move(picture);
        if (part.contains("range") && part["range"].is_array() && part["range"].size() == 2) {
            channel.low = part["range"][0].get<double>();
            channel.high = part["range"][1].get<double>();
        }
        channels.push_back(std::move(channel));
    }
    // Bytes left over mean that header and data disagree, and a render without its "image" part is
    // no use to the page.
    return at == output.size() && !png.empty();
}

// Asks for no render itself. loop() reads the size anew before each pass, so a change during the
// quick pass already shows in the full one.
void RenderLoop::setSize(int width, int height) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_["width"] = width;
    base_["height"] = height;
}

std::pair<int, int> RenderLoop::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {base_["width"].get<int>(), base_["height"].get<int>()};
}

RenderLoop::RenderLoop(std::string executable, Json base, int samples)
    : executable_(std::move(executable)), base_(std::move(base)), samples_(samples) {
    // Started in the body, when the other members are ready, because loop() uses them at once.
    thread_ = std::thread([this] { loop(); });
}

RenderLoop::~RenderLoop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // Joined without the lock, which loop() needs to see stop_. A running child is cancelled
    // through the same flag.
    thread_.join();
}

// There is no queue: a request that comes before the last one is finished takes its place. The
// number returned is the one that results carry in their request field.
unsigned long long RenderLoop::submit(Json scene, Json frame, int shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    scene_ = std::move(scene);
    frame_ = std::move(frame);
    // A null frame gives no number to report, so the caller's is used; otherwise the frame's own
    // counts and shown is ignored.
    shown_ = frame_.is_null() ? shown : frame_.get<int>();
    ++request_;
    changed_.notify_all();
    return request_;
}

RenderResult RenderLoop::latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

bool RenderLoop::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The second test covers a request that loop() has not picked up yet.
    return running_ || rendered_ != request_;
}

// Returns after a newer result, the timeout or the stop, so the caller must compare serials to
// know which. Serials count published passes, not requests: one request can give two.
RenderResult RenderLoop::wait(unsigned long long serial, int milliseconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [&] { return latest_.serial > serial || stop_; });
    return latest_;
}

void RenderLoop::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stop_ || rendered_ != request_; });
        if (stop_) return;
        // Scene, frame and number are copied under one lock, so they belong together. A later
        // submit() shows up as a different request_.
        const unsigned long long request = request_;
        Json job = base_;
        job["scene"] = scene_;
        job["frame"] = frame_;
        const int frame = shown_;
        running_ = true;
        for (const char *pass : {"quick", "full"}) {
            const bool quick = std::strcmp(pass, "quick") == 0;
            // Also with one sample: the quick pass has a quarter of the pixels.
            job["samples"] = quick ? 1 : samples_;
            const int width = base_["width"].get<int>(), height = base_["height"].get<int>();
            // Halves are rounded down but stay at least 1: 1921 by 1 becomes 960 by 1.
            job["width"] = quick ? std::max(1, width / 2) : width;
            job["height"] = quick ? std::max(1, height / 2) : height;
            // The cancel test below takes this mutex itself, on this same thread, so holding it
            // here would deadlock.
            lock.unlock();
            std::vector<uint8_t> png;
            std::string error;
            auto start = std::chrono::steady_clock::now();
            bool ok = runWorker(executable_, job, png, error, [&] {
                std::lock_guard<std::mutex> guard(mutex_);
                return stop_ || request_ != request;
            });
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            lock.lock();
            // A pass that was overtaken is dropped unpublished. rendered_ still differs from
            // request_, so the wait above returns at once for the newer request.
            if (stop_ || request_ != request) break;
            RenderResult result;
            result.request = request;
            result.serial = latest_.serial + 1;
            result.pass = pass;
            result.seconds = seconds;
            result.frame = frame;
            result.width = job["width"].get<int>();
            result.height = job["height"].get<int>();
            if (ok && job.contains("channels")) {
                std::vector<uint8_t> colour;
                if (splitChannelRender(png, colour, result.channels)) {
                    png = std::move(colour);
                } else {
                    ok = false;
                    error = "the render process wrote no channels";
                }
            }
            if (ok) {
                result.png = std::move(png);
            } else {
                // The request, pass and frame are the failed one's, while the picture, its size
                // and its channels come from the last result, so that they still fit each other.
                result.error = error;
                // The last good picture stays on the page beside the error.
                result.png = latest_.png;
                result.width = latest_.width;
                result.height = latest_.height;
                result.channels = latest_.channels;
            }
            // The request's last pass is done before anyone hears of it, so a
            // status with this pass never says a render is still under way.
            if (!ok || !quick) {
                running_ = false;
                rendered_ = request;
            }
            latest_ = std::move(result);
            changed_.notify_all();
            // A failed quick pass ends the request; the full pass is not tried.
            if (!ok) break;
        }
        running_ = false;
        // After an overtaken pass the numbers differ, and marking the newer request as rendered
        // here would lose it.
        if (request_ == request) rendered_ = request;
        changed_.notify_all();
    }
}

}  // namespace zkserve
