// The fixed IDs of the kr460 browser extension (web/), one per browser
// family; the host manifests name them.
//
// Chromium and Chrome derive theirs from the `key` in the extension's
// manifest: the first 32 hex digits of the SHA-256 of the DER public key,
// each digit 0-9a-f written as a letter a-p; allowed_origins names it.
// Firefox takes browser_specific_settings.gecko.id as it is written;
// allowed_extensions names it. tests/web checks that both agree with
// web/manifest.json and with the browsers.
#pragma once

inline constexpr const char *kExtensionId = "nbhojjgndbpajbglbeebgfbjlpjgkllm";
inline constexpr const char *kGeckoExtensionId = "kr460-web@kr460.org";
