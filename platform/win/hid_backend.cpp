// The `hid` backend on Windows: SetupAPI lists the present HID interfaces,
// each is opened for a moment to be identified through hid.dll
// (hid_identify.h), and a token's interface is opened for overlapped I/O.
//
// Listing: at most 128 interfaces; an interface detail larger than 4096
// bytes ends the listing; an interface that cannot be opened is noted by its
// system error (sharing violation, access denied, anything else). Those
// notes, and a listing that cannot be had at all, are entries whose probe
// failed, under a made-up path "hid:#N" that no device has.
//
// Reports: one 65-byte WriteFile or ReadFile each, overlapped, with the
// handle's own manual-reset event. A report that does not complete within
// the time limit is cancelled (CancelIoEx) and its end awaited before the
// call returns, so no buffer is touched after it.
//
// Flushing is HidD_FlushQueue. Where the HID driver does not implement it
// (Wine 8's answers "not supported"), the queued input reports are drained
// instead by reads that may not wait: each read that completes at once
// discards one report; the first that would wait is cancelled, and the
// queue is empty.
#include <windows.h>
// The SetupAPI and HID headers need the Windows types first.
// mingw-w64's HID headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/backends.h"
#include "platform/device_lock.h"
#include "platform/settings.h"
#include "platform/win/hid_identify.h"
#include "platform/win/unique_handle.h"

namespace kr460::platform {
namespace {

constexpr DWORD kMaxInterfaces = 128;
constexpr DWORD kDetailBufferSize = 4096;
// A device that streams reports cannot keep a drain busy for ever.
constexpr int kMaxDrainedReports = 1024;

// What an open token's DeviceHandle points to.
struct HidHandle {
  UniqueHandle file;
  UniqueHandle event;
};

// SetupDiGetClassDevs's list (an HDEVINFO is a HANDLE).
using UniqueDeviceInfoList = UniqueOwner<HandleTraits<SetupDiDestroyDeviceInfoList>>;

bool OwnsPath(const char *path) { return std::string_view(path).substr(0, 4) != "sim:"; }

OpenResult OpenFailure(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
      return OpenResult::kSharingViolation;
    case ERROR_ACCESS_DENIED:
      return OpenResult::kAccessDenied;
    default:
      return OpenResult::kCannotOpen;
  }
}

InterfaceInfo Failure(DWORD index, OpenResult why) {
  InterfaceInfo info;
  info.path = "hid:#" + std::to_string(index);
  info.probe = why;
  return info;
}

void List(const Settings &settings, uint16_t probe_vendor_id, uint16_t probe_product_id,
          std::vector<InterfaceInfo> *out) {
  (void)settings;
  // Every interface is opened to be identified; the IDs come from hid.dll.
  (void)probe_vendor_id;
  (void)probe_product_id;
  GUID hid_class;
  HidD_GetHidGuid(&hid_class);
  const UniqueDeviceInfoList held(
      SetupDiGetClassDevsA(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  const HDEVINFO set = held.get();
  if (!held) {
    out->push_back(Failure(0, OpenResult::kCannotOpen));
    return;
  }
  alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_A) BYTE buffer[kDetailBufferSize];
  for (DWORD index = 0; index < kMaxInterfaces; ++index) {
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, index, &interface_data)) break;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interface_data, nullptr, 0, &required, nullptr);
    if (required > kDetailBufferSize) {
      out->push_back(Failure(index, OpenResult::kCannotOpen));
      break;
    }
    std::memset(buffer, 0, sizeof buffer);
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer);
    detail->cbSize = sizeof *detail;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interface_data, detail, kDetailBufferSize, nullptr,
                                          nullptr)) {
      out->push_back(Failure(index, OpenResult::kCannotOpen));
      continue;
    }
    // The buffer was zeroed, so the path ends inside it.
    InterfaceInfo info;
    info.path = detail->DevicePath;
    const UniqueHandle probe(CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
    if (!probe) {
      info.probe = OpenFailure(GetLastError());
    } else {
      const HidIdentity id = IdentifyHidInterface(kHidDllCalls, probe.get());
      info.vendor_id = id.vendor_id;
      info.product_id = id.product_id;
      // Only a length that passed every rule identifies the token.
      info.feature_report_length = id.is_token ? id.feature_report_length : 0;
    }
    out->push_back(std::move(info));
  }
}

