#!/usr/bin/env python3
"""Rewrites a PE32+ image's headers without what lld-link puts there for no UEFI loader.

lld-link writes a 56-byte DOS program after the DOS header and keeps room in the section table
for a base-relocation section that an image without absolute addresses never gets. A UEFI loader
reads the DOS header only for its signature and the offset of the PE header, so the PE header
moves up to follow the DOS header at once, the headers end at the next file-alignment boundary
after the section table, and every section's data moves up by what that saves. Addresses in the
loaded image (RVAs) do not change, so the map and the PDB still describe the image.

    CompactPeHeaders.py IMAGE    rewrite it in place; an image with nothing to save is left as it is

Run before the checksum is written and before signing: an image that carries a certificate table
is refused, since its signature covers the headers.
"""
import struct
import sys

DOS_HEADER_SIZE = 64
SECTION_HEADER_SIZE = 40
DEBUG_ENTRY_SIZE = 28


def fail(image, message):
    sys.stderr.write(f"CompactPeHeaders: {image}: {message}\n")
    sys.exit(1)


def compact(image):
    try:
        with open(image, "rb") as f:
            data = bytearray(f.read())
    except OSError as error:
        fail(image, error.strerror)

    def u16(at):
        return struct.unpack_from("<H", data, at)[0]

    def u32(at):
        return struct.unpack_from("<I", data, at)[0]

    if len(data) < DOS_HEADER_SIZE or data[0:2] != b"MZ":
        fail(image, "no DOS header")
    pe = u32(0x3C)
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        fail(image, f"no PE signature at {pe:#x}")
    sections = u16(pe + 6)
    optional_size = u16(pe + 20)
    optional = pe + 24
    if optional + optional_size > len(data) or u16(optional) != 0x20B:
        fail(image, "not a PE32+ image")
    if u32(pe + 8 + 4) != 0:
        fail(image, "has a COFF symbol table, which lies at a file offset")
    file_alignment = u32(optional + 36)
    headers_size = u32(optional + 60)
    directories = u32(optional + 108)
    if file_alignment == 0 or file_alignment & (file_alignment - 1):
        fail(image, f"file alignment {file_alignment} is not a power of two")

    def directory(index):
        if index >= directories:
            return 0, 0
        at = optional + 112 + 8 * index
        return u32(at), u32(at + 4)

    if directory(4) != (0, 0):
        fail(image, "is signed: compact it before signing")
    table = optional + optional_size
    table_end = table + SECTION_HEADER_SIZE * sections
    if table_end > headers_size or headers_size > len(data):
        fail(image, "the section table runs past the headers")
    if any(data[table_end:headers_size]):
        fail(image, "holds data between the section table and the end of the headers")

    new_pe = DOS_HEADER_SIZE
    new_table_end = new_pe + (table_end - pe)
    new_headers_size = (new_table_end + file_alignment - 1) // file_alignment * file_alignment
    saved = headers_size - new_headers_size
    if saved <= 0:
        return

    # Every section's data must lie after the headers, where moving it up by `saved` keeps it
    # whole; the debug directory's entries name their data by file offset too.
    for index in range(sections):
        at = table + SECTION_HEADER_SIZE * index
        raw_size, raw_pointer = u32(at + 16), u32(at + 20)
        if raw_size and raw_pointer < headers_size:
            fail(image, f"section {index} starts at {raw_pointer:#x}, inside the headers")
        if u32(at + 24) or u32(at + 28):
            fail(image, f"section {index} has relocations or line numbers by file offset")
    debug_rva, debug_size = directory(6)

    def file_offset(rva):
        for index in range(sections):
            at = table + SECTION_HEADER_SIZE * index
            virtual_size, virtual_address = u32(at + 8), u32(at + 12)
            raw_size, raw_pointer = u32(at + 16), u32(at + 20)
            if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
                return raw_pointer + rva - virtual_address
        fail(image, f"RVA {rva:#x} lies in no section's file data")

    debug_at = file_offset(debug_rva) if debug_size else 0
    if debug_size % DEBUG_ENTRY_SIZE or debug_at + debug_size > len(data):
        fail(image, "the debug directory is malformed")

    for index in range(sections):
        at = table + SECTION_HEADER_SIZE * index
        if u32(at + 16):
            struct.pack_into("<I", data, at + 20, u32(at + 20) - saved)
    for entry in range(debug_at, debug_at + debug_size, DEBUG_ENTRY_SIZE):
        if u32(entry + 24):
            struct.pack_into("<I", data, entry + 24, u32(entry + 24) - saved)
    struct.pack_into("<I", data, optional + 60, new_headers_size)

    headers = bytearray(new_headers_size)
    headers[0:DOS_HEADER_SIZE] = data[0:DOS_HEADER_SIZE]
    # The DOS header's own length fields then describe a header with no program after it.
    struct.pack_into("<HH", headers, 2, DOS_HEADER_SIZE, 1)
    struct.pack_into("<I", headers, 0x3C, new_pe)
    headers[new_pe:new_table_end] = data[pe:table_end]
    with open(image, "wb") as f:
        f.write(headers + data[headers_size:])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write("usage: CompactPeHeaders.py IMAGE\n")
        sys.exit(2)
    compact(sys.argv[1])
