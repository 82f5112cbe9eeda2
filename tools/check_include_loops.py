#!/usr/bin/env python3
"""Fails when the project's own sources include each other in a loop.

A unit is a header together with its source files of the same name. Unit A
depends on unit B when a file of A includes B's header. Any cycle among the
units is printed and makes the exit code 1.
"""
import pathlib
import re
import sys

FOLDERS = ("platform", "quorlib", "common", "nph_tolvex")
INCLUDE = re.compile(r'#include "([^"]+)\.h"')


def units(root):
    graph = {}
    for folder in FOLDERS:
        for path in (root / folder).rglob("*"):
            if path.suffix not in (".h", ".cpp"):
                continue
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


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    loops = cycles(units(root))
    for loop in loops:
        print("include loop:", " -> ".join(loop))
    return 1 if loops else 0


if __name__ == "__main__":
    sys.exit(main())
