#!/usr/bin/env python3
"""A second, independent reading of a UEFI firmware image (PI specification, volume 3), for
checking zelmo-fwimage: written apart from the tool, with Python's standard library only.

  read-volumes.py IMAGE                 prints the volumes and files of IMAGE as JSON
  read-volumes.py --check TOOL IMAGE    rebuilds IMAGE with TOOL (two minimal drivers put first),
                                        then requires that this reading of the rebuilt image and
                                        of IMAGE agrees with `TOOL list --json`, that every
                                        checksum holds here too, and that the drivers sit first

Exit status: 0 agreed, 1 a disagreement or a fault (each printed), 2 usage or a tool failure,
77 IMAGE is missing (a skip, unless the environment sets CI).
"""

import json
import lzma
import os
import struct
import subprocess
import sys
import tempfile
import uuid

FFS2 = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3")
FFS3 = uuid.UUID("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A")
LZMA_GUID = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF")
CRC32_GUID = uuid.UUID("FC1BCDB0-7D31-49AA-936A-A4600D9DD083")
TYPE_NAMES = {
    0x01: "RAW", 0x02: "FREEFORM", 0x03: "SECURITY_CORE", 0x04: "PEI_CORE", 0x05: "DXE_CORE",
    0x06: "PEIM", 0x07: "DRIVER", 0x08: "COMBINED_PEIM_DRIVER", 0x09: "APPLICATION", 0x0A: "MM",
    0x0B: "FIRMWARE_VOLUME_IMAGE", 0x0C: "COMBINED_MM_DXE", 0x0D: "MM_CORE", 0x0E: "MM_STANDALONE",
    0x0F: "MM_CORE_STANDALONE", 0xF0: "PAD",
}


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


