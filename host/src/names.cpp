#include "zkhost/names.h"

#include <algorithm>
#include <cctype>

namespace zkhost {
namespace {

std::string bare(const std::string &text) {
    std::string word = text.substr(std::min(text.find_first_not_of('-'), text.size()));
    for (char &c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// Optimal string alignment distance: each letter takes part in one edit.
size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string nearestName(const std::string &word, const std::vector<std::string> &candidates) {
    const std::string w = bare(word);
    // A slip of a long word is no slip, and the distance table grows with
    // the product of the lengths (a hostile file's key may be megabytes).
    if (w.empty() || w.size() > 64) return "";
    std::string best, prefixed;
    size_t bestDistance = std::string::npos;
    int prefixes = 0;
    for (const std::string &candidate : candidates) {
        const std::string c = bare(candidate);
        if (c.size() > w.size() && c.compare(0, w.size(), w) == 0) {
            ++prefixes;
            prefixed = candidate;
        }
        size_t distance = editDistance(w, c);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    // One edit in a short word, two in a longer one, is a typo; more is
    // another word.
    const size_t allowed = w.size() <= 4 ? 1 : 2;
    if (bestDistance <= allowed) return best;
    if (prefixes == 1 && w.size() >= 2) return prefixed;
    return "";
}

std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates) {
    const std::string near = nearestName(word, candidates);
    return near.empty() ? "" : " (did you mean \"" + near + "\"?)";
}

}  // namespace zkhost
