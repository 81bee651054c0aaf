#!/usr/bin/env python3
"""Points a PE32 or PE32+ image's load configuration directory at its .lcfg section.

GNU ld (before 2.41) neither fills the load configuration entry of the data
directory from _load_config_used nor offers --dependent-load-flag, so the
structure is linked into a section of its own (platform/win/load_config.cpp)
and this step enters that section's address and the structure's Size there.

  pe_load_config.py IMAGE          enter it (after linking, before signing)
  pe_load_config.py --check IMAGE  print DependentLoadFlags; exit 1 unless
                                   the entry names the structure
"""
import struct
import sys

LOAD_CONFIG = 10  # IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG
SECTION = b".lcfg"
# Where DependentLoadFlags lies in the load configuration, and where the data
# directory and its entry count lie in the optional header, by its magic.
FORMS = {
    0x10B: {"flags": 54, "count": 92, "directory": 96},    # PE32 (x86)
    0x20B: {"flags": 78, "count": 108, "directory": 112},  # PE32+ (x86-64)
}


def fail(text):
    sys.stderr.write("pe_load_config: %s\n" % text)
    sys.exit(1)


def layout(image):
    if image[:2] != b"MZ":
        fail("not a PE image")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail("not a PE image")
    sections, opt_size = struct.unpack_from("<H12xH", image, pe + 6)
    opt = pe + 24
    form = FORMS.get(struct.unpack_from("<H", image, opt)[0])
    if form is None:
        fail("neither a PE32 nor a PE32+ image")
    if struct.unpack_from("<I", image, opt + form["count"])[0] <= LOAD_CONFIG:
        fail("the data directory has no load configuration entry")
    entry = opt + form["directory"] + 8 * LOAD_CONFIG
    for i in range(sections):
        s = opt + opt_size + 40 * i
        name = image[s:s + 8].rstrip(b"\0")
        vsize, rva, raw_size, raw = struct.unpack_from("<IIII", image, s + 8)
        if name == SECTION:
            size = struct.unpack_from("<I", image, raw)[0]
            if size < form["flags"] + 2 or size > min(vsize, raw_size):
                fail("the %s section holds no load configuration" % SECTION.decode())
            return entry, rva, size, raw + form["flags"]
    fail("no %s section: link platform/win/load_config.cpp in" % SECTION.decode())


def main(argv):
    check = argv[1:2] == ["--check"]
    path = argv[-1]
    with open(path, "rb") as f:
        image = bytearray(f.read())
    entry, rva, size, flags_at = layout(image)
    flags = struct.unpack_from("<H", image, flags_at)[0]
    if check:
        if struct.unpack_from("<II", image, entry) != (rva, size):
            fail("%s: the load configuration entry does not name the structure" % path)
        print("DependentLoadFlags 0x%x" % flags)
        return 0
    struct.pack_into("<II", image, entry, rva, size)
    with open(path, "r+b") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
