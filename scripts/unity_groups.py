#!/usr/bin/env python3
"""Writes sim/models/unity_groups.cmake: which device-model sources compile together in one translation unit.

In one translation unit the file-local names of a source (its anonymous namespace, its file-scope
statics, its macros and using-declarations) reach every source after it. Two sources share a group only
when no file-local name of either is named in the other (unless that one declares the name itself, as a
function's local table does): then no name can be found from the wrong source, no overload set can grow,
and no definition can clash. The check reads the sources' text (comments and literals left out), so it
errs on the side of keeping sources apart. Sources go into groups of their own folder, in order, each into
the first group with room that it does not clash with; a source in no group compiles alone.

Run it (scripts/unity_groups.py, no arguments) after adding, removing or renaming a model source, or when
a source no longer compiles in its group.
"""
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
TOKEN = re.compile(r"[A-Za-z_]\w*|::|\S")
KEYWORDS = set(
    """alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t class const consteval
    constexpr constinit const_cast continue co_await decltype default delete do double dynamic_cast else enum
    explicit export extern false float for friend goto if inline int long mutable namespace new noexcept not
    nullptr operator or private protected public register reinterpret_cast requires return short signed sizeof
    static static_assert static_cast struct switch template this thread_local throw true try typedef typeid
    typename union unsigned using virtual void volatile wchar_t while override final""".split()
)


def strip(text):
    """The text without comments, with every string and character literal emptied."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = ")" + m.group(1) + '"'
            j = text.find(end, i)
            i = n if j < 0 else j + len(end)
            out.append('""')
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 separators stay
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
        else:
            out.append(c)
            i += 1
    return "".join(out)


def declarator(statement):
    """The name a namespace-scope statement declares (None when it declares none we can tell)."""
    k = 0
    if statement and statement[0] == "template":
        depth = 0
        for k in range(1, len(statement)):
            if statement[k] == "<":
                depth += 1
            elif statement[k] == ">":
                depth -= 1
                if depth == 0:
                    break
        k += 1
    rest = statement[k:]
    if rest and rest[0] in ("struct", "class", "union", "enum"):
        rest = rest[1:]
        if rest and rest[0] in ("class", "struct"):
            rest = rest[1:]
        return rest[0] if rest and IDENT.fullmatch(rest[0]) else None
    if rest and rest[0] == "using":
        # using X = ...; or using a::b::X;
        names = [t for t in rest[1:] if IDENT.fullmatch(t) and t not in KEYWORDS]
        if "=" in rest:
            return rest[1]
        return names[-1] if names else None
    if rest and rest[0] == "namespace" and "=" in rest:  # a namespace alias
        return rest[1]
    depth, last = 0, None
    for t in rest:
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif depth == 0 and t in ("(", "=", "{", "[", ";"):
            break
        elif depth == 0 and IDENT.fullmatch(t) and t not in KEYWORDS:
            last = t
    return last


def scan(path):
    raw = open(path, encoding="utf-8").read()
    code = strip(raw)
    local, leaky = set(), False
    for m in re.finditer(r"^\s*#\s*define\s+([A-Za-z_]\w*)", code, re.M):
        local.add(m.group(1))
    code = re.sub(r"^\s*#.*$", "", code, flags=re.M)
    stack, statement = [], []  # brace kinds: "anon", "ns" (named namespace or extern block), "other"
    for t in TOKEN.findall(code):
        at_namespace_scope = all(s in ("anon", "ns") for s in stack)
        in_anon = at_namespace_scope and "anon" in stack
        if t == "{":
            if statement[-1:] == ["namespace"] or statement == ["inline", "namespace"]:
                stack.append("anon")
            elif statement[:1] in (["namespace"], ["inline"], ["extern"]):
                stack.append("ns")
            else:
                if at_namespace_scope and (in_anon or statement[:1] == ["static"]):
                    name = declarator(statement)
                    if name:
                        local.add(name)
                stack.append("other")
            statement = []
        elif t == "}":
            if stack:
                stack.pop()
            statement = []
        elif t == ";":
            if at_namespace_scope:
                if statement[:2] == ["using", "namespace"]:
                    leaky = True
                elif in_anon or statement[:1] in (["static"], ["using"]) or statement[:2] == ["namespace", statement[1] if len(statement) > 1 else ""]:
                    name = declarator(statement)
                    if name:
                        local.add(name)
            statement = []
        else:
            statement.append(t)
    used = set(IDENT.findall(code)) - KEYWORDS
    declared = set(
        m.group(1)
        for m in re.finditer(r"(?:static|constexpr|const)\s+[\w:<>, ]*?\b([A-Za-z_]\w*)\s*(?:\[|=|\{)", code)
    )
    declared |= set(m.group(1) for m in re.finditer(r"\b(?:struct|class|enum|union)\s+(?:class\s+|struct\s+)?([A-Za-z_]\w*)", code))
    return {"local": local, "used": used, "declared": declared, "leaky": leaky}


def reaches(a, b):
    """File-local names of a that b could find, or that b defines again."""
    return (a["local"] & b["local"]) | (a["local"] & (b["used"] - b["declared"]))


def clash(a, b):
    return a["leaky"] or b["leaky"] or bool(reaches(a, b) or reaches(b, a))


GROUP_SIZE = 8


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    base = os.path.join(root, "sim")  # the folder of the CMake list that makes the models' library
    sources = []
    for folder, _, files in os.walk(os.path.join(base, "models")):
        sources += [os.path.join(folder, f) for f in files if f.endswith(".cpp")]
    sources.sort()
    info = {s: scan(s) for s in sources}
    groups = []
    for s in sources:
        folder = os.path.dirname(s)
        for g in groups:
            if (g["folder"] == folder and len(g["sources"]) < GROUP_SIZE
                    and not any(clash(info[x], info[s]) for x in g["sources"])):
                g["sources"].append(s)
                break
        else:
            groups.append({"folder": folder, "sources": [s]})
    lines = [
        "# Made by scripts/unity_groups.py: run it again after adding, removing or renaming a model source. The",
        "# sources of a group compile as one translation unit; a source in no group compiles alone.",
    ]
    count = {}
    for g in groups:
        if len(g["sources"]) < 2:
            continue
        name = os.path.relpath(g["folder"], base).replace("/", "_")
        count[name] = count.get(name, 0) + 1
        lines.append("set_source_files_properties(")
        lines += ["  " + os.path.relpath(s, base) for s in g["sources"]]
        lines.append("  PROPERTIES UNITY_GROUP %s_%d)" % (name, count[name]))
    with open(os.path.join(base, "models", "unity_groups.cmake"), "w") as out:
        out.write("\n".join(lines) + "\n")
    alone = sum(1 for g in groups if len(g["sources"]) == 1)
    print("%d sources: %d groups, %d alone" % (len(sources), len(groups) - alone, alone))


if __name__ == "__main__":
    main()
