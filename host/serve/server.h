// `zkhost serve`: the look-development page and its local web server.
#ifndef ZKSERVE_SERVER_H
#define ZKSERVE_SERVER_H

#include <string>
#include <vector>

namespace zkserve {

// The full pass's samples per pixel when neither option nor scene says.
constexpr int kServeSamples = 4;
// The full pass's samples: the option's (0: none given), else the scene
// "image"'s (0: none), else kServeSamples.
inline int fullPassSamples(int option, int sceneSamples) {
    return option ? option : sceneSamples ? sceneSamples : kServeSamples;
}

// The channel views: what each shader left in the sample, and the Field's
// stretch and brush, as `render --channels` pictures them.
inline constexpr const char *kPageChannels =
    "color,diffuse,luminosity,specular,mirror,transparency,stretch,brush";

struct ServeOptions {
    std::string scenePath;
    std::string listen = "127.0.0.1";  // loopback unless told otherwise
    int port = 8014;                   // 0: any free port
    bool open = false;                 // start the desktop's browser on the page
    // 0: the scene's "image" size and samples, else 320x240 and
    // kServeSamples for the full pass.
    int width = 0, height = 0;
    int samples = 0;
    int jobs = 2;
    int firstFrame = 0, lastFrame = 59;
    std::string exportDir = ".";
    std::string modulesDir;
    std::vector<std::string> withhold;
    std::string executable;  // this program, for the render processes
};

// Serves until the process is stopped; throws zkhost::Error when the scene
// or the address is refused.
int serve(const ServeOptions &options);

// The render process: one request on standard input, the PNG on standard
// output (or, for a probe, its JSON); errors on standard error.
int serveWorker();

}  // namespace zkserve

#endif
