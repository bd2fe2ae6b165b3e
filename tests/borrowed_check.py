#!/usr/bin/env python3
"""The borrowed-text check finds a banned text in each form it may take in a
tracked file (another case, a full stop added, in a comment, spelled with
dashes, broken over lines, inside a binary file, a domain label in a binary
message) and passes our own words beside them.

It runs .ci/check-borrowed on scratch git trees with a digest list of
made-up texts, so no banned text is written here:

    python3 tests/borrowed_check.py SOURCE_DIR
"""
import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile

PHRASE = "plum kettle overflow"  # anywhere
NAME = "quuxish"  # tables
DOMAIN = "zorbland"  # domain
TABLE = "platform/glossa32/glossa32_language.cpp"

# (what the case shows, {tracked file: bytes}, expected "file:line" or None
# when the tree must pass)
CASES = [
    ("a string literal", {"a.cpp": b'int f();\nconst char* t = "plum kettle overflow";\n'}, "a.cpp:2"),
    ("another case and a full stop in a comment",
     {"src/b.h": b"/* x */\n\n// Plum Kettle Overflow.\n"}, "src/b.h:3"),
    ("spelled with dashes", {"c.cpp": b"/* fails as plum-kettle-overflow does */\n"}, "c.cpp:1"),
    ("broken over comment lines", {"d.cpp": b"/* the plum kettle\n** overflow text */\n"}, "d.cpp:1"),
    ("inside a binary file",
     {"corpus/m": b"\x7f\x64\x82\x01\x00\x04\x14Plum\x00Kettle\x00Overflow\x00\xa6\x00"}, "corpus/m:1"),
    ("a bare identifier of its words", {"e.cpp": b"int plum_kettle_overflow = 1;\n"}, "e.cpp:1"),
    ("a longer identifier is a name", {"f.cpp": b"enum { ZUL_ERR_PLUM_KETTLE_OVERFLOW = 3 };\n"}, None),
    ("other words beside them", {"g.md": b"A plum kettle. Kettles overflow; plum kettles overflow.\n"}, None),
    ("a domain label in a binary message",
     {"corpus/n": b"\x7f\x65\x10\x47\x0dagent.zorbland_y\xa6\x00"}, "corpus/n:1"),
    ("a domain label in text", {"h.cfg": b"# x\nhost = db.Zorbland\n"}, "h.cfg:2"),
    ("the default domain", {"i.ora": b"names.default_domain = ZORBLAND\n"}, "i.ora:1"),
    ("a member access is no domain", {"j.cpp": b"zorbland_.queued.clear();\n// zorbland.\n"}, None),
    ("a name in the language table", {TABLE: b'const char* k[] = {"x", "Qu" "uxish"};\n'}, TABLE + ":1"),
    ("the name in prose elsewhere", {"k.md": b"quuxish is a word we may use\n"}, None),
]


def digests(path):
    def line(where, text):
        words = text.split()
        first = hashlib.sha256(words[0].encode()).hexdigest()
        whole = hashlib.sha256(text.encode()).hexdigest()
        return "%s %d %s %s\n" % (where, len(words), first, whole)

    path.write_text("# made-up texts\n" + line("anywhere", PHRASE) + line("tables", NAME) +
                    line("domain", DOMAIN))


def tree(root, files, untracked=None):
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    subprocess.run(["git", "add", "."], cwd=root, check=True)
    for name, data in (untracked or {}).items():
        (root / name).write_bytes(data)


def check(source, digest_file, root):
    return subprocess.run([sys.executable, str(source / ".ci" / "check-borrowed"), "--digests",
                           str(digest_file), "--tree", str(root)], capture_output=True, text=True)


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        digest_file = scratch / "digests"
        digests(digest_file)
        for number, (what, files, where) in enumerate(CASES):
            root = scratch / ("t%d" % number)
            tree(root, files)
            r = check(source, digest_file, root)
            if where is None and r.returncode != 0:
                failures.append("%s: refused: %s" % (what, r.stdout.strip()))
            elif where is not None and (r.returncode != 1 or not r.stdout.startswith(where + ":")):
                failures.append("%s: not found at %s (rc %d): %s" % (what, where, r.returncode,
                                                                 r.stdout.strip()))
        # Only tracked files are read: a scratch file beside the tree is not.
        root = scratch / "untracked"
        tree(root, {"a.txt": b"ours\n"}, {"b.txt": b"plum kettle overflow\n"})
        r = check(source, digest_file, root)
        if r.returncode != 0:
            failures.append("an untracked file was read: " + r.stdout.strip())
        # A digest list it cannot read is refused, not taken for an empty one.
        bad = scratch / "bad"
        bad.write_text("anywhere 3 plum\n")
        r = check(source, bad, root)
        if r.returncode != 2:
            failures.append("a malformed digest list gave rc %d" % r.returncode)
    for f in failures:
        print("FAIL", f)
    print("%d case(s) failed" % len(failures) if failures else "every form was found")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
