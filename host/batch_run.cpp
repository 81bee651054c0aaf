#include "host/batch_run.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

#include "component/scan.h"
#include "component/text.h"
#include "issuer/codes.h"
#include "host/hex_code.h"
#include "host/issued_probe.h"
#include "tokenlib/scan_skipped.h"

namespace kr460::host {
namespace {

using Clock = std::chrono::steady_clock;
using component::ScanSucceeded;

// Called with codes that ScanSucceeded turned down. For a missing device list the settings error,
// if there is one, says more than the code does.
std::string ScanFailure(uint32_t rc) {
  switch (rc) {
    case KR_ERR_ACCESS_DENIED:
      return "no token could be opened: permission denied";
    case KR_ERR_SHARING:
      return "no token could be opened: another program holds it";
    case KR_ERR_NO_DEVICE_LIST: {
      const std::string why = KRGetLastSettingsError();
      return why.empty() ? "the list of devices could not be read" : why;
    }
    default:
      return "the token scan failed with " + HexCode(rc);
  }
}

// One token's worker: its record, what it tells the observer and what it
// ends with.
struct Worker {
  BatchJob job;
  KRContext *record;
  std::size_t position;
  const char *dev_pin;
  const platform::CheckedFolder *folder;
  BatchObserver *observer;
  bool reissue;
  // Written by this worker alone while it runs; RunBatch takes it after the join.
  TokenOutcome outcome;

  static void OnMessage(void *user, const char *text) {
    static_cast<Worker *>(user)->outcome.messages.emplace_back(text);
  }

  static void OnStep(void *user, issuer::TokenStep step, const char *file_id, uint32_t index,
                     uint32_t total) {
    auto *w = static_cast<Worker *>(user);
    // The steps after the open find the record filled.
    if (step == issuer::TokenStep::kVerify) {
      w->outcome.serial = component::HexForm(w->record->serial, sizeof w->record->serial);
      w->observer->Opened(w->position, w->outcome.serial);
    }
    w->observer->Step(w->position, step, file_id, index, total);
  }

  static void OnLoaded(void *user, const char *file_id, uint32_t bytes, uint32_t index,
                       uint32_t total) {
    auto *w = static_cast<Worker *>(user);
    // index counts loads from 1, so it replaces the count, while bytes is for this load alone and
    // is added: loads of 100 and 50 bytes leave files 2, bytes 150.
    w->outcome.files = index;
    w->outcome.bytes += bytes;
    w->observer->Loaded(w->position, file_id, bytes, index, total);
  }

  // False, with the outcome set, when the token is refused: already
  // issued, or not to be told (host/issued_probe.h).
  bool MayIssue() {
    std::string detail;
    const IssuedState state = ProbeIssued(record, &detail);
    if (state == IssuedState::kBlank) return true;
    if (state == IssuedState::kOpenFailed) {
      outcome.code = issuer::kOpenFailed;
      outcome.problem = detail;
      return false;
    }
    outcome.serial = component::HexForm(record->serial, sizeof record->serial);
    observer->Opened(position, outcome.serial);
    outcome.code = kRefusedIssued;
    outcome.problem = RefusalText(state, detail);
    return false;
  }

