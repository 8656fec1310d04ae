#include "pool.h"

#include <dirent.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zkhost/error.h"

namespace zkrender {

using zkhost::Error;

namespace {

// Worker messages: a header, then the payload.
struct Message {
    int32_t kind;   // 1 row of pixels, 2 error text, 3 counts of values not finite
    int32_t value;  // row index, text length, or number of counts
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

// Rows go to the workers one at a time, each taking the next row no worker
// has taken, so that a worker slowed by what shares its core, or by harder
// rows, does not hold the frame back.  The counter lives in memory the
// forked workers share; a lock-free atomic works across processes.
using RowCounter = std::atomic<int>;
static_assert(RowCounter::is_always_lock_free, "the row counter is shared between processes");

// A row counter in memory shared with the processes forked after it.
class SharedCounter {
  public:
    SharedCounter()
        : memory_(::mmap(nullptr, sizeof(RowCounter), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
        if (memory_ == MAP_FAILED) throw Error("cannot share the rows between render workers");
        counter_ = new (memory_) RowCounter(0);
    }
    ~SharedCounter() { ::munmap(memory_, sizeof(RowCounter)); }
    SharedCounter(const SharedCounter &) = delete;
    SharedCounter &operator=(const SharedCounter &) = delete;
    RowCounter *get() { return counter_; }

  private:
    void *memory_;
    RowCounter *counter_ = nullptr;
};

// The body of a worker: renders the rows it takes from next and sends them;
// never returns.
[[noreturn]] void worker(int width, int height, RowFormat format, size_t pixelFloats,
                         const WorkerFactory &makeWorker, RowCounter &next, int fd) {
    int status = 0;
    try {
        std::unique_ptr<RowWorker> rows = makeWorker();
        size_t values = static_cast<size_t>(width) * pixelFloats;
        std::vector<float> row(values);
        std::vector<uint8_t> bytes(format == RowFormat::Display ? values : 0);
        std::vector<NonFinite> nonFinite(pixelFloats);
        for (int y; (y = next.fetch_add(1, std::memory_order_relaxed)) < height;) {
            rows->renderRow(y, row.data(), nonFinite);
            const void *data = row.data();
            size_t size = values * sizeof(float);
            if (format == RowFormat::Display) {
                toBytes(row.data(), values, bytes.data());
                data = bytes.data();
                size = values;
            }
            Message m{1, y};
            if (!writeAll(fd, &m, sizeof m) || !writeAll(fd, data, size)) {
                status = 1;
                break;
            }
        }
        Message m{3, static_cast<int32_t>(nonFinite.size())};
        if (status == 0 && (!writeAll(fd, &m, sizeof m) ||
                            !writeAll(fd, nonFinite.data(), nonFinite.size() * sizeof(NonFinite))))
            status = 1;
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

}  // namespace

// Every frame is rendered in forked workers, --jobs 1 included: the calling
// process never creates an Embree device (whose thread pool outlives it) nor
// loads a module, so it stays single-threaded and a fork copies no thread
// that could hold a lock the child then waits on forever.  A caller that
// runs threads of its own is refused instead of risking such a child.
void renderInWorkers(int width, int height, int jobs, RowFormat format, size_t pixelFloats,
                     void *pixels, const WorkerFactory &makeWorker,
                     const std::function<void(int y, int done)> &rowDone,
                     std::vector<NonFinite> &nonFinite) {
    int threads = threadCount();
    if (threads > 1)
        throw Error("cannot start render workers from a process that runs " +
                    std::to_string(threads) + " threads");
    if (format == RowFormat::Display && pixelFloats != 3)
        throw Error("display rows carry the colour alone");
    nonFinite.assign(pixelFloats, NonFinite());
    const size_t rowSize = static_cast<size_t>(width) * pixelFloats *
                           (format == RowFormat::Display ? 1 : sizeof(float));
    SharedCounter counter;
    RowCounter *next = counter.get();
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
            worker(width, height, format, pixelFloats, makeWorker, *next, pipefd[1]);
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
            if (ok && m.kind == 1 && m.value >= 0 && m.value < height) {
                ok = readAll(fds[i], static_cast<char *>(pixels) + rowSize * m.value, rowSize);
                if (ok) rowDone(m.value, ++done);
            } else if (ok && m.kind == 3 && m.value == static_cast<int32_t>(pixelFloats)) {
                std::vector<NonFinite> counts(pixelFloats);
                ok = readAll(fds[i], counts.data(), counts.size() * sizeof(NonFinite));
                for (size_t c = 0; ok && c < counts.size(); ++c) nonFinite[c].merge(counts[c]);
                ok = false;  // the worker's last message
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
        // The worker runs the renderer's code and the modules' alike, and a
        // signal does not say whose code raised it: the message blames neither.
        if (WIFSIGNALED(status) && failure.empty())
            failure = std::string("a render worker died (") + strsignal(WTERMSIG(status)) +
                      ") in the renderer or in a module's code";
        if ((!WIFEXITED(status) || WEXITSTATUS(status) != 0) && failure.empty())
            failure = "a render worker failed";
    }
    if (failure.empty() && done != height) failure = "a render worker stopped early";
    if (!failure.empty()) throw Error(failure);
}

}  // namespace zkrender
