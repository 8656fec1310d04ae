// The names of the fields our modules' servers store, line by line in the
// text encoding of their saved state, for people reading a state
// (zkhost state --names) and for zkhost options, which finds the field a
// control writes by watching which lines it changes.
#ifndef ZKHOST_STORED_FIELDS_H
#define ZKHOST_STORED_FIELDS_H

#include <string>
#include <vector>

namespace zkhost {

// One name per line of a saved text state of SERVER; "" for a line the
// server's layout does not explain (an unknown server, a state of another
// layout).  A part of a record is "record.part" ("center.x").
std::vector<std::string> storedFieldNames(const std::string &server,
                                          const std::vector<std::string> &lines);

// The record a line's name belongs to: "center" for "center.x".
std::string storedRecord(const std::string &name);

}  // namespace zkhost

#endif
