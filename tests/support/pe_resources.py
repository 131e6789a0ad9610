"""Reads the resources and imports of a Windows program (PE32+), for tests that check what a build
embeds and needs.

Only what the tests need: the resource tree, the version information, icon groups, the manifest
and the names of the DLLs imported. Offsets follow Microsoft's PE format and VERSIONINFO
documentation.
"""

import struct

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


class PeFile:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file: no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file: no PE signature")
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != 0x20B:
            raise ValueError("not a 64-bit (PE32+) program")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + 112
        self.import_rva = struct.unpack_from("<I", data, directories + 1 * 8)[0]
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.delay_import_rva = struct.unpack_from("<I", data, directories + 13 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(vsize, raw_size), raw_offset))

    def offset(self, rva: int) -> int:
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + (rva - start)
        raise ValueError(f"address {rva:#x} is in no section")

    def imported_dlls(self) -> list:
        """Names of the DLLs the file imports from, loaded at start or on first use (delay-load)."""
        names = []
        for rva, size, name_field in ((self.import_rva, 20, 3), (self.delay_import_rva, 32, 1)):
            at = self.offset(rva) if rva else None
            while at is not None:
                name_rva = struct.unpack_from("<8I", self.data, at)[name_field]
                if name_rva == 0:
                    break
                start = self.offset(name_rva)
                names.append(self.data[start:self.data.index(b"\0", start)].decode("ascii"))
                at += size
        return names

    def resources(self) -> dict:
        """{(type, id, language): bytes}, ids as numbers or strings."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        found = {}

        def name_of(entry_name):
            if entry_name & 0x80000000:
                at = base + (entry_name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return entry_name

        def walk(directory, path):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                entry_name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                here = path + (name_of(entry_name),)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, here)
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    at = self.offset(rva)
                    found[here] = self.data[at:at + size]

        walk(0, ())
        return found

    def first(self, kind, ident=None) -> bytes:
        for (t, i, _), value in self.resources().items():
            if t == kind and (ident is None or i == ident):
                return value
        raise KeyError(f"no resource of type {kind} id {ident}")


def icon_group(data: bytes) -> list:
    """[(width, height, bits per pixel, icon id)] of a GRPICONDIR; 0 means 256 pixels."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("not an icon group")
    entries = []
    for i in range(count):
        width, height, _, _, _, bits, _, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append((width or 256, height or 256, bits, ident))
    return entries


def version_info(data: bytes):
    """(fixed file version as 4 numbers, fixed product version, {string name: value})."""

    def align(at):
        return (at + 3) & ~3

    def node(at):
        length, value_length, text = struct.unpack_from("<HHH", data, at)
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = align(key_end + 2)
        return length, value_length, text, key, value_at

    length, value_length, _, key, value_at = node(0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a version resource")
    signature, _, ms_file, ls_file, ms_product, ls_product = struct.unpack_from("<IIIIII", data, value_at)
    if signature != 0xFEEF04BD:
        raise ValueError("no fixed file information")

    def four(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    child = align(value_at + value_length)
    while child < length:
        child_length, _, _, child_key, child_value = node(child)
        if child_key == "StringFileInfo":
            table = child_value
            while table < child + child_length:
                table_length, _, _, _, entry = node(table)
                while entry < table + table_length:
                    entry_length, words, _, name, value_at2 = node(entry)
                    raw = data[value_at2:value_at2 + 2 * words]
                    strings[name] = raw.decode("utf-16-le").rstrip("\0")
                    entry = align(entry + entry_length)
                table = align(table + table_length)
        child = align(child + child_length)
    return four(ms_file, ls_file), four(ms_product, ls_product), strings
