#!/usr/bin/env python3
"""Checks the HTTP client's statuses against their one table, PlatformInterfaces/KOVHttpStatuses.tsv:
the named constants of KOVHttpClient.h, the rows of README.md's status table, the lines of
QORPPRWebServicesCalls.h's status table and the words of the tool (tools/qorppr-ws/Statuses.cpp)
are each exactly the table's, none missing and none more, so that a status added, renumbered or
reworded in one place and not in the table fails here."""
import re
import sys
from pathlib import Path


def read_table(path):
    rows = []
    for line in path.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        number, name, words, meaning = line.split("\t")
        rows.append((int(number), name, None if words == "-" else words, meaning))
    return rows


def compare(where, expected, found):
    """Lists every entry of `expected` that `found` misses or gives otherwise, and every extra one."""
    problems = []
    for key, value in expected.items():
        if key not in found:
            problems.append(f"{where}: {key} is missing (the table has {value!r})")
        elif found[key] != value:
            problems.append(f"{where}: {key} is {found[key]!r}, the table has {value!r}")
    for key in found.keys() - expected.keys():
        problems.append(f"{where}: {key} ({found[key]!r}) is not in the table")
    return problems


def main(root):
    rows = read_table(root / "PlatformInterfaces/KOVHttpStatuses.tsv")
    if not rows:
        return ["KOVHttpStatuses.tsv: no statuses"]
    header = (root / "PlatformInterfaces/KOVHttpClient.h").read_text()
    readme = (root / "README.md").read_text()
    calls = (root / "WebServicesTools/QORPPRWebServicesCalls.h").read_text()
    tool = (root / "tools/qorppr-ws/Statuses.cpp").read_text()
    problems = []
    problems += compare("KOVHttpClient.h", {name: number for number, name, _, _ in rows},
                        {name: int(number) for name, number in
                         re.findall(r"^inline constexpr int (KOVHttp\w+) = (\d+);", header, re.M)})
    problems += compare("README.md", {name: (number, meaning) for number, name, _, meaning in rows},
                        {name: (int(number), meaning) for number, name, meaning in
                         re.findall(r"^\| (\d+) \| `(KOVHttp\w+)` \| (.*) \|$", readme, re.M)})
    # The library's header names the failures below HTTP; success has a line of its own.
    problems += compare("QORPPRWebServicesCalls.h",
                        {name: number for number, name, _, _ in rows if number != 0},
                        {name: int(number) for number, name in
                         re.findall(r"^//\s+(\d+) (KOVHttp\w+)\s", calls, re.M)})
    problems += compare("tools/qorppr-ws/Statuses.cpp",
                        {name: words for _, name, words, _ in rows if words is not None},
                        dict(re.findall(r'case (KOVHttp\w+):\s*return "([^"]*)";', tool)))
    if not problems:
        print(f"{len(rows)} statuses: the header, the README, the library's header and the tool "
              "agree with the table")
    return problems


if __name__ == "__main__":
    problems = main(Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)
