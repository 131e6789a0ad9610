#!/usr/bin/python3
"""make_zip.py OUT ENTRIES_JSON: writes a zip archive whose entries are given as a JSON list of
{"name", "data", "unix_mode"?, "unicode_path"?, "zeros"?, "declared_size"?}. Names are written
exactly as given, so tests can build archives that a careful extractor must refuse. "zeros": that
many zero bytes as the data; "declared_size": the uncompressed size written in both headers,
whatever the data is."""
import json
import struct
import sys
import zipfile
import zlib

out, entries = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
    for e in entries:
        info = zipfile.ZipInfo(e["name"])
        info.compress_type = zipfile.ZIP_DEFLATED
        if "unix_mode" in e:
            info.create_system = 3
            info.external_attr = e["unix_mode"] << 16
        if "unicode_path" in e:
            name = e["unicode_path"].encode()
            crc = zlib.crc32(e["name"].encode())
            body = struct.pack("<BI", 1, crc) + name
            info.extra = struct.pack("<HH", 0x7075, len(body)) + body
        # ZipInfo would turn '\' and drive letters into something else; write the raw name.
        info.filename = e["name"]
        z.writestr(info, b"\0" * e["zeros"] if "zeros" in e else e["data"])

# Sizes that lie: patched into the local header (offset 22) and the central one (offset 24).
with zipfile.ZipFile(out) as z:
    infos, start_dir = z.infolist(), z.start_dir
data = bytearray(open(out, "rb").read())
at = start_dir
for e, info in zip(entries, infos):
    if "declared_size" in e:
        struct.pack_into("<I", data, info.header_offset + 22, e["declared_size"])
        struct.pack_into("<I", data, at + 24, e["declared_size"])
    name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
    at += 46 + name_len + extra_len + comment_len
open(out, "wb").write(data)
