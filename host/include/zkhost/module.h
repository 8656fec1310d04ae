// Loading a module file and activating its servers, as the host
// application does: read `_mod_descrip`, check it, call `startup`, find
// servers by class and name, and hand activations our GlobalLookup.
#ifndef ZKHOST_MODULE_H
#define ZKHOST_MODULE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zk/host.h"
#include "zkhost/error.h"

namespace zkhost {

struct ServerInfo {
    std::string className;
    std::string serverName;
    ActivationFunc activate;
};

// What the system knows of the storage an exported symbol names.
struct SymbolStorage {
    bool known = false;  // the address lies in storage the module itself defines
    bool data = false;   // a data object, not code
    // For errors: "is a function", "lies in data section .rdata", or why it
    // is not the module's own.
    std::string kind;
    uint64_t bytes = 0;  // room from the address to the end of its object (or section)
};

// A part of a loaded module's image in memory (a segment or section).
struct ImagePart {
    uintptr_t begin, end;
    bool readable, executable;
};

// Where a loaded module lies: what its record points to must lie there,
// its functions in the executable parts.
class ImageParts {
  public:
    explicit ImageParts(std::vector<ImagePart> parts) : parts_(std::move(parts)) {}
    bool holdsData(const void *address, size_t length) const;
    bool holdsCode(const void *address) const;
    // A readable part holds the string's bytes up to its end.
    bool holdsString(const char *text) const;

  private:
    const ImagePart *part(uintptr_t address) const;
    std::vector<ImagePart> parts_;
};

class Module {
  public:
    // Checks the file, opens it and checks its record; throws Error naming
    // the file and the offending field.  Calls `startup` and keeps its result.
    explicit Module(const std::string &path);
    // The same checks without a call into the module: neither startup nor,
    // later, shutdown runs (what they do is the module's own code).
    struct Unstarted {};
    Module(const std::string &path, Unstarted);
    // Unloads the module, after `shutdown` when it was started.
    ~Module();
    // For an unstarted module: calls `startup` and keeps its result.
    void start();
    // Calls `shutdown` now, once, if it was started (the destructor then
    // only unloads).
    void shutdown();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const std::string &path() const { return path_; }
    const ModuleRecord &record() const { return *record_; }
    int startupResult() const { return startupResult_; }
    // The servers in table order.
    const std::vector<ServerInfo> &servers() const { return servers_; }

    // Whether the file exports `symbol` (a module should export nothing but
    // its record).
    bool exports(const char *symbol) const;

    // Null when the module has no such server.
    const ServerInfo *find(const std::string &className, const std::string &serverName) const;
    // Like find, but throws Error naming the module file.
    const ServerInfo &require(const std::string &className, const std::string &serverName) const;
    // The tail of a message saying that no server of `classes` is named
    // `serverName`: the classes that name has here when it is another's,
    // else the nearest name among those classes, else "".
    std::string missingServerHint(const std::string &serverName,
                                  const std::vector<std::string> &classes) const;

    // Activations; each returns the status the module answered (0 success,
    // 1 unsupported version).  Missing servers throw Error.
    int activateShader(const std::string &serverName, int version, GlobalLookup lookup,
                       HandlerTable &table) const;
    int activateDisplacement(const std::string &serverName, int version, GlobalLookup lookup,
                             DisplacementHandlerTable &table) const;
    // className is ShaderInterface or DisplacementInterface; `instance` is
    // the handler instance whose options are edited.
    int activateInterface(const std::string &className, const std::string &serverName, int version,
                          GlobalLookup lookup, void *instance) const;

    // The constructor's checks, in its order, one at a time (each throws
    // Error "PATH: ..." naming what is wrong):
    // the path names a regular file;
    static void checkFile(const std::string &path);
    // its headers are sound for this host, and every part of the file they
    // describe is there (before the system loader maps it);
    static void checkImage(const std::string &path);
    // the exported `_mod_descrip` at `record` is a data object large enough
    // and aligned for a ModuleRecord (before any of it is read);
    static void checkRecordStorage(const std::string &path, const void *record,
                                   const SymbolStorage &storage);
    // the record's words: sync word, system version, machine code, startup
    // and server table set, and every pointer into the module's `parts`;
    static void checkRecord(const std::string &path, const ModuleRecord &record,
                            const ImageParts &parts);
    // the server table, complete entries up to its all-null end, in `parts`.
    static std::vector<ServerInfo> readServers(const std::string &path, const ModuleRecord &record,
                                               const ImageParts &parts);

  private:
    std::string path_;
    void *library_ = nullptr;
    const ModuleRecord *record_ = nullptr;
    int startupResult_ = 0;
    bool started_ = false;
    std::vector<ServerInfo> servers_;
};

// "0x0000ABCD": how record words appear in errors and in `zkhost info`.
std::string hexWord(uint32_t value);

// The interface class that pairs with a handler class ("ShaderHandler" ->
// "ShaderInterface", "DisplacementHandler" -> "DisplacementInterface").
std::string interfaceClassFor(const std::string &handlerClass);

}  // namespace zkhost

#endif
