// Opening the files a user names as input: scenes, samples, states.
#ifndef ZKHOST_INPUT_H
#define ZKHOST_INPUT_H

#include <fstream>
#include <string>

namespace zkhost {

// Opens `path` for reading in binary mode; throws Error "PATH: cannot open
// WHAT" when it cannot, and "PATH: cannot read WHAT (a directory)" for a
// folder, which some systems open as an empty file.
std::ifstream openInput(const std::string &path, const std::string &what);

}  // namespace zkhost

#endif
