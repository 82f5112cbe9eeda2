#!/usr/bin/env python3
"""Fails when the project's own sources include each other in a loop or
include a header of a higher layer.

A unit is a header together with its source files of the same name. Unit A
depends on unit B when a file of A includes B's header. Any cycle among the
units is printed.

The sources are laid out in rooms that include only downward (see LAYERS):
every #include "..." of a .h or .cpp file whose header exists in the tree and
lies in a higher room than the including file is printed as
  FILE:LINE includes HEADER (LOWER-ROOM may not include HIGHER-ROOM)
Headers that are not in the tree (system headers) are not looked at.

Either finding makes the exit code 1.
"""
import pathlib
import re
import sys

FOLDERS = ("platform", "quorlib", "common", "nph_tolvex", "installer")
INCLUDE = re.compile(r'#include "([^"]+)\.h"')
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

# Rooms lowest first; a path belongs to the room that is a prefix of it. A
# room may include its own headers and those of lower rooms of the same list,
# and everything of a lower top-level folder. A tuple holds rooms of one rank,
# which may not include one another. The engine's sub-folders are one room;
# the sub-folders of quorlib have no order among them.
TOP_LEVEL = ("platform", "quorlib", "common", "nph_tolvex", "installer")
LAYERS = {
    "common": ("common/messages", "common/sys", "common/bridge", "common/jobs", "common/seqdb", "common/cluster"),
    "nph_tolvex": ("nph_tolvex/model", "nph_tolvex/engine", "nph_tolvex/results", "nph_tolvex/front",
                   "nph_tolvex/run", "nph_tolvex/main.cpp"),
    "installer": ("installer/pal", "installer/model", "installer/msiu", "installer/atl_utils",
                  ("installer/tolvex_msi_ca", "installer/setupkit_ca", "installer/pkglaunch")),
}


def source_files(root):
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path


def units(root):
    graph = {}
    for path in source_files(root):
        unit = str(path.relative_to(root).with_suffix(""))
        deps = graph.setdefault(unit, set())
        for match in INCLUDE.finditer(path.read_text(encoding="utf-8", errors="replace")):
            if match.group(1) != unit:
                deps.add(match.group(1))
    return graph


def cycles(graph):
    """Strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(100000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def room_of(relative):
    """(top-level rank, inner rank, room name) of a path relative to the root;
    None for a path outside the layered folders. The inner rank is None where
    the top-level folder has no inner order or the path is in none of its
    rooms."""
    top = relative.split("/", 1)[0]
    if top not in TOP_LEVEL:
        return None
    for rank, rooms in enumerate(LAYERS.get(top, ())):
        for room in rooms if isinstance(rooms, tuple) else (rooms,):
            if relative == room or relative.startswith(room + "/"):
                return TOP_LEVEL.index(top), rank, room
    return TOP_LEVEL.index(top), None, top


def upward(including, included):
    """(lower room, higher room) when including may not include included."""
    if including[0] != included[0]:
        return (including[2].split("/")[0], included[2].split("/")[0]) if including[0] < included[0] else None
    if including[1] is None or included[1] is None or including[1] > included[1]:
        return None
    if including[1] == included[1] and including[2] == included[2]:
        return None
    return including[2], included[2]


def layer_violations(root):
    found = []
    for path in source_files(root):
        relative = path.relative_to(root).as_posix()
        own = room_of(relative)
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE_LINE.match(line)
            if not match:
                continue
            header = match.group(1)
            if (root / header).is_file():
                target = header
            elif (path.parent / header).is_file():
                target = (path.parent / header).resolve().relative_to(root.resolve()).as_posix()
            else:
                continue
            other = room_of(target)
            rooms = upward(own, other) if other else None
            if rooms:
                found.append(f"{relative}:{number} includes {header} ({rooms[0]} may not include {rooms[1]})")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    loops = cycles(units(root))
    for loop in loops:
        print("include loop:", " -> ".join(loop))
    violations = layer_violations(root)
    for violation in violations:
        print(violation)
    return 1 if loops or violations else 0


if __name__ == "__main__":
    sys.exit(main())
