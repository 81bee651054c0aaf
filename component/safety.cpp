#include "component/safety.h"

#include "component/guid.h"

namespace kr460::component {
namespace {

// The framework interfaces a control answers besides its own, IDispatch and
// IUnknown, in the order the control lists them.
constexpr GUID kFrameworkInterfaces[] = {
    {0x3AF24292u,
     0x0C96u,
     0x11CEu,
     {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}},               // IViewObjectEx
    {0x00000127u, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IViewObject2
    {0x0000010Du, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IViewObject
    {0x1C2056CCu,
     0x5EF4u,
     0x101Bu,
     {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}},               // IOleInPlaceObjectWindowless
    {0x00000113u, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IOleInPlaceObject
    {0x00000114u, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IOleWindow
    {0x00000117u, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IOleInPlaceActiveObject
    {0xB196B288u,
     0xBAB4u,
     0x101Au,
     {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}},               // IOleControl
    {0x00000112u, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IOleObject
    {0x7FD52380u,
     0x4E07u,
     0x101Bu,
     {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}},               // IPersistStreamInit
    {0x0000010Cu, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IPersist
    {0xB196B28Bu,
     0xBAB4u,
     0x101Au,
     {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}},  // ISpecifyPropertyPages
    {0xCF51ED10u,
     0x62FEu,
     0x11CFu,
     {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}},               // IQuickActivate
    {0x0000010Au, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IPersistStorage
    {0x0000010Eu, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // IDataObject
    {0xB196B283u,
     0xBAB4u,
     0x101Au,
     {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}},  // IProvideClassInfo
    {0xA6BC3AC0u,
     0xDBAAu,
     0x11CEu,
     {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}},  // IProvideClassInfo2
    {0xCB5BDC81u,
     0x93C1u,
     0x11CFu,
     {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}},  // IObjectSafety
};

}  // namespace

// The control's own IID and the two base interfaces are tried first, then the table from top to
// bottom; the table's order does not affect the answer.
bool AnswersInterface(const GUID &control_iid, const GUID &iid) {
  if (GuidEqual(iid, control_iid) || GuidEqual(iid, KR_IID_IDispatch) ||
      GuidEqual(iid, KR_IID_IUnknown))
    return true;
  for (const GUID &g : kFrameworkInterfaces)
    if (GuidEqual(iid, g)) return true;
  return false;
}

HRESULT GetSafetyOptions(const GUID &control_iid, uint32_t current, const GUID *iid,
                         uint32_t *supported, uint32_t *enabled) {
  if (supported == nullptr || enabled == nullptr || iid == nullptr) return E_POINTER;
  if (!AnswersInterface(control_iid, *iid)) {
    *supported = 0;
    *enabled = 0;
    return E_NOINTERFACE;
  }
  *supported = kSupportedSafety;
  *enabled = current;
  return S_OK;
}

HRESULT SetSafetyOptions(const GUID &control_iid, uint32_t *current, const GUID *iid, uint32_t mask,
                         uint32_t enabled) {
  if (iid == nullptr) return E_POINTER;
  if (!AnswersInterface(control_iid, *iid)) return E_NOINTERFACE;
  return ChangeSafety(current, mask, enabled) ? S_OK : E_FAIL;
}

}  // namespace kr460::component
