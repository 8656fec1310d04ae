/*
 * Takes a module from a path to callable servers, through checks that each rely on the ones
 * before. The file and its image are examined on disk first, so a file refused there is never
 * loaded and none of its code runs. Once the library is open, the symbol's storage, the record and
 * the server table are checked in that order, and only then is the startup function called.
 * Lookups go through find() and require(), and the activate methods call the server they return.
 * The record and the activation functions live inside the loaded library, so they are usable only
 * while the Module exists.
 */
#include "zkhost/module.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform.h"
#include "zkhost/error.h"
#include "zkhost/image.h"
#include "zkhost/io.h"
#include "zkhost/names.h"

namespace zkhost {

// The text is always ten characters, zero-padded: 26 gives "0x0000001A".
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
    // stat() follows links, so a link to a regular file passes.
    if (stat(path.c_str(), &info) != 0) throw Error(path + ": no such module file");
    if (!S_ISREG(info.st_mode)) throw Error(path + ": not a module file (not a regular file)");
    // A file of exactly the limit is still accepted.
    if (static_cast<uint64_t>(info.st_size) > kModuleFileLimit)
        throw Error(path + ": not a module file (larger than " +
                    std::to_string(kModuleFileLimit / kMiB) + " MiB, the most read)");
}

void Module::checkImage(const std::string &path) {
    FileImage file(path);
    if (!file.good()) throw Error(path + ": not a module: cannot be read");
    const std::string problem = hostImageProblem(file);
    if (!problem.empty()) throw Error(path + ": not a module: " + problem);
}

// Runs before the record is read, because a symbol of this name may be a function or a smaller
// object. When the storage is not known, `kind` serves as the message itself.
void Module::checkRecordStorage(const std::string &path, const void *record,
                                const SymbolStorage &storage) {
    const std::string prefix = path + ": not a module: _mod_descrip ";
    if (!storage.known) throw Error(prefix + storage.kind);
    if (!storage.data) throw Error(prefix + storage.kind + ", not a data record");
    if (storage.bytes < sizeof(ModuleRecord))
        throw Error(prefix + storage.kind + " with room for " + std::to_string(storage.bytes) +
                    (storage.bytes == 1 ? " byte" : " bytes") + ", less than the " +
                    std::to_string(sizeof(ModuleRecord)) + "-byte record");
    // Reading a record through a misaligned pointer is undefined behaviour. With an alignment of
    // 8, address 0x1004 leaves 4 and is refused.
    if (reinterpret_cast<uintptr_t>(record) % alignof(ModuleRecord) != 0)
        throw Error(prefix + "is not aligned to " + std::to_string(alignof(ModuleRecord)) +
                    " bytes");
}

// The ranges are half-open: a part from 0x1000 to 0x2000 holds 0x1FFF but not 0x2000.
const ImagePart *ImageParts::part(uintptr_t address) const {
    for (const ImagePart &p : parts_)
        if (address >= p.begin && address < p.end) return &p;
    return nullptr;
}

// The whole range must lie in one part, even if another part follows directly.
bool ImageParts::holdsData(const void *address, size_t length) const {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const ImagePart *p = part(at);
    // part() has ensured at < p->end, so the subtraction cannot wrap, as at + length could. With
    // an end of 0x2000 and a start of 0x1FF0, 16 bytes pass and 17 do not.
    return p && p->readable && length <= p->end - at;
}

bool ImageParts::holdsCode(const void *address) const {
    const ImagePart *p = part(reinterpret_cast<uintptr_t>(address));
    return p && p->executable;
}

// The search for the terminator stops at the end of the part, so an unterminated string is refused
// rather than read past.
bool ImageParts::holdsString(const char *text) const {
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    const ImagePart *p = part(at);
    return p && p->readable && memchr(text, 0, p->end - at) != nullptr;
}

namespace {

// A template, because the startup, shutdown and activation pointers may differ in type.
template <typename Function>
const void *codeAddress(Function function) {
    return reinterpret_cast<const void *>(function);
}

}  // namespace

// The bounds come first, since every later test reads the record. The sync word, version and
// machine code are settled before any pointer in the record is considered.
void Module::checkRecord(const std::string &path, const ModuleRecord &record,
                         const ImageParts &parts) {
    if (!parts.holdsData(&record, sizeof record))
        throw Error(path + ": not a module: _mod_descrip lies outside the module's image");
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
    if (!parts.holdsCode(codeAddress(record.startup)))
        throw Error(path + ": startup function lies outside the module's code");
    // A null shutdown function is allowed; shutdown() then skips the call.
    if (record.shutdown && !parts.holdsCode(codeAddress(record.shutdown)))
        throw Error(path + ": shutdown function lies outside the module's code");
    if (!record.servers) throw Error(path + ": server table is null");
    // Only the alignment is tested here. The table's length is unknown until its end is found, so
    // readServers() tests the bounds entry by entry.
    if (reinterpret_cast<uintptr_t>(record.servers) % alignof(ServerEntry) != 0)
        throw Error(path + ": server table is not aligned to " +
                    std::to_string(alignof(ServerEntry)) + " bytes");
}

