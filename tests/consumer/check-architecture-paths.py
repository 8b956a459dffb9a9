#!/usr/bin/env python3
"""Checks that every file and folder ARCHITECTURE.md names exists: each word of its `code spans`
and diagrams that is a path (a/b, a/b/, ./a) is looked up from the project's root, and each bare
file name (KOVHttpExchange.cpp) must be the name of a file somewhere in the tree. Placeholders
(fuzz/fuzz_<name>.cpp) need only their fixed folder (fuzz/); addresses, run paths and build
outputs (build/..., .so files) are not files of the tree and are passed over."""
import os
import re
import sys
from pathlib import Path

SOURCE_ENDINGS = (".cpp", ".h", ".md", ".sh", ".txt", ".map", ".json", ".tsv", ".py", ".cmake", ".in")
PATH_WORD = re.compile(r"^\.?[\w.+-]*(/[\w.+-]*)+$")
SKIPPED_FOLDERS = {".git", "build"}


def named_words(page):
    """The words of the page's code spans and fenced blocks, trimmed of punctuation around them."""
    blocks = re.findall(r"^```[^\n]*\n(.*?)^```", page, re.M | re.S)
    outside = re.sub(r"^```[^\n]*\n.*?^```", "", page, flags=re.M | re.S)
    spans = re.findall(r"`([^`\n]+)`", outside)
    for text in blocks + spans:
        for word in text.split():
            word = word.strip(",;:()\"'")
            if word.endswith(".") and not word.endswith("/."):
                word = word[:-1]
            if word:
                yield word


def is_elsewhere(word):
    """Whether `word` names something outside the tree: an address, a run path, a built file."""
    return "://" in word or word.startswith(("build/", "$")) \
        or re.search(r"\.so(\.\d+)*$", word) is not None


def fixed_folder(word):
    """The folders of a path with a placeholder up to that placeholder, or None without one."""
    mark = re.search(r"[<>*]", word)
    if mark is None:
        return None
    return word[:mark.start()].rpartition("/")[0]


def file_names(root):
    names = set()
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders if name not in SKIPPED_FOLDERS]
        names.update(files)
    return names


def main(root, page_path):
    page = page_path.read_text()
    names = file_names(root)
    missing = []
    checked = 0
    for word in sorted(set(named_words(page))):
        if is_elsewhere(word):
            continue
        folder = fixed_folder(word)
        if folder is not None:
            checked += 1
            if folder and not (root / folder).is_dir():
                missing.append(f"{page_path.name}: {word}: no folder {folder}")
        elif PATH_WORD.match(word) and not word.startswith("/"):
            checked += 1
            if not (root / word).exists():
                missing.append(f"{page_path.name}: {word} does not exist")
        elif "/" not in word and word.endswith(SOURCE_ENDINGS) and re.match(r"^[\w.+-]+$", word):
            checked += 1
            if word not in names:
                missing.append(f"{page_path.name}: no file is named {word}")
    if not checked:
        missing.append(f"{page_path.name}: names no path at all")
    if not missing:
        print(f"{checked} paths named in {page_path.name}, all there")
    return missing


if __name__ == "__main__":
    root = Path(sys.argv[1])
    problems = main(root, root / "ARCHITECTURE.md")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)
