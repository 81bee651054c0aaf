/*
 * Looks up method rows by DISPID or by name, scanning in order. The pointer returned points into
 * the caller's table and is valid as long as that table.
 */
#include "component/method_table.h"

namespace kr460::component {
namespace {

bool EqualNoCase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  // At least one text has ended here; they match only if both have, so "Sign" differs from
  // "SignData".
  return *a == *b;
}

}  // namespace

const MethodRow *FindRow(std::span<const MethodRow> rows, int32_t dispid) {
  for (const MethodRow &r : rows)
    if (r.dispid == dispid) return &r;
  return nullptr;
}

const MethodRow *FindRow(std::span<const MethodRow> rows, const char *name) {
  if (name == nullptr) return nullptr;
  for (const MethodRow &r : rows)
    if (EqualNoCase(r.name, name)) return &r;
  return nullptr;
}

}  // namespace kr460::component
