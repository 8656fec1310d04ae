// Every live object of a class, newest last.  The plain C callbacks a
// module calls carry no pointer to the host object that answers them, so
// they find it here.  Single-threaded, as the modules are.
#ifndef ZKHOST_LIVE_H
#define ZKHOST_LIVE_H

#include <algorithm>
#include <vector>

namespace zkhost {

template <typename T>
class Live {
  public:
    static void add(T *object) { all().push_back(object); }
    static void remove(T *object) {
        auto &objects = all();
        objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
    }
    // Makes a live object the newest.
    static void raise(T *object) {
        if (newest() == object) return;
        remove(object);
        add(object);
    }
    static T *newest() { return all().empty() ? nullptr : all().back(); }
    // The newest for which `test` holds, else null.
    template <typename Test>
    static T *find(Test test) {
        const auto &objects = all();
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            if (test(**it)) return *it;
        return nullptr;
    }

  private:
    static std::vector<T *> &all() {
        static std::vector<T *> objects;
        return objects;
    }
};

}  // namespace zkhost

#endif