std::vector<ServerInfo> Module::readServers(const std::string &path, const ModuleRecord &record,
                                            const ImageParts &parts) {
    std::vector<ServerInfo> servers;
    for (size_t i = 0;; ++i) {
        // The end must be among entries 0 to 255, so a table holds at most 255 servers.
        if (i == kMaxServers)
            throw Error(path + ": server table has no end within " + std::to_string(kMaxServers) +
                        " entries");
        const std::string name = path + ": server entry " + std::to_string(i);
        // Tested before the entry is read, since the table may run off the end of its part.
        if (!parts.holdsData(record.servers + i, sizeof(ServerEntry)))
            throw Error(name + " lies outside the module's image");
        const ServerEntry &entry = record.servers[i];
        // Three nulls end the table; one or two nulls are an error, not an end.
        if (!entry.className && !entry.serverName && !entry.activate) break;
        if (!entry.className || !entry.serverName || !entry.activate)
            throw Error(name + " is incomplete");
        if (!parts.holdsString(entry.className) || !parts.holdsString(entry.serverName))
            throw Error(name + " names its class or server outside the module's image");
        if (!parts.holdsCode(codeAddress(entry.activate)))
            throw Error(name + " has its activation outside the module's code");
        servers.push_back({entry.className, entry.serverName, entry.activate});
    }
    return servers;
}

// Once the delegated constructor returns, the object counts as constructed, so an exception from
// start() runs the destructor and the library is closed.
Module::Module(const std::string &path) : Module(path, Unstarted{}) { start(); }

void Module::start() {
    if (started_) return;
    // The result is stored, not judged. started_ is set only after the call returns, so a startup
    // that throws is not followed by the module's shutdown function.
    startupResult_ = record_->startup();
    started_ = true;
}

// Clearing started_ makes a second call do nothing, so the destructor may follow an explicit
// shutdown. A later start() runs the startup function again.
void Module::shutdown() {
    if (started_ && record_->shutdown) record_->shutdown();
    started_ = false;
}

Module::Module(const std::string &path, Unstarted) : path_(path) {
    checkFile(path);
    checkImage(path);
    std::string reason;
    library_ = platform::openLibrary(path, reason);
    if (!library_) throw Error(path + ": not a module: cannot be loaded (" + reason + ")");
    // The destructor does not run for a constructor that throws, so the library must be closed
    // here.
    try {
        const void *symbol = platform::findSymbol(library_, "_mod_descrip");
        if (!symbol) throw Error(path + ": not a module: no _mod_descrip record");
        checkRecordStorage(path, symbol, platform::describeSymbol(library_, symbol));
        const auto *record = static_cast<const ModuleRecord *>(symbol);
        const ImageParts parts(platform::imageParts(library_));
        checkRecord(path, *record, parts);
        servers_ = readServers(path, *record, parts);
        record_ = record;
    } catch (...) {
        platform::closeLibrary(library_);
        throw;
    }
}

Module::~Module() {
    // The shutdown function is code in the library, so it must run before the library is closed.
    shutdown();
    platform::closeLibrary(library_);
}

// Both names must match exactly; of duplicate entries, the first in the table wins.
const ServerInfo *Module::find(const std::string &className, const std::string &serverName) const {
    for (const ServerInfo &server : servers_)
        if (server.className == className && server.serverName == serverName) return &server;
    return nullptr;
}

const ServerInfo &Module::require(const std::string &className,
                                  const std::string &serverName) const {
    const ServerInfo *server = find(className, serverName);
    if (!server)
        throw Error(path_ + ": no server \"" + serverName + "\" of class " + className +
                    missingServerHint(serverName, {className}));
    return *server;
}

// Looks for the exact name under other classes first, then for a similar name within `classes`. If
// only "glass" is there, "glas" is one edit away and gets the suggestion.
std::string Module::missingServerHint(const std::string &serverName,
                                      const std::vector<std::string> &classes) const {
    std::vector<std::string> near, others;
    for (const ServerInfo &server : servers_) {
        const bool wanted =
            std::find(classes.begin(), classes.end(), server.className) != classes.end();
        if (wanted)
            near.push_back(server.serverName);
        else if (server.serverName == serverName)
            others.push_back(server.className);
    }
    // The name itself under another class: a suggestion would mislead.
    if (!others.empty()) {
        std::string list;
        for (const std::string &c : others) list += (list.empty() ? "" : " and ") + c;
        return " (\"" + serverName + "\" is of class " + list + ")";
    }
    return didYouMean(serverName, near);
}

// A missing server throws, while the activation's own result is passed back for the caller to
// judge.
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

// Any class other than the displacement handler, even an unknown one, gets the shader interface.
std::string interfaceClassFor(const std::string &handlerClass) {
    if (handlerClass == ZK_CLASS_DISPLACEMENT_HANDLER) return ZK_CLASS_DISPLACEMENT_INTERFACE;
    return ZK_CLASS_SHADER_INTERFACE;
}

bool Module::exports(const char *symbol) const {
    return platform::findSymbol(library_, symbol) != nullptr;
}

}  // namespace zkhost
