#!/usr/bin/env python3
"""Checks that the documents name only files and folders that exist.

    check_links.py --root <repository> [--expect-broken <file>] <document>...

Every relative Markdown link must name an existing file or folder (relative
to the document), and a "#part" of it a heading of the Markdown file it
names. Every code span that looks like a repository path must name something
that exists: a span counts as a path when it starts with a top-level folder
or file of the repository ("tests/data/", "tv") or ends in a source file's
extension ("CorumLotsSql.h"); a bare file name may lie anywhere in the tree.
"<name>", "*" and "…" stand for any part of a name. Spans with blanks,
quotes, "::", "=", brackets or backslashes, and absolute, home or resource
paths ("/tmp", "~/.cache", ":/Integration/..."), are text, not paths.

Prints every broken link and path with its document and line, and ends with
status 1 when there is one. With --expect-broken, the broken ones found must
be exactly those the file lists, one per line as printed.
"""

import argparse
import glob
import os
import re
import sys

SOURCE_EXTENSIONS = (".cpp", ".h", ".qml", ".cmake", ".sh", ".py", ".md", ".sql", ".wsdl", ".table", ".txt")
NOT_A_PATH = re.compile(r"""[\s"'=()\[\]{}\\|,;@]|::|://""")
LINK = re.compile(r"(?<!!)\[[^\]\n]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`([^`]+)`")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
PLACEHOLDER = re.compile(r"<[^<>/]*>|…")


def without_fences(text):
    """The text with fenced code blocks blanked, line numbers kept."""
    lines = text.split("\n")
    inside = False
    for i, line in enumerate(lines):
        if FENCE.match(line):
            inside = not inside
            lines[i] = ""
        elif inside:
            lines[i] = ""
    return "\n".join(lines)


def slug(heading):
    """The anchor a Markdown renderer gives a heading, as GitHub makes it."""
    text = heading.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


_anchors = {}


def anchors(path):
    """The anchors of a Markdown file's headings."""
    cache = _anchors
    if path not in cache:
        found = set()
        seen = {}
        with open(path, encoding="utf-8") as f:
            for line in without_fences(f.read()).split("\n"):
                m = HEADING.match(line)
                if not m:
                    continue
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else "%s-%d" % (base, n))
        cache[path] = found
    return cache[path]


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def exists(root, relative):
    pattern = PLACEHOLDER.sub("*", relative)
    if "*" in pattern:
        parts = re.split(r"(\*)", pattern)
        pattern = "".join("*" if p == "*" else glob.escape(p) for p in parts)
        return bool(glob.glob(os.path.join(root, pattern)))
    return os.path.exists(os.path.join(root, relative))


class Tree:
    def __init__(self, root):
        self.root = root
        self.top = {e for e in os.listdir(root) if e != ".git"}
        self._names = None

    def names(self):
        """Every file and folder name in the tree, build folders left out."""
        if self._names is None:
            self._names = set()
            for folder, dirs, files in os.walk(self.root):
                dirs[:] = [d for d in dirs if d != ".git" and not (folder == self.root and d == "build")]
                self._names.update(dirs)
                self._names.update(files)
        return self._names

    def is_path(self, span):
        if NOT_A_PATH.search(span) or span.startswith(("/", "~", "$", "-", ":", "#", "%")):
            return False
        first = span.split("/", 1)[0]
        return first in self.top or any(span.endswith(e) and span != e for e in SOURCE_EXTENSIONS)

    def path_exists(self, span):
        if "/" in span.rstrip("/"):
            return exists(self.root, span)
        name = span.rstrip("/")
        if name in self.top:
            return True
        pattern = PLACEHOLDER.sub("*", name)
        if "*" in pattern:
            rx = re.compile("^" + ".*".join(re.escape(p) for p in pattern.split("*")) + "$")
            return any(rx.match(n) for n in self.names())
        return name in self.names()


def check(tree, document):
    """The broken links and paths of one document, as printed lines."""
    broken = []
    name = os.path.relpath(document, tree.root)
    with open(document, encoding="utf-8") as f:
        text = without_fences(f.read())
    folder = os.path.dirname(document)

    for m in LINK.finditer(text):
        target = m.group(1)
        if SCHEME.match(target):
            continue
        path, _, part = target.partition("#")
        resolved = os.path.normpath(os.path.join(folder, path)) if path else document
        where = "%s:%d: " % (name, line_of(text, m.start()))
        if not os.path.exists(resolved):
            broken.append(where + "link (%s)" % target)
        elif part and resolved.endswith(".md") and part not in anchors(resolved):
            broken.append(where + "link (%s): no such heading" % target)

    for m in CODE_SPAN.finditer(text):
        span = m.group(1).strip()
        if tree.is_path(span) and not tree.path_exists(span):
            broken.append("%s:%d: `%s`" % (name, line_of(text, m.start()), span))
    return broken


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--expect-broken")
    parser.add_argument("documents", nargs="+")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    tree = Tree(root)
    broken = []
    for document in args.documents:
        path = os.path.join(root, document)
        if not os.path.isfile(path):
            broken.append("%s: the document itself is missing" % document)
            continue
        broken.extend(check(tree, path))

    if args.expect_broken:
        with open(args.expect_broken, encoding="utf-8") as f:
            expected = [line for line in f.read().split("\n") if line]
        missed = [e for e in expected if e not in broken]
        extra = [b for b in broken if b not in expected]
        for e in missed:
            print("not reported: " + e)
        for b in extra:
            print("reported, but not expected: " + b)
        if missed or extra:
            return 1
        print("All %d broken links and paths reported, nothing else." % len(expected))
        return 0

    if broken:
        print("Broken links and paths in the documents (%d):" % len(broken))
        for b in broken:
            print("  " + b)
        return 1
    print("Every link and path in %d documents names something that exists." % len(args.documents))
    return 0


if __name__ == "__main__":
    sys.exit(main())
