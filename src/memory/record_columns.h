#pragma once
// The database columns of a described record, in record order, for the statements that map its
// rows by position.
#include <string>
#include <vector>

#include "command/record.h"

namespace tandrel {

template <Described T>
std::vector<const char*> column_names() {
  std::vector<const char*> out;
  for_each_field<T>([&](const auto& f) { out.push_back(f.column); });
  return out;
}

// "a, b, c".
template <Described T>
std::string column_list() {
  std::string out;
  for (const char* c : column_names<T>()) out += (out.empty() ? "" : ", ") + std::string(c);
  return out;
}

}  // namespace tandrel