OpenResult Open(const Settings &settings, const char *path, DeviceHandle *out) {
  (void)settings;
  UniqueHandle file(CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
  if (!file) return OpenFailure(GetLastError());
  // Every exchange moves 65-byte reports: an interface of the token's IDs
  // whose input or output report is of another length is no token's.
  if (!MovesTokenReports(IdentifyHidInterface(kHidDllCalls, file.get())))
    return OpenResult::kCannotOpen;
  // Manual reset, initially signalled; every overlapped call resets it.
  UniqueHandle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  auto *h = event ? new (std::nothrow) HidHandle{std::move(file), std::move(event)} : nullptr;
  if (h == nullptr) return OpenResult::kCannotOpen;
  *out = DeviceHandle{&kHidBackend, -1, h};
  return OpenResult::kOk;
}

IoResult IoFailure(DWORD error) {
  switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_FILE_NOT_FOUND:
      return IoResult::kDisconnected;
    default:
      return IoResult::kError;
  }
}

// Waits for the overlapped call at most timeout_ms; on timeout cancels it
// and waits for it to end, so that its buffer is free when this returns.
// The event is the handle's, shared by every call on it, so a call that
// bypasses the device lock can be woken by another call's completion: a
// call counts as done only when its own OVERLAPPED says so (polled then,
// since the shared event may stay signalled).
IoResult Complete(HidHandle *h, OVERLAPPED *ov, uint32_t timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  DWORD done = 0;
  if (WaitForSingleObject(h->event.get(), timeout_ms) == WAIT_OBJECT_0) {
    while (!HasOverlappedIoCompleted(ov) && GetTickCount64() < deadline) Sleep(1);
    if (HasOverlappedIoCompleted(ov)) {
      if (!GetOverlappedResult(h->file.get(), ov, &done, FALSE)) return IoFailure(GetLastError());
      return done == kReportLength ? IoResult::kOk : IoResult::kError;
    }
  }
  CancelIoEx(h->file.get(), ov);
  while (!HasOverlappedIoCompleted(ov)) Sleep(1);
  GetOverlappedResult(h->file.get(), ov, &done, FALSE);
  return IoResult::kTimeout;
}

IoResult Write(DeviceHandle *device, const uint8_t report[kReportLength], uint32_t timeout_ms) {
  auto *h = static_cast<HidHandle *>(device->impl);
  OVERLAPPED ov{};
  ov.hEvent = h->event.get();
  if (!WriteFile(h->file.get(), report, static_cast<DWORD>(kReportLength), nullptr, &ov) &&
      GetLastError() != ERROR_IO_PENDING)
    return IoFailure(GetLastError());
  return Complete(h, &ov, timeout_ms);
}

IoResult Read(DeviceHandle *device, uint8_t report[kReportLength], uint32_t timeout_ms) {
  auto *h = static_cast<HidHandle *>(device->impl);
  OVERLAPPED ov{};
  ov.hEvent = h->event.get();
  if (!ReadFile(h->file.get(), report, static_cast<DWORD>(kReportLength), nullptr, &ov) &&
      GetLastError() != ERROR_IO_PENDING)
    return IoFailure(GetLastError());
  return Complete(h, &ov, timeout_ms);
}

// Reads and discards queued input reports without waiting.
bool Drain(HidHandle *h) {
  uint8_t scratch[kReportLength];
  for (int i = 0; i < kMaxDrainedReports; ++i) {
    OVERLAPPED ov{};
    ov.hEvent = h->event.get();
    if (!ReadFile(h->file.get(), scratch, static_cast<DWORD>(kReportLength), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
      return false;
    const IoResult r = Complete(h, &ov, 0);
    if (r == IoResult::kTimeout) return true;  // nothing was queued
    if (r == IoResult::kDisconnected) return false;
  }
  return true;
}

bool Flush(DeviceHandle *device) {
  auto *h = static_cast<HidHandle *>(device->impl);
  if (HidD_FlushQueue(h->file.get())) return true;
  const DWORD error = GetLastError();
  if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) return false;
  return Drain(h);
}

void Close(DeviceHandle *device) {
  auto *h = static_cast<HidHandle *>(device->impl);
  delete h;  // closes the event and the file
  *device = DeviceHandle{};
}

}  // namespace

const Backend kHidBackend = {"hid", OwnsPath,           List, Open, Write, Read, Flush,
                             Close, OpenNamedDeviceLock};

}  // namespace kr460::platform