class Reading:
    def __init__(self):
        self.volumes = []
        self.faults = []

    def fault(self, text):
        self.faults.append(text)

    def volume(self, data, offset, parent_volume, parent_file):
        """Reads the volume at data[offset:]; nested volumes are appended after it, in order."""
        (fs, length, signature, attributes, header_length, checksum, ext_offset, _, revision) = \
            struct.unpack_from("<16sQ4sIHHHBB", data, offset + 16)
        if signature != b"_FVH" or length > len(data) - offset:
            self.fault("no whole volume at %#x" % offset)
            return None
        words = struct.unpack_from("<%dH" % (header_length // 2), data, offset)
        if sum(words) & 0xFFFF:
            self.fault("volume header checksum at %#x" % offset)
        erase = 0xFF if attributes & 0x800 else 0x00
        entry = {
            "index": len(self.volumes), "offset": offset, "parentVolume": parent_volume,
            "parentFile": parent_file, "size": length,
            "fileSystem": str(uuid.UUID(bytes_le=fs)).upper(), "files": [],
        }
        self.volumes.append(entry)
        name = None
        if ext_offset:
            name = guid_text(data[offset + ext_offset:offset + ext_offset + 16])
        entry["name"] = name
        file_system = uuid.UUID(bytes_le=fs)
        if file_system not in (FFS2, FFS3):
            entry["freeSpace"] = 0
            return entry
        position = (header_length + 7) & ~7
        end = position
        while position + 24 <= length:
            at = offset + position
            header = data[at:at + 24]
            if header == bytes([erase]) * 24:
                break
            attributes_ = header[19]
            if attributes_ & 0x01:
                header_size = 32
                size = struct.unpack_from("<Q", data, at + 24)[0]
            else:
                header_size = 24
                size = header[20] | header[21] << 8 | header[22] << 16
            if size < header_size or position + size > length:
                self.fault("file size at %#x of volume %d" % (position, entry["index"]))
                break
            total = (sum(data[at:at + header_size]) - header[17] - header[23]) & 0xFF
            if total:
                self.fault("file header checksum at %#x of volume %d" % (position, entry["index"]))
            if attributes_ & 0x40:
                if (sum(data[at + header_size:at + size]) + header[17]) & 0xFF:
                    self.fault("file data checksum at %#x of volume %d" % (position, entry["index"]))
            elif header[17] != 0xAA:
                self.fault("file data checksum byte at %#x of volume %d" % (position, entry["index"]))
            state = header[23] ^ erase
            if state != 0x07 and not (state & 0x30 and state & 0x07 == 0x07):
                self.fault("file state at %#x of volume %d" % (position, entry["index"]))
            bits = (attributes_ >> 3) & 7
            if attributes_ & 0x02:
                alignment = (128 * 1024) << bits
            else:
                alignment = [8, 16, 128, 512, 1024, 4096, 32768, 65536][bits]
            if (position + header_size) % alignment:
                self.fault("file alignment at %#x of volume %d" % (position, entry["index"]))
            file_guid = guid_text(header[0:16])
            record = {"offset": position, "size": size, "guid": file_guid, "typeCode": header[18],
                      "type": TYPE_NAMES.get(header[18], "?"), "alignment": alignment, "name": None}
            entry["files"].append(record)
            if header[18] not in (0x01, 0xF0) and header[18] < 0xC0:
                record["name"] = self.sections(data[at + header_size:at + size], entry["index"], file_guid, 0)
            position = (position + size + 7) & ~7
            end = position
        entry["freeSpace"] = length - min(end, length)
        return entry

    def sections(self, data, volume_index, file_guid, depth):
        """Walks a section list; returns the first user-interface name met."""
        if depth > 8:
            self.fault("nesting too deep in file %s" % file_guid)
            return None
        name = None
        position = 0
        while position + 4 <= len(data):
            size = data[position] | data[position + 1] << 8 | data[position + 2] << 16
            kind = data[position + 3]
            header = 4
            if size == 0xFFFFFF:
                size = struct.unpack_from("<I", data, position + 4)[0]
                header = 8
            if size < header or position + size > len(data):
                self.fault("section length at %#x of file %s" % (position, file_guid))
                return name
            body = data[position + header:position + size]
            found = None
            if kind == 0x15:
                found = bytes(body).decode("utf-16-le", "replace").split("\0")[0]
            elif kind == 0x17:
                holder = self.volumes[volume_index]
                self.volume(body, 0, holder["index"], file_guid)
                self.volumes[-1]["offset"] = None  # offsets inside unpacked data are the tool's own
            elif kind == 0x02:
                definition = uuid.UUID(bytes_le=bytes(body[0:16]))
                data_offset, _ = struct.unpack_from("<HH", body, 16)
                payload = data[position + data_offset:position + size]
                if definition == LZMA_GUID:
                    unpacked_size = struct.unpack_from("<Q", payload, 5)[0]
                    if unpacked_size == (1 << 64) - 1:
                        self.fault("LZMA size unknown in file %s" % file_guid)
                    unpacked = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(payload)
                    if len(unpacked) != unpacked_size:
                        self.fault("LZMA size in file %s" % file_guid)
                    found = self.sections(unpacked, volume_index, file_guid, depth + 1)
                elif definition == CRC32_GUID:
                    found = self.sections(payload, volume_index, file_guid, depth + 1)
            elif kind == 0x01:
                found = self.sections(body[5:], volume_index, file_guid, depth + 1)
            if name is None and found:
                name = found
            position = (position + size + 3) & ~3
        return name


def read(path):
    with open(path, "rb") as handle:
        data = memoryview(handle.read())
    result = Reading()
    position = 0
    while position + 64 <= len(data):
        if bytes(data[position + 40:position + 44]) == b"_FVH":
            entry = result.volume(data, position, None, None)
            if entry is not None:
                position += entry["size"]
                continue
        position += 16
    for entry in result.volumes:
        for record in entry["files"]:
            record.setdefault("name", None)
    return result


def comparable(volumes):
    keys = ("offset", "size", "guid", "typeCode", "alignment", "name")
    out = []
    for entry in volumes:
        out.append({
            "index": entry["index"],
            "offset": entry["offset"] if entry["parentVolume"] is None else None,
            "parentVolume": entry["parentVolume"], "parentFile": entry["parentFile"],
            "size": entry["size"], "fileSystem": entry["fileSystem"], "name": entry["name"],
            "freeSpace": entry["freeSpace"],
            "files": [{key: record[key] for key in keys} for record in entry["files"]],
        })
    return out


def minimal_driver(extra):
    image = bytearray(0x200 + extra)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    struct.pack_into("<IH", image, 0x40, 0x00004550, 0x8664)
    struct.pack_into("<H", image, 0x54, 0xF0)
    struct.pack_into("<H", image, 0x58, 0x20B)
    struct.pack_into("<H", image, 0x58 + 68, 11)
    return bytes(image)


def agree(tool, image, problems):
    listed = subprocess.run([tool, "list", "--json", image], capture_output=True, text=True)
    if listed.returncode != 0:
        print("read-volumes: %s list %s exited %d: %s" % (tool, image, listed.returncode, listed.stderr),
              file=sys.stderr)
        sys.exit(2)
    theirs = comparable(json.loads(listed.stdout)["volumes"])
    reading = read(image)
    ours = comparable(reading.volumes)
    for fault in reading.faults:
        problems.append("%s: %s" % (image, fault))
    if len(theirs) != len(ours):
        problems.append("%s: %d volumes here, %d in the tool's list" % (image, len(ours), len(theirs)))
    for mine, other in zip(ours, theirs):
        for key in mine:
            if key != "files" and mine[key] != other[key]:
                problems.append("%s: volume %d %s: %r here, %r in the tool's list" %
                                (image, mine["index"], key, mine[key], other[key]))
        if mine["files"] != other["files"]:
            for index, (a, b) in enumerate(zip(mine["files"], other["files"])):
                if a != b:
                    problems.append("%s: volume %d file %d: %r here, %r in the tool's list" %
                                    (image, mine["index"], index, a, b))
                    break
            else:
                problems.append("%s: volume %d: %d files here, %d in the tool's list" %
                                (image, mine["index"], len(mine["files"]), len(other["files"])))
    return reading


def check(tool, image):
    problems = []
    agree(tool, image, problems)
    with tempfile.TemporaryDirectory() as work:
        drivers = []
        for number, name in ((0xAB, "ZelmoPerformanceRecorderDxe"), (0xAC, "ZelmoPerformanceMeasurementDxe")):
            path = os.path.join(work, name + ".efi")
            with open(path, "wb") as handle:
                handle.write(minimal_driver(0x200 * (number - 0xAA)))
            with open(os.path.join(work, name + ".ffsinfo"), "w") as handle:
                handle.write("guid = 8C4F6A1E-1234-4CDE-9ABC-0123456789%02X\nname = %s\nversion = 1.0\n" %
                             (number, name))
            drivers.append(path)
        rebuilt = os.path.join(work, "rebuilt.fd")
        done = subprocess.run([tool, "insert", image, "--output", rebuilt, "--first"] + drivers,
                              capture_output=True, text=True)
        if done.returncode != 0:
            print("read-volumes: insert exited %d: %s" % (done.returncode, done.stderr), file=sys.stderr)
            return 2
        reading = agree(tool, rebuilt, problems)
        if os.path.getsize(rebuilt) != os.path.getsize(image):
            problems.append("the rebuilt image is %d bytes, the original %d" %
                            (os.path.getsize(rebuilt), os.path.getsize(image)))
        dxe = [v for v in reading.volumes if any(f["typeCode"] == 0x05 for f in v["files"])]
        if len(dxe) != 1:
            problems.append("%d volumes with a DXE core in the rebuilt image" % len(dxe))
        else:
            names = [f["name"] for f in dxe[0]["files"][1:3]]
            if names != ["ZelmoPerformanceRecorderDxe", "ZelmoPerformanceMeasurementDxe"]:
                problems.append("the files after the extended-header pad are %r" % names)
        print("read-volumes: %s and its rebuilt copy: %d volumes, %d files read here" %
              (image, len(reading.volumes), sum(len(v["files"]) for v in reading.volumes)))
    for problem in problems:
        print("read-volumes: " + problem, file=sys.stderr)
    return 1 if problems else 0


def main(arguments):
    if len(arguments) == 1 and not arguments[0].startswith("-"):
        reading = read(arguments[0])
        json.dump({"volumes": reading.volumes, "faults": reading.faults}, sys.stdout, indent=1)
        print()
        return 1 if reading.faults else 0
    if len(arguments) == 3 and arguments[0] == "--check":
        tool, image = arguments[1], arguments[2]
        if not os.path.exists(image):
            print("read-volumes: %s is missing (install Debian's ovmf package)" % image, file=sys.stderr)
            return 1 if os.environ.get("CI") else 77
        return check(tool, image)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
