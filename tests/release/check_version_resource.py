#!/usr/bin/env python3
"""Reads the version resource of a built DLL, as Windows' file properties show it.

    check_version_resource.py DLL VERSION DESCRIPTION

Fails unless the fixed file and product versions are VERSION.0 and the string
table says FileVersion and ProductVersion VERSION, ProductName "hann",
FileDescription DESCRIPTION and OriginalFilename "hann.dll".
"""
import struct
import sys

RT_VERSION = 16


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    count, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    table = pe + 24 + optional_size
    for i in range(count):
        name, virtual_size, address, raw_size, raw_offset = struct.unpack_from("<8sIIII", image, table + 40 * i)
        yield name.rstrip(b"\0"), address, raw_offset, raw_size


def version_resource(image):
    for name, address, raw_offset, raw_size in sections(image):
        if name == b".rsrc":
            rsrc = image[raw_offset:raw_offset + raw_size]
            break
    else:
        raise SystemExit("no .rsrc section")

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", rsrc, offset)
        for i in range(named + numbered):
            yield struct.unpack_from("<II", rsrc, offset + 16 + 8 * i)

    for ident, target in entries(0):
        if ident == RT_VERSION:
            # type -> name -> language -> data entry
            _, by_name = next(entries(target & 0x7FFFFFFF))
            _, by_language = next(entries(by_name & 0x7FFFFFFF))
            data_address, size = struct.unpack_from("<II", rsrc, by_language)
            start = data_address - address
            return rsrc[start:start + size]
    raise SystemExit("no version resource")


def parse_block(data, offset):
    """One VS_VERSIONINFO-style node: (key, value bytes, children, end offset)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[cursor:cursor + value_bytes]
    cursor = (cursor + value_bytes + 3) & ~3
    children = []
    while cursor < end:
        child = parse_block(data, cursor)
        children.append(child)
        cursor = (child[3] + 3) & ~3
    return key, value, children, end


def main():
    dll, version, description = sys.argv[1:4]
    with open(dll, "rb") as file:
        image = file.read()
    key, fixed, children, _ = parse_block(version_resource(image), 0)
    failures = []
    if key != "VS_VERSION_INFO":
        failures.append(f"root key {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed, 0)
    if signature != 0xFEEF04BD:
        failures.append("no VS_FIXEDFILEINFO")
    expected = [int(part) for part in version.split(".")] + [0]
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        if got != expected[:4]:
            failures.append(f"fixed {what} version {got}")
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries_, _ in tables:
                for name, value, _, _ in entries_:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "hann",
              "FileDescription": description, "OriginalFilename": "hann.dll"}
    for name, value in wanted.items():
        if strings.get(name) != value:
            failures.append(f"{name} is {strings.get(name)!r}, not {value!r}")
    if failures:
        print(f"{dll}: " + "; ".join(failures))
        return 1
    print(f"{dll}: version {version}, " + ", ".join(f"{k} {v!r}" for k, v in sorted(strings.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
