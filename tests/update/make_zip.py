#!/usr/bin/python3
"""make_zip.py OUT ENTRIES_JSON: writes a zip archive whose entries are given as a JSON list of
{"name", "data", "unix_mode"?, "unicode_path"?}. Names are written exactly as given, so tests can
build archives that a careful extractor must refuse."""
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
        z.writestr(info, e["data"])
