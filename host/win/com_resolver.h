// Control classes through COM: a ProgID becomes a CLSID (CLSIDFromProgID),
// an instance comes from CoCreateInstance in this thread's single-threaded
// apartment. The method table (DISPIDs, names, help strings, parameter types
// and directions) is read from the class's type information, so the hosts
// drive exactly what a script engine would. A call goes to the method's slot
// of the dual interface that the type information describes (DispCallFunc),
// which keeps the method's own S_FALSE ("not done"); a class with a plain
// dispinterface is called through IDispatch::Invoke by DISPID.
//
// The pieces: the site each object gets (host_site.h), the type information
// reader (type_info_reader.h), the call layer (com_call.h) and, here, the
// classes by ProgID.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <map>
#include <memory>
#include <string>

#include "host/control.h"

namespace kr460::host::win {

class ComResolver : public ClassResolver {
 public:
  // Enters a single-threaded apartment on the calling thread, which must be
  // the one that resolves, creates and calls.
  ComResolver();
  ~ComResolver() override;
  ComResolver(const ComResolver &) = delete;
  ComResolver &operator=(const ComResolver &) = delete;

  // False with a reason when COM could not be started.
  bool Ready(std::string *error) const;

  ControlClass *Resolve(const std::string &progid, std::string *error) override;

 private:
  class Class;
  HRESULT init_;
  std::map<std::string, std::unique_ptr<Class>> by_clsid_;
  std::map<std::string, Class *> by_progid_;
};

}  // namespace kr460::host::win
