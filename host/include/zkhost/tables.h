// The tables the host hands to modules (the globals' functions and
// records) live in pages of their own that are read-only once the host has
// filled them: a module that writes into one faults at its own write, and
// no other module ever calls through a slot it changed.
//
// The validator watches instead of sealing: the pages stay writable, and
// after every call it compares each table with the host's own copy,
// restores it and reports the write (`watchTables`, `tableWrites`).
#ifndef ZKHOST_TABLES_H
#define ZKHOST_TABLES_H

#include <stddef.h>

#include <string>
#include <vector>

namespace zkhost {

class SealedBlock {
  public:
    // `global` names the table in reports ("LW Item Info").
    SealedBlock(const char *global, size_t size);
    ~SealedBlock();
    SealedBlock(const SealedBlock &) = delete;
    SealedBlock &operator=(const SealedBlock &) = delete;

    void *data() const { return data_; }
    // Replaces the contents (the host's own copy too).
    void fill(const void *bytes);
    const char *global() const { return global_; }
    size_t size() const { return size_; }
    const std::vector<unsigned char> &original() const { return original_; }
    void protect(bool readOnly);

  private:
    const char *global_;
    size_t size_;
    size_t pageBytes_ = 0;
    void *data_ = nullptr;
    bool owned_ = false;  // pages of its own (false: plain memory when pages fail)
    std::vector<unsigned char> original_;
};

template <typename T>
class SealedTable {
  public:
    SealedTable(const char *global, const T &value) : block_(global, sizeof(T)) {
        block_.fill(&value);
    }
    T *get() const { return static_cast<T *>(block_.data()); }
    void set(const T &value) { block_.fill(&value); }

  private:
    SealedBlock block_;
};

// On: every table, made before or after, stays writable, for tableWrites.
// Off (the default): every table is read-only.
void watchTables(bool on);

struct TableWrite {
    std::string global;  // the table's global
    size_t offset;       // the first byte that differed
};
// The tables that differ from the host's copy since the last call, each
// restored.  Nothing when tables are sealed (a write faults instead).
std::vector<TableWrite> tableWrites();

}  // namespace zkhost

#endif
