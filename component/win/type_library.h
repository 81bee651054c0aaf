// The module's own type library (resource TYPELIB 1 of this DLL), loaded
// once and kept until the module may unload, and the type information that
// the objects hand out and invoke through.
#pragma once
#include <windows.h>
#include <oaidl.h>

namespace kr460::component::win {

// The platform the type library is built for (widl -m64 or -m32), which is
// also where RegisterTypeLib files it (the win64 or the win32 key).
#if defined(_WIN64)
inline constexpr SYSKIND kTypeLibrarySysKind = SYS_WIN64;
#else
inline constexpr SYSKIND kTypeLibrarySysKind = SYS_WIN32;
#endif

// The type library itself (a new reference).
HRESULT ThisTypeLibrary(ITypeLib **out);

// The dispatch form of the dual interface (TKIND_DISPATCH), which
// IDispatch::GetTypeInfo hands out (a new reference).
HRESULT DispatchTypeInfo(ITypeInfo **out);

// The vtable interface of the dual interface (TKIND_INTERFACE), through
// which IDispatch::Invoke calls the vtable's entries (a new reference).
HRESULT InterfaceTypeInfo(ITypeInfo **out);

// The coclass (a new reference), for IProvideClassInfo.
HRESULT ClassTypeInfo(ITypeInfo **out);

// Drops the loaded library; called when DllCanUnloadNow says yes.
void ReleaseTypeLibrary();

}  // namespace kr460::component::win
