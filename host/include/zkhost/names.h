// Naming a likely slip: what an unknown key, command or option was
// probably meant to be.
#ifndef ZKHOST_NAMES_H
#define ZKHOST_NAMES_H

#include <string>
#include <vector>

namespace zkhost {

// The candidate nearest to `word` when it is close enough to be what was
// meant, else empty.  Letters compare without case and leading dashes are
// ignored; an edit is an insertion, a deletion, a replacement or a swap of
// neighbours.  Close enough: one edit in a word of up to four letters, two
// in a longer one, or the beginning of exactly one candidate.  A word of
// more than 64 letters gets no suggestion.
std::string nearestName(const std::string &word, const std::vector<std::string> &candidates);

}  // namespace zkhost

#endif
