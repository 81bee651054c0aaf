// A control class made of plain C++ for the host's own tests: a small method
// table with every parameter type, module state shared by its instances, a
// message shown during a call.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/control.h"

namespace kr460::host::testing {

class FakeClass : public ControlClass {
 public:
  FakeClass(std::string progid, std::string clsid);
  const std::string &clsid() const override { return clsid_; }
  const std::string &progid() const override { return progid_; }
  std::span<const KRMethodInfo> methods() const override;
  std::unique_ptr<Instance> Create(std::string *error) override;
  void SetSinks(MessageSink message, ProgressSink) override { message_ = std::move(message); }

  // The module state every instance of this class shares.
  int64_t counter = 0;
  std::vector<std::vector<Value>> calls;  // arguments as each call got them
  int creates = 0;
  bool refuse_create = false;
  MessageSink message_;
  // Runs when Show goes on after its message has been shown.
  std::function<void()> after_message;

 private:
  std::string clsid_, progid_;
};

class FakeResolver : public ClassResolver {
 public:
  FakeResolver();
  ControlClass *Resolve(const std::string &progid, std::string *error) override;
  FakeClass a{"Fake.A.1", "{0000000A-0000-0000-0000-000000000000}"};
  FakeClass b{"Fake.B.1", "{0000000B-0000-0000-0000-000000000000}"};
  int resolves = 0;
};

}  // namespace kr460::host::testing
