// zkhost info [MODULE...] [--json]: each module's record, startup's result
// and its servers with the describe text of a fresh instance; without
// MODULE, every module file of the modules folder.
#include <dirent.h>
#include <stdio.h>

#include <algorithm>

#include "command.h"
#include "zkhost/error.h"
#include "zkhost/resolve.h"

namespace zkhost::cli {
namespace {

// The describe text of a fresh instance (handler version 2); null for
// interface servers and for handlers without one.
Json describeOnce(Host &host, const Module &module, const ServerInfo &server) {
    // The instance lives in this block and is destroyed on return, so each server is described
    // from its own new instance.
    if (server.className == ZK_CLASS_SHADER_HANDLER) {
        ShaderInstance shader(host, module, server.serverName);
        shader.create();
        // A null entry in the handler's table becomes JSON null, which the text output shows as a
        // bare name.
        if (!shader.table().describe) return nullptr;
        return shader.describe();
    }
    if (server.className == ZK_CLASS_DISPLACEMENT_HANDLER) {
        DisplacementInstance displacement(host, module, server.serverName);
        displacement.create(0);
        if (!displacement.table().describe) return nullptr;
        return displacement.describe();
    }
    return nullptr;
}

// A server whose activation or create fails is reported, not fatal: it is
// part of what info shows about the module.
Json serverInfo(Host &host, const Module &module, const ServerInfo &server) {
    // Class and name go in before anything can fail, so a broken server still has an identifiable
    // entry.
    Json json = {{"class", server.className}, {"name", server.serverName}};
    try {
        json["describe"] = describeOnce(host, module, server);
    } catch (const Error &error) {
        // Keeps the key present, so readers of the JSON can look it up in failed entries too.
        json["describe"] = nullptr;
        std::string text = error.what();
        std::string prefix = module.path() + ": " + server.serverName + ": ";
        // The entry already stands under its module and server, so "M: S: create failed" is cut to
        // "create failed". Searching back from position 0 matches at the very start or not at all;
        // other messages stay whole.
        json["error"] = text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    }
    return json;
}

// Failures of single servers are caught in serverInfo, so one of them does not cost the rest of
// the module's record.
Json moduleInfo(Host &host, const Module &module) {
    Json json = Json::object();
    json["module"] = module.path();
    json["syncWord"] = hexWord(module.record().syncWord);
    json["systemVersion"] = module.record().systemVersion;
    json["machineCode"] = hexWord(module.record().machineCode);
    json["startup"] = module.startupResult();
    json["servers"] = Json::array();
    for (const ServerInfo &server : module.servers())
        json["servers"].push_back(serverInfo(host, module, server));
    return json;
}

// Works from the JSON that moduleInfo built, so both output forms report the same data. The
// temporary strings behind c_str() live until their printf returns.
void printText(const Json &info) {
    printf("%s\n", info["module"].get<std::string>().c_str());
    printf("  sync word       %s\n", info["syncWord"].get<std::string>().c_str());
    printf("  system version  %u\n", info["systemVersion"].get<unsigned>());
    printf("  machine code    %s\n", info["machineCode"].get<std::string>().c_str());
    printf("  startup         %d\n", info["startup"].get<int>());
    printf("  servers\n");
    for (const Json &server : info["servers"]) {
        const std::string &name = server["name"].get_ref<const std::string &>();
        printf("    %-22s ", server["class"].get<std::string>().c_str());
        // The name is padded to 16 columns just when a describe text or an error follows, which
        // avoids trailing blanks on a bare name.
        if (server["describe"].is_string())
            printf("%-16s \"%s\"", name.c_str(), server["describe"].get<std::string>().c_str());
        else if (server.contains("error"))
            printf("%-16s (%s)", name.c_str(), server["error"].get<std::string>().c_str());
        else
            printf("%s", name.c_str());
        printf("\n");
    }
}

// The module files (by the platform's suffix) in `folder`, sorted by name.
std::vector<std::string> moduleFiles(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) throw Error(folder + ": cannot read the modules folder");
    std::vector<std::string> files;
    const std::string suffix = moduleSuffix();
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(folder + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// Where a scan found nothing, the user needs to know which folder it was
// and how it was chosen.
Error nothingFound(const std::string &folder) {
    return Error(folder + ": no module files (*" + std::string(moduleSuffix()) +
                 ") here; the modules folder is --modules DIR, else $" + kModulesVariable +
                 ", else <prefix>/lib/zelkor or <build>/modules beside zkhost, else zkhost's "
                 "own folder");
}

CommandRun setup(CLI::App &command, const Common &common) {
    auto modules = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    command.add_option("MODULE", *modules,
                       "module file or deliverable name (default: every module of the folder)");
    command.add_flag("--json", *json, "print JSON");
    return [&common, modules, json] {
        Host host;
        common.prepare(host);
        ModuleSet set(common.modulesDir());
        Json all = Json::array();
        if (!modules->empty()) {
            for (const std::string &name : *modules) all.push_back(moduleInfo(host, set.get(name)));
        } else {
            // A folder may hold other libraries: each file that is no
            // module is named and passed over, so it hides none of the rest.
            for (const std::string &file : moduleFiles(set.dir())) {
                try {
                    all.push_back(moduleInfo(host, set.get(file)));
                } catch (const UsageError &) {
                    throw;
                } catch (const Error &error) {
                    fprintf(stderr, "zkhost: skipped %s\n", error.what());
                }
            }
            if (all.empty()) throw nothingFound(set.dir());
        }
        if (*json) {
            printJson(all);
        } else {
            for (size_t i = 0; i < all.size(); ++i) {
                if (i) printf("\n");
                printText(all[i]);
            }
        }
        return 0;
    };
}

}  // namespace

ZKHOST_COMMAND("info", "print each module's record and servers", setup);

}  // namespace zkhost::cli
