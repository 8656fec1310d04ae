// The stand-in host (zkhostlib) for tests that call an effect's functions
// directly instead of through its module file: while an EffectHost lives,
// the frame's module-wide lookup answers through it, as after activation.
#ifndef ZK_TESTS_EFFECT_HOST_H
#define ZK_TESTS_EFFECT_HOST_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "zk/frame.h"
#include "zkhost/host.h"
#include "zkhost/json.h"
#include "zkhost/scene.h"

namespace testhost {

class EffectHost : public zkhost::Host {
  public:
    EffectHost() { zk::moduleLookup = lookup(); }
    ~EffectHost() {
        EXPECT_EQ(envelopes().live(), 0) << "envelope(s) never released";
        zk::moduleLookup = nullptr;
    }
    std::vector<zkhost::Light> &lights() { return scene().lights; }
};

inline zkhost::Light light(const std::string &name, ItemId id, int type, zkhost::Vec3 position,
                           zkhost::Vec3 direction, zkhost::Vec3 color, int flags = 0) {
    zkhost::Light l;
    l.name = name;
    l.id = id;
    l.type = type;
    l.position = position;
    l.direction = direction;
    l.color = color;
    l.flags = flags;
    return l;
}

// How many calls of `op` ("illuminate", "rayCast") a sample context recorded.
inline int calls(const zkhost::Json &calls, const char *op) {
    int n = 0;
    for (const auto &call : calls) n += call.at("op") == op ? 1 : 0;
    return n;
}

// The big-endian words of binary state.
inline std::string intWord(int32_t value) {
    uint32_t w = static_cast<uint32_t>(value);
    std::string s(4, '\0');
    for (size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((w >> (24 - 8 * i)) & 0xff);
    return s;
}
inline std::string floatWord(float value) {
    uint32_t w;
    memcpy(&w, &value, 4);
    return intWord(static_cast<int32_t>(w));
}

}  // namespace testhost

#endif
