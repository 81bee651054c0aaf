#include "host/control.h"

#include "crypto/wipe.h"

namespace kr460::host {

void WipeValue(Value *v) {
  if (!v->text.empty()) SecureWipe(v->text.data(), v->text.size());
  v->text.clear();
  v->number = 0;
}

const MethodInfo *FindMethod(const std::vector<MethodInfo> &table, const std::string &name) {
  for (const MethodInfo &m : table)
    if (m.name == name) return &m;
  return nullptr;
}

const MethodInfo *FindMethod(const std::vector<MethodInfo> &table, int32_t dispid) {
  for (const MethodInfo &m : table)
    if (m.dispid == dispid) return &m;
  return nullptr;
}

const char *ParamTypeName(ParamType t) {
  switch (t) {
    case ParamType::kLong:
      return "long";
    case ParamType::kULong:
      return "unsigned long";
    case ParamType::kUShort:
      return "unsigned short";
    case ParamType::kUChar:
      return "unsigned char";
    case ParamType::kString:
      return "BSTR";
    case ParamType::kLongOut:
      return "long*";
    case ParamType::kULongOut:
      return "unsigned long*";
    case ParamType::kStringOut:
      return "BSTR*";
    case ParamType::kVariantOut:
      return "VARIANT*";
  }
  return "?";
}

}  // namespace kr460::host
