#!/usr/bin/env python3
"""Writes the message catalogues of the three grammars' facilities.

kci (the #if grammar), kgp (the preprocessor grammar) and kcp (the main
grammar) name their terminals: message n is the printable name of terminal n,
which the parse engine shows in its lists of expected symbols. The terminals
come from terminals.txt beside this script.

usage: gen_terminal_messages.py [OUTPUT_DIR]   (default: messages/kaz22)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FACILITY = {"G1": "kci", "G2": "kgp", "G3": "kcp"}
TITLE = {
    "G1": "the #if constant-expression grammar",
    "G2": "the preprocessor grammar",
    "G3": "the main grammar",
}

OPERATORS = {
    "TIMES_EQ_": "*=", "DIVIDE_EQ_": "/=", "MOD_EQ_": "%=", "PLUS_EQ_": "+=",
    "MINUS_EQ_": "-=", "SHFL_EQ_": "<<=", "SHFR_EQ_": ">>=", "AND_EQ_": "&=",
    "OR_EQ_": "|=", "XOR_EQ_": "^=", "TILDA_EQ_": "~=", "COLON_EQ_": ":=",
    "LOGOR_": "||", "LOGAND_": "&&", "EQ_": "==", "NOTEQ_": "!=", "LTEQ_": "<=",
    "GTEQ_": ">=", "SHFTLFT_": "<<", "SHFTRT_": ">>", "INC_": "++", "DEC_": "--",
    "POINTS_": "->", "ETC_": "...", "DBLDOT_": "..", "ANGLE_BRK_": "<>",
    "DBLSTAR_": "**", "ARROW_": "=>",
}

SPECIAL = {
    "id": "identifier", "typedef__name": "type name", "string": "string literal",
    "const_": "constant", "sql_string": "SQL string literal", "sql_hint": "optimizer hint",
    "id_paren": "macro name followed by (", "unknown_punct_": "punctuation",
    "KGP_NEWLINE_": "end of line", "DUMMY_NEWLINE": "end of line", "DOUBLE_POUND": "##",
    "random_terminal": "SQL word", "ALIEN_TOKEN": "SQL statement", "INCSQL": "EXEC SQL INCLUDE",
    "IMMED_PREPROC_": "preprocessor line", "IMMED_TOK": "preprocessor line",
    "RANDOM_TOK": "directive word", "CPP_TOK": "C++ word", "END_EXEC_": "END-EXEC",
    "END_EXEC_TOK": "END-EXEC", "EXEC_ZUL_TOK": "EXEC ZULMAR",
    "EXEC_ZUL_ELSE_TOK": "EXEC ZULMAR ELSE", "EXEC_ZUL_ENDIF_TOK": "EXEC ZULMAR ENDIF",
}

# Words after '#' in the preprocessor grammar are written in lower case.
DIRECTIVES = {"DEFINE", "ELIF", "ELSE", "ENDIF", "ERROR", "IF", "IFDEF", "IFNDEF",
              "INCLUDE", "LINE", "PRAGMA", "UNDEF"}


def read_terminals(path):
    """Returns {grammar: [(code, name), ...]} in terminal order from 3."""
    grammars, current = {}, None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("# "):
                continue
            if line.startswith("["):
                current = line.strip("[]")
                grammars[current] = []
                continue
            code, name = line.split(" ", 1)
            grammars[current].append((int(code), name))
    return grammars


def expected_terminal(grammar, code, index):
    """The terminal number a code must have; index is its place from 3."""
    if code < 256:
        return index
    if code <= 312:
        return code - 285 + 29  # the multi-character operators
    if grammar == "G3" and code >= 539:
        return code - 268
    if grammar == "G3" and code >= 496:
        return code - 261
    return code - 256


def display(grammar, code, name):
    if code < 256:
        return name
    if name in OPERATORS:
        return OPERATORS[name]
    if name in SPECIAL:
        return SPECIAL[name]
    word = name[:-4] if name.endswith("_TOK") else name.rstrip("_")
    if grammar == "G2" and word in DIRECTIVES:
        return word.lower()
    if grammar != "G2" and 313 <= code <= 348:
        return word.lower()  # words of C
    return word.replace("_", " ")


def quote(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "messages", "kaz22")
    grammars = read_terminals(os.path.join(HERE, "terminals.txt"))
    for grammar, terminals in grammars.items():
        lines = [
            "# Names of the terminals of %s (facility %s), message n naming" % (TITLE[grammar], FACILITY[grammar].upper()),
            "# terminal n. Written by tools/kazmsg/gen_terminal_messages.py from",
            "# tools/kazmsg/terminals.txt; edit those, not this file.",
            '00001, "end of file"',
            '00002, "error"',
        ]
        for i, (code, name) in enumerate(terminals):
            number = 3 + i
            want = expected_terminal(grammar, code, number)
            if want != number:
                sys.exit("%s: code %d (%s) is terminal %d, listed as %d" % (grammar, code, name, want, number))
            lines.append('%05d, "%s"' % (number, quote(display(grammar, code, name))))
        path = os.path.join(out_dir, "%sus.msg" % FACILITY[grammar])
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        print("%s: %d terminals" % (path, 2 + len(terminals)))


if __name__ == "__main__":
    main()
