#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""limits_json.py --block-mib N SCHEMA [REPORT] [--text TEXT]

Holds a JSON report of heapfill-limits (REPORT, or standard input) to its
schema, and to saying what its own lines say: each limit's figures as its
line gives them, the end as its last line tells it.  With --text, it is
also held to TEXT, the report of a run without --json right beside it:
the same lines, but for the figures, which move between two runs (the
JSON's own are held to its lines).  Prints what differs and exits 1; exits 0
saying what it checked.  N is the probe's block in MiB, as its contract
gives it.  Needs python3-jsonschema.
"""

import json
import re
import sys

MIB = 1048576
# Within this of a whole block, heapfill's own pages decide.
EDGE_MIB = 16


def amount(value, why):
    """An amount as a line writes it."""
    if value is None:
        return f"unknown ({why})"
    if value == "unlimited":
        return "unlimited"
    return f"{value} bytes ({value // MIB}MB)"


def line_of(lines, opening):
    found = [line for line in lines if line.startswith(opening)]
    return found[0] if found else None


def limit_lines(report):
    """What each limit's line must open with, from its figures."""
    for limit in report["limits"]:
        what, why = limit["what"], limit["why_unknown"]
        if what in ("address space", "data size"):
            flag = "-v" if what == "address space" else "-d"
            yield (f"{what} (ulimit {flag}, {limit['source']}): soft "
                   f"{amount(limit['soft'], why)}, hard {amount(limit['hard'], why)}; this "
                   f"process uses {amount(limit['used'], why)}")
        elif what == "cgroup memory":
            source = f" ({limit['source']})" if limit["source"] else ""
            opening = f"cgroup memory limit{source}: {amount(limit['limit'], why)}"
            if limit["set_by"] is not None:
                opening += f", set by {limit['set_by']}"
            yield opening
        elif what == "cgroup throttle":
            yield f"cgroup throttle (memory.high): {amount(limit['limit'], why)}"
        elif what == "overcommit":
            mode = limit["mode"]
            if mode is None:
                yield f"overcommit (vm.overcommit_memory): unknown ({why})"
            elif mode == 2:
                yield (f"overcommit (vm.overcommit_memory): 2, strict: commit left "
                       f"{amount(limit['commit_left'], why)}")
            else:
                yield f"overcommit (vm.overcommit_memory): {mode}, "
        elif what in ("memory available", "swap free"):
            yield f"{what} ({limit['source']}): {amount(limit['bytes'], why)}"
        elif what == "process commit":
            yield f"process commit limit (job object): {amount(limit['limit'], why)}"
        elif what == "job commit":
            yield f"job commit limit (job object): {amount(limit['limit'], why)}"
        elif what == "committed":
            yield f"committed by this process: {amount(limit['bytes'], why)}"
        elif what == "system commit":
            yield f"system commit left"
        elif what == "physical memory":
            if limit["bytes"] is not None:
                yield f"physical memory available: {amount(limit['bytes'], why)}"
        else:
            raise ValueError(f"no line is known for the limit {what!r}")


def end_text(end):
    """The last line the end's fields make, but for what follows "by"."""
    if not end["told"]:
        return f"heapfill's end cannot be told: {end['why_untold']}"
    if end["ending"] == "refused":
        return f'heapfill would end with "{end["line"]}", status 0, by {end["by"]}'
    kept = "killed" if end["ending"] == "killed" else "paused"
    status = "status 137" if kept == "killed" else "not killed, with no status"
    if end["line"] is None:
        return f"heapfill would be {kept} before its first line, {status}, by {end['by']}"
    return f'heapfill would be {kept} after "{end["line"]}", {status}, by {end["by"]}'


def running_out_misses(report, block_mib):
    """Where memory running out ends the run, the blocks that fit in the
    memory available and the swap free, each block with its page tables,
    and whether the room is near a block's edge, as the rule has it."""
    figures = {limit["what"]: limit.get("bytes") for limit in report["limits"]}
    available, swap = figures.get("memory available"), figures.get("swap free")
    if not isinstance(available, int) or not isinstance(swap, int):
        return ["memory running out ends it, but the memory available or the swap free is not "
                "known"]
    cost = block_mib * MIB + block_mib * MIB // 512
    blocks, rest = divmod(available + swap, cost)
    near = rest < EDGE_MIB * MIB or cost - rest < EDGE_MIB * MIB
    found = []
    if report["end"]["blocks"] != blocks:
        found.append(f"memory running out: {blocks} blocks fit, not {report['end']['blocks']}")
    if report["end"]["near_edge"] != near:
        found.append(f"memory running out: the room is {'' if near else 'not '}near a block's "
                     f"edge, but end.near_edge is {report['end']['near_edge']}")
    return found


def misses(report, block_mib):
    """What the report's figures and its lines do not say alike."""
    lines, end, found = report["lines"], report["end"], []
    if lines[-1] != end["text"]:
        found.append(f"its last line is not end.text: {lines[-1]!r}")
    for opening in limit_lines(report):
        if line_of(lines, opening) is None:
            found.append(f"no line opens with {opening!r}")
    if end["told"]:
        if end["mb"] != end["blocks"] * block_mib:
            found.append(f"end.mb {end['mb']} is not {end['blocks']} blocks")
        want = (f"Malloc failed at {end['mb']}MB" if end["ending"] == "refused"
                else None if end["blocks"] == 0 else f"Allocated: {end['mb']}MB")
        if end["line"] != want:
            found.append(f"end.line {end['line']!r} is not {want!r}")
        want_status = {"refused": 0, "killed": 137, "paused": None}[end["ending"]]
        if end["status"] != want_status:
            found.append(f"end.status {end['status']} is not {want_status}")
    if end["told"] and end["machine_wide"]:
        found += running_out_misses(report, block_mib)
    text = end_text(end)
    if not end["text"].startswith(text):
        found.append(f"end.text does not open with {text!r}: {end['text']!r}")
    edge = "MB of a whole block, so it may be one block more or less" in end["text"]
    if edge != end["near_edge"]:
        found.append(f"end.near_edge is {end['near_edge']}, the line says {edge}")
    unless = end["text"].split("; unless ", 1)[1] if "; unless " in end["text"] else None
    if end["told"] and unless != end["unless"]:
        found.append(f"end.unless is {end['unless']!r}, the line says {unless!r}")
    return found


# What moves between two runs: every figure (other processes move the
# memory available, the commit left and a cgroup's usage, and an emulator
# its own mappings), and with them whether the room is near a block's edge.
FIGURES = re.compile(r"\d+")
EDGE_NOTE = re.compile(r"; the room is within \d+MB of a whole block, so it may be one block more "
                       r"or less")


def shape(line):
    return FIGURES.sub("N", EDGE_NOTE.sub("", line))


def differences(report, text):
    ours = report["lines"]
    theirs = text.replace("\r\n", "\n").rstrip("\n").split("\n")
    if len(ours) != len(theirs):
        return [f"{len(ours)} lines in the JSON's, {len(theirs)} in the text's"]
    return [f"line {i + 1}: {a!r} in the JSON's, {b!r} in the text's"
            for i, (a, b) in enumerate(zip(ours, theirs)) if shape(a) != shape(b)]


def main(argv):
    args, options = [], {}
    rest = iter(argv[1:])
    for arg in rest:
        if arg in ("--text", "--block-mib"):
            options[arg] = next(rest, None)
        else:
            args.append(arg)
    text_path = options.get("--text")
    if not 1 <= len(args) <= 2 or not (options.get("--block-mib") or "").isdigit():
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    try:
        import jsonschema
    except ImportError:
        print("SKIP: the JSON is held to its schema with python3-jsonschema "
              "(apt-get install python3-jsonschema)")
        return 77
    with open(args[0]) as f:
        schema = json.load(f)
    source = open(args[1]) if len(args) == 2 else sys.stdin
    try:
        report = json.load(source)
    except json.JSONDecodeError as e:
        print(f"not JSON: {e}")
        return 1
    try:
        jsonschema.validate(report, schema,
                            format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
    except jsonschema.ValidationError as e:
        print(f"not as its schema says: {e.message} (at {'/'.join(map(str, e.absolute_path))})")
        return 1
    found = misses(report, int(options["--block-mib"]))
    if text_path is not None:
        with open(text_path) as f:
            found += differences(report, f.read())
    for miss in found:
        print(miss)
    if found:
        return 1
    print(f"as its schema says, and as its {len(report['lines'])} lines say"
          + (", and the text's" if text_path else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
