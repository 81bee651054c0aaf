/*
 * Erases values that may carry secrets, and finds methods by a linear search of a class's table in
 * which the first match wins.
 */
#include "host/control.h"

#include "crypto/wipe.h"

namespace kr460::host {

void WipeValue(Value *v) {
  // Overwritten first, because clear alone resets the length and may leave the characters in
  // memory.
  if (!v->text.empty()) SecureWipe(v->text.data(), v->text.size());
  v->text.clear();
  v->number = 0;
}

const KRMethodInfo *FindMethod(std::span<const KRMethodInfo> table, const std::string &name) {
  for (const KRMethodInfo &m : table)
    if (m.name != nullptr && m.name == name) return &m;
  return nullptr;
}

const KRMethodInfo *FindMethod(std::span<const KRMethodInfo> table, int32_t dispid) {
  for (const KRMethodInfo &m : table)
    if (m.dispid == dispid) return &m;
  return nullptr;
}

}  // namespace kr460::host
