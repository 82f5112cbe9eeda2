#!/usr/bin/env python3
"""GCC's warnings on the test programs and fuzz targets, without building them.

The test command compiles the test programs with clang only (build/test),
and the Release build (GCC) builds the libraries, programs and benchmarks
alone, as a plain build of an optimised tree does. A warning that GCC gives
in a test source would then reach nobody until somebody builds the tests
with GCC (a Debug tree, or a test program by name in the Release tree),
which stops there, since warnings are fatal. This script takes the compile commands of the test and fuzz
sources from the Release tree's compile_commands.json and runs each as GCC
would build it, with its own warning options, but without optimisation and
without writing an object (-O0 -fsyntax-only): the warnings of the language
(an ambiguous else, a comparison of signed and unsigned, an unused variable)
come out as in the build, for some two percent of its processor time. The
headers every test source of a target includes first (gtest and gmock,
CMake's precompiled header of the target) are precompiled once here, with
the same options, and each source read after them.

Usage: test_warnings.py BUILD_FOLDER [JOBS]
Exit code 0 when no source gave a warning or error, 1 otherwise (each
source's output is printed), 2 when the build folder has no compile
commands or no test source in them.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

CHECKED_FOLDERS = ("tests", "fuzz")


def checked(entry, source_root):
    relative = os.path.relpath(entry["file"], source_root)
    return relative.split(os.sep)[0] in CHECKED_FOLDERS and relative.endswith(".cpp")


def syntax_only(arguments):
    """The compile command as a syntax check: no object, no optimisation, no
    precompiled header (the header's own compile is not run)."""
    result = []
    skip_next = False
    for i, argument in enumerate(arguments):
        if skip_next:
            skip_next = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if argument == "-include" and i + 1 < len(arguments) and "cmake_pch" in arguments[i + 1]:
            skip_next = True
            continue
        if argument in ("-c", "-Winvalid-pch", "-MD", "-MMD") or argument.startswith("-O"):
            continue
        result.append(argument)
    return result + ["-O0", "-fsyntax-only"]


def arguments_of(entry):
    return entry.get("arguments") or shlex.split(entry["command"])


def precompiled_header_of(arguments):
    """The target's precompiled header the compile command includes, or None."""
    for i, argument in enumerate(arguments[:-1]):
        if argument == "-include" and "cmake_pch" in arguments[i + 1]:
            return arguments[i + 1]
    return None


def precompile(header, entry, folder):
    """The header precompiled with the entry's options (as a syntax check)
    into folder: the -include argument that reads it, or None when GCC
    cannot precompile it (each source then reads the header itself)."""
    copy = os.path.join(folder, "cmake_pch.hxx")
    # Precompiled as the file compiled, the header cannot say it is a
    # system header (the headers it includes are the system's anyway).
    with open(os.path.join(entry["directory"], header), encoding="utf-8") as source, \
            open(copy, "w", encoding="utf-8") as target:
        target.writelines(line for line in source if line.strip() != "#pragma GCC system_header")
    options = [a for a in syntax_only(arguments_of(entry)) if a not in (entry["file"], "-fsyntax-only")]
    done = subprocess.run(options + ["-x", "c++-header", copy, "-o", copy + ".gch"], cwd=entry["directory"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return ["-include", copy] if done.returncode == 0 else None


def check(entry, included):
    arguments = syntax_only(arguments_of(entry))
    done = subprocess.run(arguments[:1] + (included or []) + arguments[1:], cwd=entry["directory"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return entry["file"], done.returncode, done.stdout


def main():
    if len(sys.argv) not in (2, 3):
        print(f"usage: {sys.argv[0]} BUILD_FOLDER [JOBS]", file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else os.cpu_count() or 1
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            entries = [e for e in json.load(f) if checked(e, source_root)]
    except (OSError, ValueError) as error:
        print(f"{sys.argv[0]}: cannot read the compile commands of {build}: {error}", file=sys.stderr)
        return 2
    if not entries:
        print(f"{sys.argv[0]}: {build}/compile_commands.json names no test or fuzz source", file=sys.stderr)
        return 2
    failed = 0
    with tempfile.TemporaryDirectory() as folder, concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        headers = {}
        for entry in entries:
            header = precompiled_header_of(arguments_of(entry))
            if header and header not in headers:
                headers[header] = entry
        includes = dict(zip(headers, pool.map(
            lambda item: precompile(item[0], item[1], tempfile.mkdtemp(dir=folder)), headers.items())))
        checks = pool.map(lambda e: check(e, includes.get(precompiled_header_of(arguments_of(e)))), entries)
        for source, status, output in checks:
            if status != 0 or output.strip():
                failed += 1
                print(output, end="" if output.endswith("\n") else "\n")
    if failed:
        print(f"{sys.argv[0]}: GCC warns of {failed} of the {len(entries)} test and fuzz sources", file=sys.stderr)
        return 1
    print(f"GCC gives no warning in the {len(entries)} test and fuzz sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
