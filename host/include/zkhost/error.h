// The host reports every failure as an Error whose text is one line meant
// for the user: it names the file (when there is one) and what is wrong.
#ifndef ZKHOST_ERROR_H
#define ZKHOST_ERROR_H

#include <stdexcept>
#include <string>

namespace zkhost {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
};

// A command line that cannot be right whatever the files hold: a missing
// or malformed argument.  zkhost exits with its own status for these.
class UsageError : public Error {
  public:
    explicit UsageError(const std::string &message) : Error(message) {}
};

}  // namespace zkhost

#endif
