// Where the Windows form reads its settings from the registry: the REG_SZ
// values of HKEY_CURRENT_USER\Software\KR460, then of
// HKEY_LOCAL_MACHINE\Software\KR460 (the environment wins over both), and
// policy's, HKEY_LOCAL_MACHINE\Software\Policies\KR460, over all of them.
#pragma once

namespace kr460::platform {

// Tests read and write a key of their own instead of Software\KR460 (under
// both roots), and Software\Policies\NAME (NAME the subkey's last part)
// instead of Software\Policies\KR460; nullptr restores both. Not thread-safe; call before any scan.
void OverrideSettingsSubkeyForTesting(const wchar_t *subkey);

}  // namespace kr460::platform
