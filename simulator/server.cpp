// The socket server: one worker (worker.h) for every token of a store and
// every posed interface, each on its own thread. Public calls find the
// worker and hand the call to its thread, so an engine is only ever touched
// there.
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "simulator/exchange_log.h"
#include "simulator/hid_socket.h"
#include "simulator/sim_harness.h"
#include "simulator/store.h"
#include "simulator/store_lock.h"
#include "simulator/worker.h"

namespace kr460sim {

namespace {

Hello PoseHello(const PoseSpec& pose) {
  Hello h;
  h.open_status = pose.open_status;
  h.vendor_id = pose.vendor_id;
  h.product_id = pose.product_id;
  h.feature_report_length = pose.feature_report_length;
  return h;
}

}  // namespace

struct Server::Impl {
  WorkerShared shared;
  StoreLock lock;  // held from before the first load until the stop
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Worker>> tokens;  // guarded by mu
  std::map<std::string, std::shared_ptr<Worker>> poses;   // guarded by mu
  bool stopped = false;                                   // guarded by mu

  Impl(std::filesystem::path st, std::filesystem::path sd, const ServerOptions& o)
      : shared{std::move(st), std::move(sd), o, -1}, lock(shared.store) {
    EnsureSimDir(shared.sim_dir);
    shared.log_fd = OpenExchangeLogFile(shared.options.exchange_log);
  }

  ~Impl() { Stop(); }

  void Stop() {
    std::map<std::string, std::shared_ptr<Worker>> t, p;
    {
      std::lock_guard<std::mutex> l(mu);
      if (stopped) return;
      stopped = true;
      t.swap(tokens);
      p.swap(poses);
    }
    for (auto& [name, w] : t) w->Stop();
    for (auto& [name, w] : p) w->Stop();
    if (shared.log_fd >= 0) ::close(shared.log_fd);
    shared.log_fd = -1;
    lock.Release();
  }

  std::shared_ptr<Worker> Token(const std::string& name) {
    std::lock_guard<std::mutex> l(mu);
    if (stopped) throw std::runtime_error("server stopped");
    auto it = tokens.find(name);
    if (it == tokens.end()) throw std::runtime_error("no token '" + name + "' served");
    return it->second;
  }
};

Server::Server(const std::filesystem::path& store, const std::filesystem::path& sim_dir,
               const ServerOptions& options)
    : impl_(std::make_unique<Impl>(std::filesystem::absolute(store),
                                   std::filesystem::absolute(sim_dir), options)) {
  for (const auto& name : ListTokens(impl_->shared.store)) Plug(name);
}

Server::~Server() = default;

void Server::Stop() { impl_->Stop(); }

void Server::Plug(const std::string& name) {
  if (!ValidTokenName(name)) throw std::runtime_error("invalid token name '" + name + "'");
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    if (impl_->stopped) throw std::runtime_error("server stopped");
    auto& slot = impl_->tokens[name];
    if (!slot) slot = std::make_shared<Worker>(impl_->shared, name, Hello{});
    w = slot;
  }
  try {
    w->Call([&] { w->Plug(); });
  } catch (...) {
    bool keep = false;
    try {
      keep = w->Call([&] { return w->has_engine(); });
    } catch (...) {
    }
    if (!keep) {
      std::lock_guard<std::mutex> l(impl_->mu);
      auto it = impl_->tokens.find(name);
      if (it != impl_->tokens.end() && it->second == w) impl_->tokens.erase(it);
    }
    throw;
  }
}

void Server::Unplug(const std::string& name) {
  auto w = impl_->Token(name);
  w->Call([&] {
    w->engine();
    w->UnplugNow();
  });
}

bool Server::IsPlugged(const std::string& name) const {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    auto it = impl_->tokens.find(name);
    if (it == impl_->tokens.end()) return false;
    w = it->second;
  }
  return w->Call([&] { return w->plugged(); });
}

void Server::Pose(const PoseSpec& pose) {
  if (!ValidTokenName(pose.name))
    throw std::runtime_error("invalid interface name '" + pose.name + "'");
  auto exists = [&] { return impl_->poses.count(pose.name) || impl_->tokens.count(pose.name); };
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    if (impl_->stopped) throw std::runtime_error("server stopped");
    if (exists()) throw std::runtime_error("interface '" + pose.name + "' exists already");
  }
  auto w = std::make_shared<Worker>(impl_->shared, pose.name, PoseHello(pose));
  w->Call([&] { w->Offer(); });
  std::lock_guard<std::mutex> l(impl_->mu);
  if (impl_->stopped || exists()) {
    w->Stop();
    throw std::runtime_error(impl_->stopped ? "server stopped"
                                            : "interface '" + pose.name + "' exists already");
  }
  impl_->poses[pose.name] = std::move(w);
}

void Server::RemovePose(const std::string& name) {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    auto it = impl_->poses.find(name);
    if (it == impl_->poses.end()) return;
    w = std::move(it->second);
    impl_->poses.erase(it);
  }
  w->Stop();
}

void Server::InjectFault(const std::string& token, const Fault& fault) {
  if (fault.count == 0) return;
  auto w = impl_->Token(token);
  w->Call([&] { w->engine().InjectFault(fault); });
}

void Server::ClearFaults(const std::string& token) {
  auto w = impl_->Token(token);
  w->Call([&] { w->engine().ClearFaults(); });
}

std::vector<RequestRecord> Server::Requests(const std::string& token) const {
  auto w = impl_->Token(token);
  return w->Call([&] { return w->engine().Requests(); });
}

std::vector<ExchangeRecord> Server::Exchanges(const std::string& token) const {
  auto w = impl_->Token(token);
  return w->Call([&] {
    w->engine();
    return w->Exchanges();
  });
}

void Server::ClearRequests(const std::string& token) {
  auto w = impl_->Token(token);
  w->Call([&] {
    w->engine().ClearRequests();
    w->ClearExchanges();
  });
}

std::array<std::uint8_t, 8> Server::SessionKey(const std::string& token) const {
  auto w = impl_->Token(token);
  return w->Call([&] { return w->engine().session_key(); });
}

const std::filesystem::path& Server::sim_dir() const { return impl_->shared.sim_dir; }

}  // namespace kr460sim
