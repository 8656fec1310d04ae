// The life cycle shared by the shaders whose instance record starts with a
// LightChoice.  Each effect keeps its own defaults, its own fields and
// anything else its record owns.
#ifndef ZK_INSTANCE_H
#define ZK_INSTANCE_H

#include <stddef.h>

#include "zk/lightlist.h"

namespace zk {

// The size of every instance's describe buffer.
constexpr int kDescriptionSize = 256;

// A zeroed record of `size` bytes.  When memory runs out: null, with
// *errorText (when given) set to `failureText`.
void *createInstance(size_t size, const char **errorText, const char *failureText);

template <typename T>
T *createInstance(const char **errorText, const char *failureText) {
    return static_cast<T *>(createInstance(sizeof(T), errorText, failureText));
}

// Frees the light list at the head of `instance`, then the record itself.
// A null instance is fine.
void destroyLightInstance(void *instance);

// Builds the light list of `instance` unless it holds one already.
void initLightList(void *instance);

// Writes `text` into an instance's describe buffer, cut to fit, and
// returns the buffer.
const char *describeInto(char *buffer, size_t size, const char *text);

template <size_t N>
const char *describeInto(char (&buffer)[N], const char *text) {
    return describeInto(buffer, N, text);
}

}  // namespace zk

#endif
