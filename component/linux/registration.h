// Class registration files: one file per class in the `registry` setting's
// directory, named "<CLSID in braces>.reg", holding the entries the classes
// root of a Windows registry would get, in the registry editor's export form:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CLASSES_ROOT\KR460App.KR460.1]
//   @="KR460 Class"
//
//   [HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32]
//   @="/usr/lib/x86_64-linux-gnu/libkr460app.so.1"
//   "ThreadingModel"="Apartment"
//
// Keys come one to a section; "@" is the default value; a value's text has
// "\" and """ escaped with a backslash. A key with no values is a bare
// section (an empty key).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "component/registry_entries.h"
#include "kr460/automation.h"

namespace kr460::component {

std::string FormatRegistrationFile(const std::vector<RegistryKey> &keys);

// Reads a file in the form above; false on a malformed line.
bool ParseRegistrationFile(std::string_view text, std::vector<RegistryKey> *keys);

// "{9222986D-9A56-4324-99E0-FDAC970EE0B0}.reg"
std::string RegistrationFileName(const KRTypeInfo &info);

// DllRegisterServer / DllUnregisterServer of a module: module_address is any
// address inside the module (its path is found from it). Registration fails
// with SELFREG_E_CLASS when the settings, the module's path or the file
// cannot be had; unregistration removes the class's file (S_OK when there
// was none).
HRESULT RegisterClassFile(const KRTypeInfo &info, const void *module_address);
HRESULT UnregisterClassFile(const KRTypeInfo &info);

}  // namespace kr460::component
