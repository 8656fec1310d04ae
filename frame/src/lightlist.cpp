/*
 * Takes a snapshot of the scene's lights into three owned blocks: ids, names and the character
 * pool the names point into. Building walks the host's lights twice, once to size the blocks and
 * once to fill them. Positions in ids and names match, so an index picked from the names can be
 * turned into an id by chosenLight.
 */
#include "zk/lightlist.h"

#include <string.h>

#include "zk/alloc.h"
#include "zk/frame.h"

namespace zk {

namespace {

const char *nameOf(const ItemInfo *items, ItemId light) {
    const char *name = items->name(light);
    return name != nullptr ? name : "";
}

}  // namespace

void freeLightList(LightList &lights) {
    release(lights.ids);
    release(lights.names);
    release(lights.pool);
    lights.ids = nullptr;
    lights.names = nullptr;
    lights.pool = nullptr;
    lights.count = 0;
}

int buildLightList(LightList &lights) {
    // Returning before the old tables are freed leaves an existing snapshot intact when the host
    // globals are unavailable.
    if (lookupGlobal(ZK_GLOBAL_SCENE_INFO) == nullptr) return 0;
    const ItemInfo *items = static_cast<const ItemInfo *>(lookupGlobal(ZK_GLOBAL_ITEM_INFO));
    if (items == nullptr) return 0;

    freeLightList(lights);

    int32_t count = 0;
    size_t poolSize = 64;
    for (ItemId light = items->first(ZK_ITEM_LIGHT, 0); light != 0; light = items->next(light)) {
        ++count;
        poolSize += strlen(nameOf(items, light)) + 2;
    }

    // The spare entries keep the tables allocated with no lights and leave room for the null that
    // ends names.
    const size_t entries = static_cast<size_t>(count) + 3;
    lights.names = static_cast<const char **>(allocateZeroed(entries, sizeof(const char *)));
    lights.ids = static_cast<ItemId *>(allocateZeroed(entries, sizeof(ItemId)));
    lights.pool = static_cast<char *>(allocateZeroed(poolSize, 1));
    if (lights.names == nullptr || lights.ids == nullptr || lights.pool == nullptr) {
        // No half-built snapshot: no tables, count 0.
        freeLightList(lights);
        return 0;
    }

    // The second walk cannot outgrow the first: the tables and the pool were
    // sized by it, so extra lights or longer names are cut off.
    char *cursor = lights.pool;
    size_t room = poolSize - 1;  // keeps a terminator at the very end
    int32_t filled = 0;
    for (ItemId light = items->first(ZK_ITEM_LIGHT, 0); light != 0 && filled < count;
         light = items->next(light)) {
        if (room == 0) {
            lights.names[filled] = lights.pool + poolSize - 1;  // the final zero
        } else {
            const char *name = nameOf(items, light);
            size_t length = strlen(name);
            // Cuts the name to leave space for its terminator: with room 5, a 10-character name
            // keeps 4 characters and room drops to 0. Later lights then get an empty name but
            // still their id.
            if (length + 1 > room) length = room - 1;
            memcpy(cursor, name, length);
            cursor[length] = '\0';
            lights.names[filled] = cursor;
            cursor += length + 1;
            room -= length + 1;
        }
        lights.ids[filled] = light;
        ++filled;
    }
    lights.names[filled] = nullptr;
    lights.count = filled;
    return 1;
}

int buildLightList(void *instance) {
    return buildLightList(static_cast<LightChoice *>(instance)->lights);
}

// Gives 0, the value that also ends the host's light walk, for an unbuilt list or an index out of
// range.
ItemId chosenLight(const LightList &lights, int32_t lightIndex) {
    if (lights.ids == nullptr || lightIndex < 0 || lightIndex >= lights.count) return 0;
    return lights.ids[lightIndex];
}

}  // namespace zk
