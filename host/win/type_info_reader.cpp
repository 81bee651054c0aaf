#include "host/win/type_info_reader.h"

#include <algorithm>

#include "component/param_types.h"
#include "host/win/com_text.h"
#include "platform/win/com_ptr.h"

namespace kr460::host::win {
namespace {

// The type library's name of an automation type: the controls' own types,
// then a few that other classes use.
const char *TypeName(VARTYPE vt) {
  if (const component::AutomationType *t = component::TypeOf(vt)) return t->name;
  switch (vt) {
    case VT_I2:
      return "short";
    case VT_INT:
      return "int";
    case VT_UINT:
      return "unsigned int";
    case VT_BOOL:
      return "VARIANT_BOOL";
    default:
      return "?";
  }
}

}  // namespace

bool MethodTable::Read(ITypeInfo *info, const std::string &what, std::string *error) {
  // A dual interface's vtable form names the [out,retval] parameter
  // explicitly; its dispatch view folds it into the return type.
  ITypeInfo *use = info;
  platform::ComPtr<ITypeInfo> vtable;
  TYPEATTR *attr = nullptr;
  if (SUCCEEDED(info->GetTypeAttr(&attr))) {
    const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
    info->ReleaseTypeAttr(attr);
    HREFTYPE ref = 0;
    if (dual && SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, vtable.put())))
      use = vtable.get();
  }
  if (FAILED(use->GetTypeAttr(&attr))) {
    *error = what + ": unreadable type information";
    return false;
  }
  const UINT funcs = attr->cFuncs;
  if (vtable) {
    vtable_iid_ = attr->guid;
    has_vtable_ = true;
  }
  use->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC *f = nullptr;
    if (FAILED(use->GetFuncDesc(i, &f))) continue;
    if (!(f->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN)) && f->memid > 0 &&
        f->memid < 0x10000)
      AddMethod(use, f);
    use->ReleaseFuncDesc(f);
  }
  std::sort(rows_.begin(), rows_.end(),
            [](const Row &a, const Row &b) { return a.info.dispid < b.info.dispid; });
  for (Row &r : rows_) {
    r.info.params = r.params.data();
    methods_.push_back(r.info);
  }
  return true;
}

void MethodTable::AddMethod(ITypeInfo *info, const FUNCDESC *f) {
  std::vector<BSTR> names(static_cast<size_t>(f->cParams) + 1, nullptr);
  UINT got = 0;
  info->GetNames(f->memid, names.data(), static_cast<UINT>(names.size()), &got);
  const std::vector<platform::UniqueBstr> held(names.begin(), names.end());
  platform::UniqueBstr held_doc;
  info->GetDocumentation(f->memid, nullptr, held_doc.put(), nullptr, nullptr);
  const BSTR doc = held_doc.get();
  Row row{};
  row.info.dispid = f->memid;
  if (f->funckind == FUNC_PUREVIRTUAL || f->funckind == FUNC_VIRTUAL) slots_[f->memid] = f->oVft;
  row.info.name = Keep(got > 0 ? FromBstr(names[0]) : std::string());
  row.info.help = Keep(FromBstr(doc));
  for (SHORT p = 0; p < f->cParams; ++p) {
    const ELEMDESC &e = f->lprgelemdescParam[p];
    const bool ptr = e.tdesc.vt == VT_PTR && e.tdesc.lptdesc != nullptr;
    const VARTYPE vt = ptr ? e.tdesc.lptdesc->vt : e.tdesc.vt;
    const USHORT pf = e.paramdesc.wParamFlags;
    KRParamInfo param{};
    const size_t at = static_cast<size_t>(p) + 1;
    param.name = Keep(at < got ? FromBstr(names[at]) : std::string());
    param.type_name = Keep(std::string(TypeName(vt)) + (ptr ? "*" : ""));
    param.vt = vt;
    param.flags = static_cast<uint16_t>((pf & PARAMFLAG_FRETVAL) ? (KR_PARAM_OUT | KR_PARAM_RETVAL)
                                        : (pf & PARAMFLAG_FOUT)  ? KR_PARAM_OUT
                                                                 : KR_PARAM_IN);
    row.params.push_back(param);
  }
  row.info.param_count = static_cast<uint32_t>(row.params.size());
  rows_.push_back(std::move(row));
}

}  // namespace kr460::host::win
