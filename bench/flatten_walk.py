#!/usr/bin/env python3
"""The flattening walk of ParseJSONFile in Python, for the whole-process comparison.

    flatten_walk.py ANSWER.json KEY...

Prints one "key<TAB>value" line per pair, in the library's order, with tabs, line feeds and
backslashes inside values escaped as \\t, \\n and \\\\.
"""
import json
import sys


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def walk(value, keys, level, out):
    """Level "top": objects of the top-level array; "array": objects in a nested array;
    "object": an object under a requested key."""
    if not isinstance(value, dict):
        return
    for key in keys:
        if key not in value:
            continue
        found = value[key]
        if isinstance(found, bool):
            if level == "object":
                out.append(key + "\t" + ("1" if found else "0"))
        elif isinstance(found, int):
            if level == "array":
                out.append(key + "\t" + str(found))
        elif isinstance(found, str):
            if level != "top" or found:
                out.append(key + "\t" + escape(found))
        elif isinstance(found, list):
            for element in found:
                walk(element, keys, "array", out)
        elif isinstance(found, dict):
            walk(found, keys, "object", out)


def main():
    with open(sys.argv[1], encoding="utf-8") as answer:
        root = json.load(answer)
    keys = sys.argv[2:]
    out = []
    if isinstance(root, list):
        for element in root:
            walk(element, keys, "top", out)
    if out:
        sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
