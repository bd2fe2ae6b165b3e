#!/usr/bin/env python3
"""Names the code texts and the messages of code generation, and puts the
names in place of their numbers.

The code texts are the numbered texts 01000 to 01999 of the facility KCS
(messages/kaz22/kcsus.msg): keywords, punctuation and fragments the code
generator writes into SQL texts and generated C; its messages are the texts
00300 to 00999 of the same catalogue, the diagnostics it reports at a tree
node. The catalogue is their one source; this script makes
precomp/codegen/kz_code_texts.h from it, one constant a text, named from the
text itself ("SAVEPOINT " is KCS_T_SAVEPOINT, "(" KCS_T_LPAREN, "Undeclared
host variable" KCS_M_UNDECLARED_HOST_VARIABLE; a name two texts would share
carries its number).

usage: gen_code_text_names.py            write the header
       gen_code_text_names.py --check    exit 1 when the header is not the one it would write
       gen_code_text_names.py --rewrite  also put the names in place of the numbers in
                                         precomp/codegen: the number argument of code_text(c, ..),
                                         T(c, ..), kz_msg(&c->kcs, ..) and kz_msg_format(&c->kcs, ..),
                                         the text of the kind tables' rows {SQ_..., n}, and the
                                         message argument of report_node_error(&c->diag, ..)
The rewrite changes only numbers that are code texts, and a second run finds
nothing left to change; rerun it after a merge that brings new numbers.
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CATALOGUE = os.path.join(TOP, "messages", "kaz22", "kcsus.msg")
HEADER = os.path.join(TOP, "precomp", "codegen", "kz_code_texts.h")
SOURCES = os.path.join(TOP, "precomp", "codegen")
ENTRY = re.compile(r'^(\d{5}), "(.*)"\s*$')

# Texts with no word in them, by name.
PUNCTUATION = {
    "/* ": "COMMENT_OPEN", " */": "COMMENT_CLOSE", ";": "SEMICOLON", " ": "SPACE", "{": "LBRACE",
    ",": "COMMA", "}": "RBRACE", "||": "CONCAT", "<": "LT", ">": "GT", "<=": "LE", ">=": "GE",
    "-": "MINUS", "*": "STAR", "/": "SLASH", "(": "LPAREN", ")": "RPAREN", ".": "DOT",
    "[": "LBRACKET", "]": "RBRACKET", "->": "ARROW", ", ...": "ELLIPSIS", "@": "AT", "+": "PLUS",
    ".*": "DOT_STAR", "=": "EQ", "!=": "NE", ":": "COLON", " % ": "PERCENT", " /*+": "HINT_OPEN",
    "*/ ": "HINT_CLOSE", "": "EMPTY", "<>": "NE_ANGLE", "^=": "NE_CARET", "~=": "NE_TILDE",
    "**": "POWER", "(+)": "OUTER_JOIN", "%": "PERCENT_SIGN", "&": "AMPERSAND", "!": "BANG",
    "?": "QUESTION", "#": "HASH", "'": "QUOTE", "\\\"": "DQUOTE", " (": "SPACE_LPAREN",
    ") ": "RPAREN_SPACE", ", ": "COMMA_SPACE",
}
MAX_WORDS = 5


def read_texts(first, last):
    """The texts numbered first to last in file order: (number, text)."""
    texts = []
    with open(CATALOGUE, encoding="utf-8") as f:
        for line in f:
            m = ENTRY.match(line)
            if m and first <= int(m.group(1)) <= last:
                texts.append((int(m.group(1)), m.group(2)))
    return texts


def base_name(text, words_at_most=MAX_WORDS):
    if text in PUNCTUATION:
        return PUNCTUATION[text]
    words = re.findall(r"[A-Za-z0-9]+", text.replace("\\n", " ").replace("%d", " N ").replace("%s", " S "))
    if not words:
        return None
    return "_".join(w.upper() for w in words[:words_at_most])


def names(texts, prefix, words_at_most=MAX_WORDS):
    """number -> constant name."""
    base = {n: base_name(t, words_at_most) for n, t in texts}
    count = {}
    for b in base.values():
        count[b] = count.get(b, 0) + 1
    out = {}
    for n, b in base.items():
        if b is None:
            out[n] = f"{prefix}{n}"
        elif count[b] > 1:
            out[n] = f"{prefix}{b}_{n}"
        else:
            out[n] = f"{prefix}{b}"
    return out


def enum_lines(name, texts, named):
    lines = [f"enum {name} : int {{"]
    for n, t in sorted(texts):
        shown = t if len(t) <= 40 else t[:37] + "..."
        lines.append(f"  {named[n]} = {n},  // \"{shown}\"")
    return lines + ["};"]


def header(texts, named, messages, message_named):
    lines = [
        "/*",
        "** The code texts and messages of code generation by name: text n of the",
        "** facility KCS (messages/kaz22/kcsus.msg; code texts 01000 to 01999,",
        "** messages 00300 to 00999). Written by tools/kazmsg/gen_code_text_names.py",
        "** from the catalogue; do not edit, run it again when the catalogue changes.",
        "*/",
        "#ifndef PRECOMP_CODEGEN_KZ_CODE_TEXTS_H",
        "#define PRECOMP_CODEGEN_KZ_CODE_TEXTS_H",
        "",
        "// clang-format off",
    ]
    lines += enum_lines("KzCodeText", texts, named) + [""]
    lines += enum_lines("KzCodegenMessage", messages, message_named)
    lines += ["// clang-format on", "", "#endif /* PRECOMP_CODEGEN_KZ_CODE_TEXTS_H */", ""]
    return "\n".join(lines)


TABLE_ROW = re.compile(r"(\{(?:SQU?|T_ST)_\w+,\s*)(1\d{3})\}")
CALL = re.compile(r"\b(code_text\(c, |T\(c, |kz_msg\(&c->kcs, |kz_msg_format\(&c->kcs, )")


def argument_end(text, start):
    """Where the argument that begins at start ends: its top-level comma or closing parenthesis."""
    depth = 0
    i = start
    while i < len(text):
        ch = text[i]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif ch == "," and depth == 0:
            return i
        elif ch in "\"'":
            j = i + 1
            while j < len(text) and text[j] != ch:
                j += 2 if text[j] == "\\" else 1
            i = j
        i += 1
    return i


MESSAGE_CALL = re.compile(r"\b(report_node_error(?:_fmt)?\(&c->diag, )(\d{3})\b")


def rewrite(named, message_named):
    changed = []
    for name in sorted(os.listdir(SOURCES)):
        if not name.endswith((".cpp", ".h")) or name == "kz_code_texts.h":
            continue
        path = os.path.join(SOURCES, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        out, pos = [], 0
        for m in CALL.finditer(text):
            if m.start() < pos:
                continue
            start = m.end()
            end = argument_end(text, start)
            arg = re.sub(r"\b(1\d{3})\b",
                         lambda d: named.get(int(d.group(1)), d.group(1)), text[start:end])
            out.append(text[pos:start] + arg)
            pos = end
        out.append(text[pos:])
        new = "".join(out)
        # Rows of the tables that give a tree node kind its text: {SQ_ALL, 1095}.
        new = TABLE_ROW.sub(lambda r: r.group(1) + named.get(int(r.group(2)), r.group(2)) + "}", new)
        # Messages reported at a node: report_node_error(&c->diag, 322, ...).
        new = MESSAGE_CALL.sub(lambda r: r.group(1) + message_named.get(int(r.group(2)), r.group(2)), new)
        if new != text and '#include "kz_code_texts.h"' not in new and name.endswith(".cpp"):
            new = new.replace('#include "kz_codegen_internal.h"\n',
                              '#include "kz_code_texts.h"\n#include "kz_codegen_internal.h"\n', 1)
        if new != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
            changed.append(os.path.relpath(path, TOP))
    return changed


def main():
    texts = read_texts(1000, 1999)
    named = names(texts, "KCS_T_")
    messages = read_texts(300, 999)
    message_named = names(messages, "KCS_M_", 6)
    made = header(texts, named, messages, message_named)
    if "--check" in sys.argv[1:]:
        with open(HEADER, encoding="utf-8") as f:
            if f.read() != made:
                print(f"{os.path.relpath(HEADER, TOP)} is not the one {os.path.relpath(CATALOGUE, TOP)} "
                      f"makes; run python3 tools/kazmsg/gen_code_text_names.py")
                return 1
        print(f"{os.path.relpath(HEADER, TOP)} names the {len(texts)} code texts and {len(messages)} "
              f"messages of the catalogue")
        return 0
    with open(HEADER, "w", encoding="utf-8") as f:
        f.write(made)
    if "--rewrite" in sys.argv[1:]:
        for path in rewrite(named, message_named):
            print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
