#!/usr/bin/env python3
"""Charges the instructions of two counted boots to the images that executed them.

    attribute.py LIST.json BASE OTHER [--rows N]

LIST.json is `zelmo-fwimage list IMAGE --json` of a firmware image that holds every file of both
boots (it names the files by their GUIDs); BASE and OTHER are the work folders of two runs of the
instruction-counting boot, each with serial.log (the boot program's image list) and counts.txt
(the counting plugin's blocks). Prints a Markdown table: each image's instructions in both boots
and the difference, the largest differences first, then the totals. Code outside every listed
image counts as "firmware code outside the DXE images" (the reset vector, SEC and PEI, which run
from flash or from memory no image lists) or, for an address in memory, by its 64 KiB region.
Exit status 2 when a run's files are missing or malformed.
"""
import json
import re
import sys
import uuid

IMAGE_LINE = re.compile(r"^IMG ([0-9a-f]{16}) ([0-9a-f]{8}) ([0-9a-f]{32}|-)$")
FLASH = 0xFF000000


def fail(message):
    sys.stderr.write(f"attribute.py: {message}\n")
    sys.exit(2)


def names_of(listing):
    try:
        with open(listing) as f:
            volumes = json.load(f)["volumes"]
    except (OSError, ValueError, KeyError) as error:
        fail(f"{listing}: {error}")
    return {entry["guid"].upper(): entry["name"] for volume in volumes for entry in volume["files"] if entry["name"]}


def images_of(run, names):
    images, inside = [], False
    try:
        lines = open(f"{run}/serial.log", errors="replace").read().splitlines()
    except OSError as error:
        fail(f"{run}: {error.strerror}")
    for line in lines:
        line = line.strip()
        if line == "IMAGEMAP-BEGIN":
            inside = True
        elif line == "IMAGEMAP-END" and inside:
            return sorted(images)
        elif inside:
            match = IMAGE_LINE.match(line)
            if not match:
                fail(f"{run}/serial.log: not an image line: {line!r}")
            base, size = int(match[1], 16), int(match[2], 16)
            if match[3] != "-":
                guid = str(uuid.UUID(bytes_le=bytes.fromhex(match[3]))).upper()
                name = names.get(guid, guid)
            else:
                name = "an image from no firmware volume (the boot program)"
            images.append((base, base + size, name))
    fail(f"{run}/serial.log: no whole image list")


def counts_of(run, images):
    charged, starts = {}, [image[0] for image in images]
    try:
        lines = open(f"{run}/counts.txt").read().splitlines()
    except OSError as error:
        fail(f"{run}: {error.strerror}")
    if not lines:
        fail(f"{run}/counts.txt: no blocks")
    for line in lines:
        fields = line.split()
        if len(fields) != 3:
            fail(f"{run}/counts.txt: not a block's count: {line!r}")
        address, instructions = int(fields[0], 16), int(fields[1]) * int(fields[2])
        who = None
        # The image whose range holds the address: the last one starting at or below it.
        low, high = 0, len(starts)
        while low < high:
            middle = (low + high) // 2
            if starts[middle] <= address:
                low = middle + 1
            else:
                high = middle
        if low > 0 and address < images[low - 1][1]:
            who = images[low - 1][2]
        elif address >= FLASH:
            who = "firmware code outside the DXE images"
        else:
            who = f"memory at 0x{address >> 16:x}0000, in no listed image"
        charged[who] = charged.get(who, 0) + instructions
    return charged


def main(argv):
    rows = 12
    if "--rows" in argv:
        at = argv.index("--rows")
        rows = int(argv[at + 1])
        del argv[at:at + 2]
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    names = names_of(argv[1])
    base = counts_of(argv[2], images_of(argv[2], names))
    other = counts_of(argv[3], images_of(argv[3], names))
    keys = sorted(set(base) | set(other), key=lambda k: (-abs(other.get(k, 0) - base.get(k, 0)), k))
    print("| image | instructions, first boot | second boot | difference |")
    print("|---|---:|---:|---:|")
    shown = 0
    for key in keys:
        difference = other.get(key, 0) - base.get(key, 0)
        if shown == rows or difference == 0:
            break
        print(f"| {key} | {base.get(key, 0):,} | {other.get(key, 0):,} | {difference:+,} |")
        shown += 1
    rest = sum(other.get(k, 0) - base.get(k, 0) for k in keys[shown:])
    print(f"| everything else | | | {rest:+,} |")
    total_base, total_other = sum(base.values()), sum(other.values())
    print(f"| **all** | {total_base:,} | {total_other:,} | **{total_other - total_base:+,}** "
          f"({(total_other - total_base) * 100 / total_base:.3f} %) |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
