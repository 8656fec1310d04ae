#include "zkhost/module.h"

#include <stdio.h>
#include <sys/stat.h>

#include "platform.h"
#include "zkhost/image.h"

namespace zkhost {

std::string hexWord(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

namespace {

// A table without its all-null end would be read into whatever follows.
constexpr size_t kMaxServers = 256;

}  // namespace

void Module::checkFile(const std::string &path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) throw Error(path + ": no such module file");
    if (!S_ISREG(info.st_mode)) throw Error(path + ": not a module file (not a regular file)");
}

void Module::checkImage(const std::string &path) {
    FileImage file(path);
    if (!file.good()) throw Error(path + ": not a module: cannot be read");
    const std::string problem = hostImageProblem(file);
    if (!problem.empty()) throw Error(path + ": not a module: " + problem);
}

void Module::checkRecordStorage(const std::string &path, const void *record,
                                const SymbolStorage &storage) {
    const std::string prefix = path + ": not a module: _mod_descrip ";
    if (!storage.known) throw Error(prefix + storage.kind);
    if (!storage.data) throw Error(prefix + storage.kind + ", not a data record");
    if (storage.bytes < sizeof(ModuleRecord))
        throw Error(prefix + storage.kind + " with room for " + std::to_string(storage.bytes) +
                    (storage.bytes == 1 ? " byte" : " bytes") + ", less than the " +
                    std::to_string(sizeof(ModuleRecord)) + "-byte record");
    if (reinterpret_cast<uintptr_t>(record) % alignof(ModuleRecord) != 0)
        throw Error(prefix + "is not aligned to " + std::to_string(alignof(ModuleRecord)) +
                    " bytes");
}

void Module::checkRecord(const std::string &path, const ModuleRecord &record) {
    if (record.syncWord != ZK_SYNC_WORD)
        throw Error(path + ": wrong sync word " + hexWord(record.syncWord) + " (expected " +
                    hexWord(ZK_SYNC_WORD) + ")");
    if (record.systemVersion != ZK_SYSTEM_VERSION)
        throw Error(path + ": wrong system version " + std::to_string(record.systemVersion) +
                    " (expected " + std::to_string(ZK_SYSTEM_VERSION) + ")");
    if (record.machineCode != ZK_MACHINE_CODE)
        throw Error(path + ": wrong machine code " + hexWord(record.machineCode) + " (expected " +
                    hexWord(ZK_MACHINE_CODE) + ")");
    if (!record.startup) throw Error(path + ": startup function is null");
    if (!record.servers) throw Error(path + ": server table is null");
}

std::vector<ServerInfo> Module::readServers(const std::string &path, const ModuleRecord &record) {
    std::vector<ServerInfo> servers;
    for (size_t i = 0;; ++i) {
        if (i == kMaxServers)
            throw Error(path + ": server table has no end within " + std::to_string(kMaxServers) +
                        " entries");
        const ServerEntry &entry = record.servers[i];
        if (!entry.className && !entry.serverName && !entry.activate) break;
        if (!entry.className || !entry.serverName || !entry.activate)
            throw Error(path + ": server entry " + std::to_string(i) + " is incomplete");
        servers.push_back({entry.className, entry.serverName, entry.activate});
    }
    return servers;
}

Module::Module(const std::string &path) : path_(path) {
    checkFile(path);
    checkImage(path);
    std::string reason;
    library_ = platform::openLibrary(path, reason);
    if (!library_) throw Error(path + ": not a module: cannot be loaded (" + reason + ")");
    try {
        const void *symbol = platform::findSymbol(library_, "_mod_descrip");
        if (!symbol) throw Error(path + ": not a module: no _mod_descrip record");
        checkRecordStorage(path, symbol, platform::describeSymbol(library_, symbol));
        const auto *record = static_cast<const ModuleRecord *>(symbol);
        checkRecord(path, *record);
        servers_ = readServers(path, *record);
        record_ = record;
        startupResult_ = record_->startup();
    } catch (...) {
        platform::closeLibrary(library_);
        throw;
    }
}

Module::~Module() {
    if (record_ && record_->shutdown) record_->shutdown();
    platform::closeLibrary(library_);
}

const ServerInfo *Module::find(const std::string &className, const std::string &serverName) const {
    for (const ServerInfo &server : servers_)
        if (server.className == className && server.serverName == serverName) return &server;
    return nullptr;
}

const ServerInfo &Module::require(const std::string &className,
                                  const std::string &serverName) const {
    const ServerInfo *server = find(className, serverName);
    if (!server) throw Error(path_ + ": no server \"" + serverName + "\" of class " + className);
    return *server;
}

int Module::activateShader(const std::string &serverName, int version, GlobalLookup lookup,
                           HandlerTable &table) const {
    return require(ZK_CLASS_SHADER_HANDLER, serverName).activate(version, lookup, &table, nullptr);
}

int Module::activateDisplacement(const std::string &serverName, int version, GlobalLookup lookup,
                                 DisplacementHandlerTable &table) const {
    return require(ZK_CLASS_DISPLACEMENT_HANDLER, serverName)
        .activate(version, lookup, &table, nullptr);
}

int Module::activateInterface(const std::string &className, const std::string &serverName,
                              int version, GlobalLookup lookup, void *instance) const {
    return require(className, serverName).activate(version, lookup, instance, nullptr);
}

std::string interfaceClassFor(const std::string &handlerClass) {
    if (handlerClass == ZK_CLASS_DISPLACEMENT_HANDLER) return ZK_CLASS_DISPLACEMENT_INTERFACE;
    return ZK_CLASS_SHADER_INTERFACE;
}

bool Module::exports(const char *symbol) const {
    return platform::findSymbol(library_, symbol) != nullptr;
}

}  // namespace zkhost
