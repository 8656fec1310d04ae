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

// " (did you mean "NAME"?)" for the nearest candidate, or "" when none is
// close enough: the tail of an "unknown ..." message.
std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates);

// The `name` of each item, in order (objects, lights).
template <class Items>
std::vector<std::string> namesOf(const Items &items) {
    std::vector<std::string> names;
    for (const auto &item : items) names.push_back(item.name);
    return names;
}

}  // namespace zkhost

#endif
