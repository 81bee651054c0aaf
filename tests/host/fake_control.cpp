/*
 * Answers calls on a made-up control with predictable results, and records them for the tests to
 * check. The resolver turns a ProgID into one of its two classes, the class hands out its method
 * table and its instances, and an instance picks its answer by DISPID. Instances hold just a
 * pointer to their class, so the counter and the recorded calls are shared between them, and the
 * class must outlive them.
 */
#include "tests/host/fake_control.h"

#include "component/param_types.h"

namespace kr460::host::testing {
namespace {

// DISPIDs of the fake table.
enum : int32_t { kBump = 1, kTypes = 2, kEcho = 3, kShow = 4, kBroken = 5 };

class FakeInstance : public Instance {
 public:
  explicit FakeInstance(FakeClass *cls) : cls_(cls) {}
  int32_t Invoke(const KRMethodInfo &method, const std::vector<Value> &args, Value *ret) override {
    // Recorded before the switch, so calls that fail or have an unknown DISPID are recorded too.
    cls_->calls.push_back(args);
    switch (method.dispid) {
      case kBump:
        *ret = Value::Int(++cls_->counter);
        return 0;
      case kTypes: {
        int64_t sum = 0;
        // The sum shows that each argument arrived with its value and sign: -1, 5, 2 and 3 give 9.
        for (const Value &v : args) sum += v.number;
        *ret = Value::Int(sum);
        return 0;
      }
      case kEcho:
        if (args[0].kind == Value::Kind::kNull) return 1;  // not done, nothing written
        *ret = Value::Text(args[0].text);
        return 0;
      case kShow:
        // Either hook may be unset. The message sink has returned before after_message runs, so a
        // test can act between the message and the method's result.
        if (cls_->message_) cls_->message_(args[0].text);
        if (cls_->after_message) cls_->after_message();
        *ret = Value::Int(-11);
        return 1;
      case kBroken:
        // The top bit is set, so the cast gives a negative result, -2147467259, unlike the 0 and 1
        // of the other branches.
        return static_cast<int32_t>(0x80004005u);
    }
    return static_cast<int32_t>(0x80020003u);
  }

 private:
  FakeClass *cls_;
};

using component::In;
using component::kBstr;
using component::kLong;
using component::kUChar;
using component::kULong;
using component::kUShort;
using component::Ret;

constexpr KRParamInfo kBumpParams[] = {Ret(kLong, "lRet")};
constexpr KRParamInfo kTypesParams[] = {In(kLong, "lValue"), In(kULong, "dwValue"),
                                        In(kUShort, "wValue"), In(kUChar, "bValue"),
                                        Ret(kLong, "lRet")};
constexpr KRParamInfo kEchoParams[] = {In(kBstr, "bstrText"), Ret(kBstr, "pVal")};
constexpr KRParamInfo kShowParams[] = {In(kBstr, "bstrText"), Ret(kLong, "lRet")};

// The number before the parameter array counts the return entry as well: Types has four inputs and
// one Ret, so 5. It must match the array's length. Broken borrows Bump's array.
constexpr KRMethodInfo kTable[] = {
    {kBump, "Bump", "method Bump", 1, kBumpParams},
    {kTypes, "Types", "method Types", 5, kTypesParams},
    {kEcho, "Echo", "method Echo", 2, kEchoParams},
    {kShow, "Show", "method Show", 2, kShowParams},
    {kBroken, "Broken", "method Broken", 1, kBumpParams},
};

}  // namespace

FakeClass::FakeClass(std::string progid, std::string clsid)
    : clsid_(std::move(clsid)), progid_(std::move(progid)) {}

std::span<const KRMethodInfo> FakeClass::methods() const { return kTable; }

std::unique_ptr<Instance> FakeClass::Create(std::string *error) {
  // A refused creation leaves the creates count as it was.
  if (refuse_create) {
    *error = "refused";
    return nullptr;
  }
  ++creates;
  return std::make_unique<FakeInstance>(this);
}

FakeResolver::FakeResolver() = default;

ControlClass *FakeResolver::Resolve(const std::string &progid, std::string *error) {
  // Counts failed lookups as well as successful ones.
  ++resolves;
  // Both spellings lead to the same object, so they share its counter and calls. The resolver
  // keeps ownership of it.
  if (progid == "Fake.A" || progid == "Fake.A.1") return &a;
  if (progid == "Fake.B" || progid == "Fake.B.1") return &b;
  *error = "no class registered for ProgID \"" + progid + "\"";
  return nullptr;
}

}  // namespace kr460::host::testing
