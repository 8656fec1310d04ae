// The table of checks.
#include "checks.h"

namespace zkhost::validate {
namespace {

std::string shadersOnly(const Module &, const ServerInfo &server) {
    return server.className == ZK_CLASS_DISPLACEMENT_HANDLER ? "not a shader (see displacement)"
                                                             : "";
}

std::string displacementsOnly(const Module &, const ServerInfo &server) {
    return server.className == ZK_CLASS_DISPLACEMENT_HANDLER ? "" : "not a displacement server";
}

// Looks in the same module for a second server, filed under the interface class that goes with
// this server's class and under the same name. The text is empty when there is one and otherwise
// names the class that was looked for.
std::string withInterface(const Module &module, const ServerInfo &server) {
    const std::string face = interfaceClassFor(server.className);
    return module.find(face, server.serverName) ? "" : "no " + face + " server of this name";
}

// Row order matters: run() hands checks to a child in this order and rank() sorts results by row
// position, so record comes before activation. A per-module row runs on the module as a whole, the
// others on each server.
const std::vector<CheckEntry> kTable = {
    // name, per module, run, skip, level count, leftovers
    {"record", true, nullptr, nullptr, 0, false},
    {"activation", false, checkActivation, nullptr, 0, false},
    {"lifecycle", false, checkLifecycle, nullptr, 0, false},
    {"state", false, checkState, nullptr, 25, false},       // records per encoding
    {"copy", false, checkCopy, nullptr, 4, false},          // copies
    {"panel", false, checkPanel, withInterface, 2, false},  // rounds of five panels
    {"globals", false, checkGlobals, nullptr, 0, false},
    {"sample", false, checkSample, shadersOnly, 100, false},                  // samples
    {"displacement", false, checkDisplacement, displacementsOnly, 1, false},  // scenes beyond one
    {"leaks", false, checkLeaks, nullptr, 2, true},  // life cycles beyond the first
};

}  // namespace

const std::vector<CheckEntry> &checkTable() { return kTable; }

// Returns a pointer into kTable, which stays valid because the table is constant, or null for an
// unknown name.
const CheckEntry *findCheck(const std::string &name) {
    for (const CheckEntry &entry : kTable)
        if (name == entry.name) return &entry;
    return nullptr;
}

// Built from kTable on the first call and then shared, so position n here is row n there.
const std::vector<std::string> &checkNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const CheckEntry &entry : kTable) all.push_back(entry.name);
        return all;
    }();
    return names;
}

bool isCheckName(const std::string &name) { return findCheck(name) != nullptr; }

}  // namespace zkhost::validate
