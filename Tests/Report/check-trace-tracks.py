#!/usr/bin/env python3
"""Checks a boot.json as trace viewers read it, without their repairs.

    check-trace-tracks.py FILE [--tracks N]

A viewer nests the duration events ("X") of one track (pid, tid) by their times alone; events that
overlap there without nesting are moved or dropped, and of two events that start together the
first in the file becomes the parent. So on every track, in file order:
  - events start in order;
  - each event lies inside the open event before it, or after it has ended (nesting exactly);
  - of two events with the same start, the longer (the parent) comes first.
Instants ("i", an image's load) have tracks of their own. Besides: the process and every track
are named by "M" events, tracks are numbered from 1 in the
order their first event appears, ts and dur are integers, no event has zero length (viewers drop
those), a region never ended reaches the end of the boot (at least a microsecond past its start),
"cat" holds no comma (the format reads it as a list), and the counts in "otherData" agree with
the events. With --tracks N, exactly N tracks.

Exit 0 with one line on stdout when all holds, 1 with one line per fault on stderr, 2 for a file
that is no JSON or bad usage.
"""
import json
import sys


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--tracks"):
        print("usage: check-trace-tracks.py FILE [--tracks N]", file=sys.stderr)
        return 2
    path = argv[1]
    want_tracks = int(argv[3]) if len(argv) == 4 else None
    try:
        with open(path, encoding="utf-8") as stream:
            trace = json.load(stream)
    except (OSError, ValueError) as error:
        print(f"check-trace-tracks: {path}: {error}", file=sys.stderr)
        return 2

    faults = []

    def fault(text):
        faults.append(f"check-trace-tracks: {path}: {text}")

    events = trace.get("traceEvents") if isinstance(trace, dict) else None
    if not isinstance(events, list):
        print(f"check-trace-tracks: {path}: no traceEvents list", file=sys.stderr)
        return 1
    other = trace.get("otherData", {})

    named_process = False
    named_tracks = set()
    order = []  # tids in the order of their first event, instants' tracks too
    stacks = {}  # tid -> open events as (ts, end)
    last_start = {}
    count = 0
    instants = 0
    instant_tracks = set()
    for number, event in enumerate(events):
        where = f"event {number}"
        phase = event.get("ph")
        if phase == "M":
            if event.get("name") == "process_name" and event.get("args", {}).get("name"):
                named_process = True
            if event.get("name") == "thread_name" and event.get("args", {}).get("name"):
                named_tracks.add(event.get("tid"))
            continue
        if phase == "i":
            instants += 1
            ts, tid = event.get("ts"), event.get("tid")
            if not all(isinstance(value, int) and not isinstance(value, bool) for value in (ts, tid)):
                fault(f"{where}: an instant's ts and tid must be integers")
            elif tid in stacks:
                fault(f"{where}: an instant on track {tid}, which holds duration events")
            else:
                if tid not in instant_tracks:
                    if tid != len(order) + 1:
                        fault(f"{where}: track {tid} appears before track {len(order) + 1}")
                    order.append(tid)
                instant_tracks.add(tid)
            if event.get("s") not in ("t", "p", "g"):
                fault(f"{where}: an instant of scope {event.get('s')!r}")
            continue
        if phase != "X":
            fault(f"{where}: phase {phase!r}, neither a duration event nor an instant")
            continue
        count += 1
        ts, dur, tid = event.get("ts"), event.get("dur"), event.get("tid")
        if not all(isinstance(value, int) and not isinstance(value, bool) for value in (ts, dur, tid)):
            fault(f"{where}: ts, dur and tid must be integers")
            continue
        if dur < 1 or tid < 1:
            fault(f"{where}: dur {dur}, tid {tid}")
            continue
        if "," in str(event.get("cat", "")):
            fault(f"{where}: cat {event.get('cat')!r} holds a comma")
        args = event.get("args", {})
        for key in ("module", "handle", "depth", "kind"):
            if key not in args:
                fault(f"{where}: args without {key}")
        if args.get("ended") is False and "spanUs" in other and ts + dur != max(other["spanUs"], ts + 1):
            fault(f"{where}: never ended, but ends at {ts + dur}, not at the end of the boot {other['spanUs']}")
        end = ts + dur
        if tid in instant_tracks:
            fault(f"{where}: a duration event on track {tid}, which holds instants")
        if tid not in stacks:
            if tid != len(order) + 1:
                fault(f"{where}: track {tid} appears before track {len(order) + 1}")
            order.append(tid)
            stacks[tid] = []
            last_start[tid] = ts
        if ts < last_start[tid]:
            fault(f"{where}: starts at {ts}, before the event before it on track {tid} ({last_start[tid]})")
        last_start[tid] = ts
        stack = stacks[tid]
        # An event that ended by this start is closed; one of no length at this very start is not,
        # so that a longer event after it shows as the child before its parent that it is.
        while stack and stack[-1][1] <= ts and not (stack[-1][0] == ts and stack[-1][1] == ts and end > ts):
            stack.pop()
        if stack and stack[-1][1] < end:
            top_ts, top_end = stack[-1]
            if top_ts == ts:
                fault(f"{where}: starts with the event before it on track {tid} but is longer: the parent must come first")
            else:
                fault(f"{where}: [{ts}, {end}] overlaps [{top_ts}, {top_end}] on track {tid} without nesting")
        stack.append((ts, end))

    if not named_process:
        fault("no process_name metadata event")
    for tid in order:
        if tid not in named_tracks:
            fault(f"track {tid} has no thread_name metadata event")
    duration_tracks = len(order) - len(instant_tracks)
    if want_tracks is not None and duration_tracks != want_tracks:
        fault(f"{duration_tracks} tracks, not {want_tracks}")
    if other:
        if other.get("events") != count:
            fault(f"otherData says {other.get('events')} events, the file has {count}")
        if other.get("tracks") != duration_tracks:
            fault(f"otherData says {other.get('tracks')} tracks, the file has {duration_tracks}")
        if other.get("instants", 0) != instants:
            fault(f"otherData says {other.get('instants', 0)} instants, the file has {instants}")
        if other.get("regions") != count + other.get("endsBeforeStartLeftOut", 0):
            fault("otherData's regions are not the events and those left out")
    else:
        fault("no otherData")

    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1
    tracks = f"{duration_tracks} track" + ("" if duration_tracks == 1 else "s")
    print(f"check-trace-tracks: {path}: {count} events on {tracks}, each nesting exactly")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
