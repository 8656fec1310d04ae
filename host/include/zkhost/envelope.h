// The envelope service ("EnvelopeHandler"): envelopes of keys (time, value),
// linear between keys and constant outside them (no keys: 0).
//
// An envelope's own data in a state stream, one write per item:
//   text:   " COUNT", then one line " TIME VALUE" per key (%.17g, so every
//           double reads back exactly);
//   binary: COUNT as a big-endian 32-bit integer, then per key TIME and
//           VALUE as big-endian IEEE doubles (8 bytes each).
// A load reads the count, then at most that many keys, stopping early at
// the end of the data; a count it cannot read, a negative one or one above
// kMaxEnvelopeKeys leaves the envelope without keys.  Keys are kept sorted
// by time; a key whose time is NaN is dropped.
//
// The scripted envelope editor answers each edit call with the next
// scripted answer (the last one repeating): keep the envelope with the
// given keys (edit returns 1) or remove it (edit returns -1; the module then
// destroys it).  Without a script, edit keeps the envelope as it is.
#ifndef ZKHOST_ENVELOPE_H
#define ZKHOST_ENVELOPE_H

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zk/host.h"
#include "zkhost/tables.h"

namespace zkhost {

constexpr int kMaxEnvelopeKeys = 100000;

using EnvelopeKeys = std::vector<std::pair<double, double>>;  // (time, value)

struct EnvelopeAnswer {
    bool remove = false;
    EnvelopeKeys keys;
};
// "remove", or keys "t:v,t:v,..." (no time NaN); throws Error otherwise.
EnvelopeAnswer parseEnvelopeAnswer(const std::string &text);

double evaluateKeys(const EnvelopeKeys &keys, double time);

class EnvelopeHost {
  public:
    EnvelopeHost();
    ~EnvelopeHost();
    EnvelopeHost(const EnvelopeHost &) = delete;
    EnvelopeHost &operator=(const EnvelopeHost &) = delete;

    EnvelopeService *service() { return service_.get(); }
    void script(std::vector<EnvelopeAnswer> answers) { answers_ = std::move(answers); }

    int live() const { return static_cast<int>(envelopes_.size()); }  // made and not destroyed
    int edits() const { return edits_; }
    // The keys the envelope held when the editor last opened on it (what
    // an editor shows before the user changes anything).
    const EnvelopeKeys &keysAtLastEdit() const { return keysAtLastEdit_; }
    // The keys of a live envelope; null for a handle this host did not make.
    const EnvelopeKeys *keys(EnvelopeHandle envelope) const;
    // Gives a live envelope other keys (sorted by time); false for a handle
    // this host did not make.
    bool setKeys(EnvelopeHandle envelope, EnvelopeKeys keys);

  private:
    struct Envelope {
        EnvelopeKeys keys;
    };
    static EnvelopeHost *owner(EnvelopeHandle envelope, Envelope **found);
    static EnvelopeHandle create(const char **errorText);
    static void destroy(EnvelopeHandle envelope);
    static void evaluate(EnvelopeHandle envelope, double time, double *value);
    static int edit(EnvelopeHandle envelope, void *editData);
    static void load(EnvelopeHandle envelope, const LoadStream *stream);
    static void save(EnvelopeHandle envelope, const SaveStream *stream);

    SealedTable<EnvelopeService> service_;
    std::set<Envelope *> envelopes_;
    std::vector<EnvelopeAnswer> answers_;
    int edits_ = 0;
    EnvelopeKeys keysAtLastEdit_;
};

}  // namespace zkhost

#endif
