// The fixed ID of the kr460 browser extension (web/), derived from the `key`
// in its manifest: the first 32 hex digits of the SHA-256 of the DER public
// key, each digit 0-9a-f written as a letter a-p. The host manifest's
// allowed_origins names it. tests/web checks that the two agree.
#pragma once

inline constexpr const char *kExtensionId = "nbhojjgndbpajbglbeebgfbjlpjgkllm";
