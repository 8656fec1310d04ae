/*
 * Allocates zero-filled instance blocks, frees those holding a light list, builds that list when
 * absent and copies text into bounded buffers.
 */
#include "zk/instance.h"

#include <string.h>

#include "zk/alloc.h"

namespace zk {

void *createInstance(size_t size, const char **errorText, const char *failureText) {
    void *instance = allocateZeroed(1, size);
    if (instance == nullptr && errorText != nullptr) *errorText = failureText;
    return instance;
}

void destroyLightInstance(void *instance) {
    if (instance == nullptr) return;
    // The list goes first because it is reached through the block released next.
    freeLightList(static_cast<LightChoice *>(instance)->lights);
    release(instance);
}

void initLightList(void *instance) {
    if (instance == nullptr) return;
    LightChoice *choice = static_cast<LightChoice *>(instance);
    // A list that already has ids is kept rather than built again.
    if (choice->lights.ids == nullptr) buildLightList(choice->lights);
}

const char *describeInto(char *buffer, size_t size, const char *text) {
    if (size == 0) return buffer;
    size_t length = strlen(text);
    // Text too long is cut: with size 4, "abcdef" becomes "abc".
    if (length >= size) length = size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return buffer;
}

}  // namespace zk
