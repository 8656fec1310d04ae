/*
 * Keeps the envelopes that modules create through a table of plain function pointers, and
 * evaluates, edits, loads and saves their keys. The callbacks are static, so those given a handle
 * find its host with owner(), while create, which has none, takes the newest live host. Keys stay
 * in ascending time order: setKeys, edit and load sort after changing them, and evaluateKeys
 * relies on it. An edit takes its outcome from the prepared answers_ in turn.
 */
#include "zkhost/envelope.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "live.h"
#include "zkhost/error.h"

namespace zkhost {
namespace {

// A key whose time is NaN has no place in the order (it compares false
// with every time, so the sort would not be a sort): it is dropped.
void sortKeys(EnvelopeKeys &keys) {
    keys.erase(
        std::remove_if(keys.begin(), keys.end(), [](const auto &key) { return isnan(key.first); }),
        keys.end());
    // Stable, so keys that share a time keep the order they were given in; evaluateKeys turns such
    // a pair into a step.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

// Most significant byte first, whatever the machine's own order: 3 in four bytes is 00 00 00 03.
void putBig(unsigned char *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

uint64_t getBig(const unsigned char *in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | in[i];
    return value;
}

// A short read counts as a failure, so callers never decode a half-filled buffer.
bool readExactly(const LoadStream *stream, unsigned char *out, int bytes) {
    return stream->read(stream->context, reinterpret_cast<char *>(out), bytes) == bytes;
}

// Writes the bit pattern itself, so readDouble gets back exactly the same value, infinities
// included.
void writeDouble(const SaveStream *stream, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    unsigned char out[8];
    putBig(out, bits, 8);
    stream->write(stream->context, reinterpret_cast<const char *>(out), 8);
}

bool readDouble(const LoadStream *stream, double &value) {
    unsigned char in[8];
    if (!readExactly(stream, in, 8)) return false;
    uint64_t bits = getBig(in, 8);
    memcpy(&value, &bits, sizeof value);
    return true;
}

}  // namespace

// Accepts "remove" alone or a comma-separated list: "0:1,10:5" gives the keys (0, 1) and (10, 5).
// A NaN time is an error here instead of being dropped by sortKeys.
EnvelopeAnswer parseEnvelopeAnswer(const std::string &text) {
    EnvelopeAnswer answer;
    if (text == "remove") {
        answer.remove = true;
        return answer;
    }
    size_t start = 0;
    // With <= a trailing comma, or an empty text, still yields one empty key, which is then
    // refused.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        std::string key =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = key.find(':');
        char *stopTime = nullptr, *stopValue = nullptr;
        std::string timeText = colon == std::string::npos ? "" : key.substr(0, colon);
        std::string valueText = colon == std::string::npos ? "" : key.substr(colon + 1);
        double time = strtod(timeText.c_str(), &stopTime);
        double value = strtod(valueText.c_str(), &stopValue);
        // strtod stops at the first character it cannot use, so anything left over is an error: in
        // "0:1:2" the value text "1:2" stops at its colon.
        if (timeText.empty() || valueText.empty() || *stopTime || *stopValue || isnan(time))
            throw Error("envelope \"" + text + "\": expected remove or keys TIME:VALUE,...");
        answer.keys.emplace_back(time, value);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    sortKeys(answer.keys);
    return answer;
}

// Holds the end values outside the keys and interpolates linearly between them; no keys give 0.
// For keys (0, 1) and (10, 5), time 2.5 gives 1 + 4 * 0.25 = 2.
double evaluateKeys(const EnvelopeKeys &keys, double time) {
    if (keys.empty()) return 0;
    // Written as a negation so that a NaN time also ends here, with the first key's value.
    if (!(time > keys.front().first)) return keys.front().second;
    if (!(time < keys.back().first)) return keys.back().second;
    for (size_t i = 1; i < keys.size(); ++i) {
        // The first later key closes the interval. For (0, 1), (1, 2), (1, 5), (2, 5) the value
        // climbs towards 2 before time 1 and is 5 at time 1, since the last of the equal keys
        // opens the next interval.
        if (time < keys[i].first) {
            const auto &a = keys[i - 1], &b = keys[i];
            double span = b.first - a.first;
            if (!(span > 0)) return b.second;
            return a.second + (b.second - a.second) * ((time - a.first) / span);
        }
    }
    return keys.back().second;
}

EnvelopeHost::EnvelopeHost()
    : service_(ZK_GLOBAL_ENVELOPE, [] {
          EnvelopeService table;
          memset(&table, 0, sizeof table);
          table.create = &EnvelopeHost::create;
          table.destroy = &EnvelopeHost::destroy;
          table.evaluate = &EnvelopeHost::evaluate;
          table.edit = &EnvelopeHost::edit;
          table.load = &EnvelopeHost::load;
          table.save = &EnvelopeHost::save;
          return table;
      }()) {
    // From here on the static callbacks can find this host.
    Live<EnvelopeHost>::add(this);
}

EnvelopeHost::~EnvelopeHost() {
    // Envelopes a module never destroyed go with the host.
    for (Envelope *envelope : envelopes_) delete envelope;
    Live<EnvelopeHost>::remove(this);
}

// An envelope handle belongs to the host that made it.
EnvelopeHost *EnvelopeHost::owner(EnvelopeHandle handle, Envelope **found) {
    // The handle is only compared with the pointers in each host's set and not followed until it
    // is found there, so a foreign or already destroyed one yields null.
    Envelope *envelope = static_cast<Envelope *>(handle);
    EnvelopeHost *host =
        Live<EnvelopeHost>::find([&](EnvelopeHost &h) { return h.envelopes_.count(envelope) > 0; });
    if (host && found) *found = envelope;
    return host;
}

const EnvelopeKeys *EnvelopeHost::keys(EnvelopeHandle handle) const {
    Envelope *envelope = static_cast<Envelope *>(handle);
    return envelopes_.count(envelope) ? &envelope->keys : nullptr;
}

// Returns false and changes nothing when the handle is not this host's.
bool EnvelopeHost::setKeys(EnvelopeHandle handle, EnvelopeKeys keys) {
    Envelope *envelope = static_cast<Envelope *>(handle);
    if (!envelopes_.count(envelope)) return false;
    sortKeys(keys);
    envelope->keys = std::move(keys);
    return true;
}

EnvelopeHandle EnvelopeHost::create(const char **errorText) {
    EnvelopeHost *host = Live<EnvelopeHost>::newest();
    if (!host) {
        if (errorText) *errorText = "no envelope service";
        return nullptr;
    }
    Envelope *envelope = new Envelope;
    host->envelopes_.insert(envelope);
    return envelope;
}

// Handles this host never made (or already destroyed) are ignored.
void EnvelopeHost::destroy(EnvelopeHandle handle) {
    Envelope *envelope = nullptr;
    EnvelopeHost *host = owner(handle, &envelope);
    if (!host) return;
    // Taken out of the set before it is freed, so that owner() cannot find a dead envelope.
    host->envelopes_.erase(envelope);
    delete envelope;
}

void EnvelopeHost::evaluate(EnvelopeHandle handle, double time, double *value) {
    Envelope *envelope = nullptr;
    if (!value) return;
    *value = owner(handle, &envelope) ? evaluateKeys(envelope->keys, time) : 0;
}

int EnvelopeHost::edit(EnvelopeHandle handle, void *) {
    Envelope *envelope = nullptr;
    EnvelopeHost *host = owner(handle, &envelope);
    if (!host) return -1;
    // The last answer repeats once the list runs out: with two answers, calls 0, 1, 2 and 3 take
    // answers 0, 1, 1 and 1. Calls with an unknown handle are not counted.
    size_t call = static_cast<size_t>(host->edits_++);
    // Records the keys as the module left them, before any answer replaces them.
    host->keysAtLastEdit_ = envelope->keys;
    if (host->answers_.empty()) return 1;
    const EnvelopeAnswer &answer = host->answers_[std::min(call, host->answers_.size() - 1)];
    if (answer.remove) return -1;
    // Kept in time order, as load leaves them, so a save loads back as it was.
    envelope->keys = answer.keys;
    sortKeys(envelope->keys);
    return 1;
}

// Replaces the keys with those in the stream. A missing or refused count leaves the envelope
// empty; a stream that ends early leaves the complete keys read so far.
void EnvelopeHost::load(EnvelopeHandle handle, const LoadStream *stream) {
    Envelope *envelope = nullptr;
    if (!owner(handle, &envelope) || !stream || !stream->read) return;
    envelope->keys.clear();
    long long count = -1;
    if (stream->encoding == ZK_STREAM_BINARY) {
        unsigned char word[4];
        // Through int32_t a count with its top bit set becomes negative and is refused below.
        if (readExactly(stream, word, 4))
            count = static_cast<int32_t>(static_cast<uint32_t>(getBig(word, 4)));
    } else {
        char line[128];
        if (stream->read(stream->context, line, sizeof line) > 0) {
            // The reader may have filled the whole buffer, so a terminator is forced before it is
            // parsed as text.
            line[sizeof line - 1] = '\0';
            char *stop = nullptr;
            count = strtoll(line, &stop, 10);
            // No digits at all: without this the 0 from strtoll would pass for a valid count.
            if (stop == line) count = -1;
        }
    }
    // Checked before the loop, so a damaged count cannot drive it.
    if (count < 0 || count > kMaxEnvelopeKeys) return;
    for (long long i = 0; i < count; ++i) {
        double time = 0, value = 0;
        if (stream->encoding == ZK_STREAM_BINARY) {
            if (!readDouble(stream, time) || !readDouble(stream, value)) break;
        } else {
            char line[128];
            if (stream->read(stream->context, line, sizeof line) <= 0) break;
            line[sizeof line - 1] = '\0';
            if (sscanf(line, "%lf %lf", &time, &value) != 2) break;
        }
        envelope->keys.emplace_back(time, value);
    }
    sortKeys(envelope->keys);
}

// Writes what load reads: the count, then time and value per key. In binary that is 4 bytes plus
// 16 per key, so two keys take 36.
void EnvelopeHost::save(EnvelopeHandle handle, const SaveStream *stream) {
    Envelope *envelope = nullptr;
    if (!owner(handle, &envelope) || !stream || !stream->write) return;
    const EnvelopeKeys &keys = envelope->keys;
    if (stream->encoding == ZK_STREAM_BINARY) {
        unsigned char word[4];
        putBig(word, static_cast<uint32_t>(keys.size()), 4);
        stream->write(stream->context, reinterpret_cast<const char *>(word), 4);
        for (const auto &key : keys) {
            writeDouble(stream, key.first);
            writeDouble(stream, key.second);
        }
        return;
    }
    char line[128];
    snprintf(line, sizeof line, " %d", static_cast<int>(keys.size()));
    // The + 1 sends the terminating zero along with each line.
    stream->write(stream->context, line, static_cast<int>(strlen(line)) + 1);
    for (const auto &key : keys) {
        // 17 significant digits are enough for a finite double to read back unchanged.
        snprintf(line, sizeof line, " %.17g %.17g", key.first, key.second);
        stream->write(stream->context, line, static_cast<int>(strlen(line)) + 1);
    }
}

}  // namespace zkhost
