#!/usr/bin/env python3
"""Copies a 64-bit DLL so that what it takes from the Visual C++ runtime comes from Windows itself.

libsodium's Windows build (NuGet) imports a handful of functions from VCRUNTIME140.dll, a DLL
that only the Visual C++ Redistributable installs; a machine without it could not start the
program. The Universal C Runtime (ucrtbase.dll), part of Windows since Windows 10 and already
needed by the same DLL through its api-ms-win-crt imports, exports every one of those functions
too. The copy names ucrtbase.dll in place of VCRUNTIME140.dll; nothing else changes.

Refuses (status 1, with a sentence) a DLL that imports from VCRUNTIME140.dll anything not on the
list below, so a newer libsodium that needs more is looked at before it ships.

Usage: retarget_crt.py IN.dll OUT.dll
"""

import struct
import sys

FROM_DLL = "vcruntime140.dll"
TO_DLL = b"ucrtbase.dll"
# Exported by ucrtbase.dll as well as by VCRUNTIME140.dll (checked against MinGW-w64's import
# library of ucrtbase.dll).
ALSO_IN_UCRT = {
    "memcpy", "memset", "memmove", "memchr", "memcmp", "strchr", "strrchr", "strstr",
    "__C_specific_handler", "__std_type_info_destroy_list",
}
IMAGE_DIRECTORY_ENTRY_IMPORT = 1
IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT = 11


class Refused(Exception):
    pass


def c_string(data: bytes, at: int) -> bytes:
    end = data.index(b"\0", at)
    return data[at:end]


def retarget(data: bytearray) -> list:
    """Rewrites `data` in place; returns the functions now taken from ucrtbase.dll."""
    if data[:2] != b"MZ":
        raise Refused("not a Windows DLL: no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise Refused("not a Windows DLL: no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise Refused("not a 64-bit (PE32+) DLL")
    directories = optional + 112
    table = optional + optional_size
    spans = [struct.unpack_from("<8xIIII", data, table + 40 * i) for i in range(sections)]

    def offset(rva: int) -> int:
        for vsize, start, raw_size, raw in spans:
            if start <= rva < start + max(vsize, raw_size):
                return raw + (rva - start)
        raise Refused(f"address {rva:#x} is in no section")

    if struct.unpack_from("<I", data, directories + 8 * IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT)[0]:
        raise Refused("the DLL has bound imports, which name their DLLs a second time")
    imports = struct.unpack_from("<I", data, directories + 8 * IMAGE_DIRECTORY_ENTRY_IMPORT)[0]
    if not imports:
        raise Refused("the DLL imports nothing")
    at = offset(imports)
    while True:
        lookup, _, _, name_rva, address = struct.unpack_from("<IIIII", data, at)
        if name_rva == 0:
            raise Refused(f"the DLL imports nothing from {FROM_DLL}")
        name_at = offset(name_rva)
        name = c_string(data, name_at)
        if name.decode("ascii").lower() == FROM_DLL:
            break
        at += 20
    functions = []
    thunk = offset(lookup or address)
    while (entry := struct.unpack_from("<Q", data, thunk)[0]) != 0:
        if entry & (1 << 63):
            raise Refused(f"the DLL imports from {FROM_DLL} by number ({entry & 0xFFFF})")
        function = c_string(data, offset(entry & 0x7FFFFFFF) + 2).decode("ascii")
        if function not in ALSO_IN_UCRT:
            raise Refused(f"the DLL takes {function} from {FROM_DLL}, which is not known to be "
                          "in ucrtbase.dll")
        functions.append(function)
        thunk += 8
    # The new name is shorter: it fits in place, its end padded with zeros.
    data[name_at:name_at + len(name)] = TO_DLL.ljust(len(name), b"\0")
    return functions


def main(argv: list) -> int:
    if len(argv) != 3:
        print("usage: retarget_crt.py IN.dll OUT.dll", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        data = bytearray(f.read())
    try:
        retarget(data)
    except Refused as refusal:
        print(f"retarget_crt: {argv[1]}: {refusal}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
