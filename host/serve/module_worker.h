// The page's module calls, made in a process of their own: `zkhost serve
// --module-worker` holds the scene and the modules and answers one call
// at a time.  A module that crashes or hangs there ends only that worker;
// the server names the instance, the call and the signal, starts a new
// worker, and goes on with the session it keeps (look.h), so no edit is
// lost.
//
// Messages both ways are MessagePack records, each after its length (4
// bytes, little-endian), which carry a state's bytes exactly.  The worker
// reads them on its standard input and writes them on the descriptor its
// standard output was; what a module prints goes to standard error.
#ifndef ZKSERVE_MODULE_WORKER_H
#define ZKSERVE_MODULE_WORKER_H

#include <sys/types.h>

#include <functional>
#include <string>

#include "look.h"

namespace zkserve {

class ModuleWorker : public ModuleCalls {
  public:
    // `setup`: {"path", "scene" (its JSON), "modules", "withhold"}; `where`
    // names an instance in errors.  A call that takes longer than
    // `callSeconds` counts as a hang.
    ModuleWorker(std::string executable, Json setup, std::function<std::string(size_t)> where,
                 int callSeconds);
    ~ModuleWorker() override;
    ModuleWorker(const ModuleWorker &) = delete;
    ModuleWorker &operator=(const ModuleWorker &) = delete;

    zkhost::State open(size_t slot) override;
    PanelRun run(size_t slot, const zkhost::State &state, const std::vector<PageAction> &actions,
                 bool ok) override;

  private:
    Json call(size_t slot, const Json &request);
    bool start(std::string &error);
    void end();

    std::string executable_;
    Json setup_;
    std::function<std::string(size_t)> where_;
    int callSeconds_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// The worker's side: answers calls until its input ends.
int serveModuleWorker();

}  // namespace zkserve

#endif
