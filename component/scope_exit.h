// The one form in which the controls release what they take: a guard that
// runs its release step when the scope ends, on every path out of it
// (returns and a lack of memory alike), unless it has been dismissed.
//
//   if (KROpenToken(token) != KR_OK) return kOpenFailed;
//   component::ScopeExit close([&] { KRCloseToken(token); });
#pragma once
#include <utility>

namespace kr460::component {

template <typename Release>
class ScopeExit {
 public:
  explicit ScopeExit(Release release) : release_(std::move(release)) {}
  ScopeExit(const ScopeExit &) = delete;
  ScopeExit &operator=(const ScopeExit &) = delete;
  ~ScopeExit() {
    if (armed_) release_();
  }

  // What was taken is kept: the release step does not run.
  void Dismiss() { armed_ = false; }

 private:
  Release release_;
  bool armed_ = true;
};

}  // namespace kr460::component