  void Run() {
    const issuer::TokenSinks sinks = {this, OnMessage, OnStep, OnLoaded};
    const Clock::time_point start = Clock::now();
    if (job == BatchJob::kIssue && !reissue && !MayIssue()) {
      outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      observer->Finished(position, outcome);
      return;
    }
    try {
      outcome.code = job == BatchJob::kIssue ? issuer::IssueOnToken(record, dev_pin, folder, sinks)
                                             : issuer::ResetOnToken(record, dev_pin, sinks);
    } catch (const std::bad_alloc &) {
      // As the control ends a call without memory (the steps have closed the
      // token).
      outcome.code = issuer::kPinMissing;
    }
    // The device lock's refusal says itself why the open failed.
    if (outcome.code == issuer::kOpenFailed && *KRGetLastOpenError() != '\0')
      outcome.problem = KRGetLastOpenError();
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    observer->Finished(position, outcome);
  }
};

}  // namespace

std::string UnopenedText(platform::OpenResult probe, const std::string &refused) {
  switch (probe) {
    case platform::OpenResult::kSharingViolation:
      return "held by another program";
    case platform::OpenResult::kAccessDenied:
      return "access denied: " +
             (refused.empty() ? std::string("this user may not open the interface") : refused);
    default:
      return "the interface could not be opened";
  }
}

bool ScanTokens(BatchTokens *tokens, std::string *error) {
  tokens->records.clear();
  tokens->paths.clear();
  tokens->unopened.clear();
  uint32_t count = 0;
  uint32_t rc = KREnumTokens(nullptr, &count);
  // Interfaces that could not be opened, and nothing else, make the scan
  // fail: they still go into the batch.
  if (!ScanSucceeded(rc) && tokenlib::LastScanSkipped().empty()) {
    *error = ScanFailure(rc);
    return false;
  }
  if (count > 0) {
    tokens->records.resize(count);
    uint32_t n = count;
    rc = KREnumTokens(tokens->records.data(), &n);
    if (!ScanSucceeded(rc) && tokenlib::LastScanSkipped().empty()) {
      *error = ScanFailure(rc);
      tokens->records.clear();
      return false;
    }
    // A token plugged in between the two scans waits for the next batch;
    // one pulled out leaves fewer.
    if (rc == KR_ERR_BUFFER_TOO_SMALL) {
      for (uint32_t i = 0; i < count; ++i) {
        tokens->records[i] = KRContext{};
        tokens->records[i].index = i;
      }
    } else {
      tokens->records.resize(ScanSucceeded(rc) ? n : 0);
    }
  }
  // The unopened ones where the listing had them, among the table's.
  const std::vector<tokenlib::SkippedInterface> &skipped = tokenlib::LastScanSkipped();
  std::size_t next = 0;
  auto add_skipped = [&](std::size_t up_to) {
    for (; next < skipped.size() && skipped[next].before <= up_to; ++next) {
      tokens->paths.push_back(skipped[next].path);
      tokens->unopened.push_back(UnopenedText(skipped[next].probe, skipped[next].refused));
    }
  };
  for (std::size_t i = 0; i < tokens->records.size(); ++i) {
    add_skipped(i);
    tokens->paths.emplace_back(KRGetDevicePath(&tokens->records[i]));
    tokens->unopened.emplace_back();
  }
  add_skipped(SIZE_MAX);
  if (tokens->paths.empty()) {
    *error = "no token is attached";
    return false;
  }
  return true;
}

std::vector<TokenOutcome> RunBatch(BatchJob job, BatchTokens *tokens, const char *dev_pin,
                                   const platform::CheckedFolder *folder, BatchObserver *observer,
                                   bool reissue) {
  const std::size_t n = tokens->paths.size();
  std::vector<TokenOutcome> outcomes(n);
  std::vector<Worker> workers;
  workers.reserve(tokens->records.size());
  for (std::size_t i = 0, record = 0; i < n; ++i) {
    const bool has_record = i >= tokens->unopened.size() || tokens->unopened[i].empty();
    if (!has_record || record == tokens->records.size()) {
      outcomes[i].path = tokens->paths[i];
      outcomes[i].code = issuer::kOpenFailed;
      outcomes[i].problem = has_record ? "no longer attached" : tokens->unopened[i];
      observer->Finished(i, outcomes[i]);
      continue;
    }
    workers.push_back({job, &tokens->records[record++], i, dev_pin, folder, observer, reissue, {}});
    workers.back().outcome.path = tokens->paths[i];
  }
  std::vector<std::thread> threads;
  threads.reserve(n);
  std::vector<Worker *> left;  // no thread could be had for these
  for (Worker &w : workers) {
    try {
      threads.emplace_back([&w] { w.Run(); });
    } catch (const std::system_error &) {
      left.push_back(&w);
    }
  }
  for (Worker *w : left) w->Run();
  for (std::thread &t : threads) t.join();
  for (Worker &w : workers) outcomes[w.position] = std::move(w.outcome);
  return outcomes;
}

}  // namespace kr460::host
