#!/usr/bin/env python3
"""Writes which sources compile together in one translation unit: sim/models/unity_groups.cmake for the
device models, cmake/unity_groups.cmake for the libraries (src/, adapters/, host/, tool/, sim/machine/).

In one translation unit the file-local names of a source (its anonymous namespace, its file-scope
statics, its macros and using-declarations) reach every source after it. Two sources share a group only
when no file-local name of either is named in the other (unless that one declares the name itself, as a
function's local table does): then no name can be found from the wrong source, no overload set can grow,
and no definition can clash. The check reads the sources' text (comments and literals left out), so it
errs on the side of keeping sources apart. Sources go into groups of their own folder (and, for the
libraries, of their own library, with the same calls the layering check allows them), in order, each into
the first group with room that it does not clash with; a source in no group compiles alone.

Run it (scripts/unity_groups.py, no arguments) after adding, removing or renaming a model or library
source, or when a source no longer compiles in its group. With --check it writes nothing and fails when a
group written before can no longer share its translation unit (the test unity_groups runs that).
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
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# The libraries whose sources compile in groups, and the folders their CMake lists are in. A source of
# another target (a program, a test library) is never grouped.
LIBRARIES = ["hwa_platform", "hwa_device", "tevo", "hwa_adapters", "kestrup_tool", "hwahost_sim", "hwasim_machine"]
LIBRARY_FOLDERS = ["src", "adapters", "host", "tool", "sim"]
LIBRARY_GROUPS = os.path.join("cmake", "unity_groups.cmake")
MODEL_GROUPS = os.path.join("sim", "models", "unity_groups.cmake")
LAYER_CHECK = os.path.join("tests", "layers", "check_layers.cmake")


def cmake_commands(path):
    """The commands of a CMake list as (name, [argument...]), comments left out."""
    text = re.sub(r"#[^\n]*", "", open(path, encoding="utf-8").read())
    for m in re.finditer(r"\b([A-Za-z_]\w*)\s*\(([^()]*)\)", text):
        yield m.group(1).lower(), m.group(2).split()


def library_sources():
    """{absolute source path: library} for the C++ sources the CMake lists give the libraries."""
    owner = {}
    for top in LIBRARY_FOLDERS:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            if "CMakeLists.txt" not in files or os.path.join(ROOT, "sim", "models") in folder + os.sep:
                continue
            variables = {"CMAKE_CURRENT_SOURCE_DIR": [folder]}

            def expand(words):
                out = []
                for w in words:
                    m = re.fullmatch(r"\$\{(\w+)\}", w)
                    if m:
                        out += variables.get(m.group(1), [])
                    else:
                        out.append(re.sub(r"\$\{(\w+)\}", lambda v: " ".join(variables.get(v.group(1), [])), w))
                return out

            for name, args in cmake_commands(os.path.join(folder, "CMakeLists.txt")):
                if name == "set" and args:
                    variables[args[0]] = expand(args[1:])
                elif name == "list" and args[:1] == ["APPEND"] and len(args) > 1:
                    variables[args[1]] = variables.get(args[1], []) + expand(args[2:])
                elif name in ("add_library", "target_sources") and args and args[0] in LIBRARIES:
                    for w in expand(args[1:]):
                        if w.endswith(".cpp"):
                            owner[os.path.normpath(os.path.join(folder, w))] = args[0]
    return owner


def declared_call_files():
    """The source patterns of the layering check's declared calls: a call up the layers is allowed from the
    sources a pattern matches, so such a source shares an object only with sources every same pattern
    matches."""
    text = open(os.path.join(ROOT, LAYER_CHECK), encoding="utf-8").read()
    return [re.compile(m.group(1).replace("\\\\", "\\")) for m in re.finditer(r'\bFILES\s+"((?:[^"\\]|\\.)*)"', text)]


def make_groups(sources, key, info):
    """Each source, in order, into the first group of its key with room that it does not clash with."""
    groups = []
    for s in sources:
        for g in groups:
            if (g["key"] == key(s) and len(g["sources"]) < GROUP_SIZE
                    and not any(clash(info[x], info[s]) for x in g["sources"])):
                g["sources"].append(s)
                break
        else:
            groups.append({"key": key(s), "sources": [s]})
    return [g for g in groups if len(g["sources"]) > 1]


def model_file(groups):
    base = os.path.join(ROOT, "sim")  # the folder of the CMake list that makes the models' library
    lines = [
        "# Made by scripts/unity_groups.py: run it again after adding, removing or renaming a model source. The",
        "# sources of a group compile as one translation unit; a source in no group compiles alone.",
    ]
    count = {}
    for g in groups:
        name = os.path.relpath(os.path.dirname(g["sources"][0]), base).replace("/", "_")
        count[name] = count.get(name, 0) + 1
        lines.append("set_source_files_properties(")
        lines += ["  " + os.path.relpath(s, base) for s in g["sources"]]
        lines.append("  PROPERTIES UNITY_GROUP %s_%d)" % (name, count[name]))
    return "\n".join(lines) + "\n"


def library_file(groups, owner):
    lines = [
        "# Made by scripts/unity_groups.py: run it again after adding, removing or renaming a library source. The",
        "# sources of a group compile as one translation unit (one object of the library's archive); a source in",
        "# no group compiles alone. Included by the top-level CMakeLists.txt once every library exists.",
    ]
    count = {}
    for g in groups:
        name = os.path.relpath(os.path.dirname(g["sources"][0]), ROOT).replace("/", "_").replace(".", "_")
        count[name] = count.get(name, 0) + 1
        lines.append("set_source_files_properties(")
        lines += ["  " + os.path.relpath(s, ROOT) for s in g["sources"]]
        lines.append("  TARGET_DIRECTORY %s PROPERTIES UNITY_GROUP %s_%d)" % (owner[g["sources"][0]], name, count[name]))
    return "\n".join(lines) + "\n"


def written_groups(path, base):
    """The groups a generated file holds: [(group name, [absolute source path...])]."""
    groups = []
    text = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
    for m in re.finditer(r"set_source_files_properties\(([^)]*)\)", text):
        words = m.group(1).split()
        sources = [os.path.normpath(os.path.join(base, w)) for w in words if w.endswith(".cpp")]
        groups.append((words[-1], sources))
    return groups


def check(owner, patterns):
    """Fails when a group of the generated files can no longer compile as one: a source gone, a source
    moved to another library or folder, or two sources whose file-local names now meet."""
    problems = []
    for path, base in ((MODEL_GROUPS, os.path.join(ROOT, "sim")), (LIBRARY_GROUPS, ROOT)):
        for name, sources in written_groups(os.path.join(ROOT, path), base):
            gone = [s for s in sources if not os.path.exists(s)]
            if gone:
                problems.append("%s: group %s names %s, which is gone" % (path, name, os.path.relpath(gone[0], ROOT)))
                continue
            if len(set(os.path.dirname(s) for s in sources)) > 1:
                problems.append("%s: group %s spans folders" % (path, name))
            if path == LIBRARY_GROUPS:
                if len(set(owner.get(s) for s in sources)) > 1 or None in (owner.get(s) for s in sources):
                    problems.append("%s: group %s is no longer one library's" % (path, name))
                if len(set(tuple(bool(p.fullmatch(os.path.relpath(s, ROOT))) for p in patterns) for s in sources)) > 1:
                    problems.append("%s: group %s mixes sources the layering check allows different calls" % (path, name))
            info = {s: scan(s) for s in sources}
            for i, a in enumerate(sources):
                for b in sources[i + 1:]:
                    if clash(info[a], info[b]):
                        names = sorted(reaches(info[a], info[b]) | reaches(info[b], info[a])) or ["using namespace"]
                        problems.append("%s: group %s: %s and %s share file-local names (%s)" % (
                            path, name, os.path.relpath(a, ROOT), os.path.relpath(b, ROOT), ", ".join(names[:5])))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print("run scripts/unity_groups.py to write the groups again", file=sys.stderr)
        return 1
    print("every source of every unity group can share its translation unit")
    return 0


def main():
    owner = library_sources()
    patterns = declared_call_files()
    if sys.argv[1:] == ["--check"]:
        return check(owner, patterns)
    if sys.argv[1:]:
        print("usage: scripts/unity_groups.py [--check]", file=sys.stderr)
        return 2

    models = []
    for folder, _, files in os.walk(os.path.join(ROOT, "sim", "models")):
        models += [os.path.join(folder, f) for f in files if f.endswith(".cpp")]
    models.sort()
    libraries = sorted(owner)
    info = {s: scan(s) for s in models + libraries}
    model_groups = make_groups(models, os.path.dirname, info)
    # One unit of the layering check per group: one library, one folder, and the same declared calls.
    library_groups = make_groups(libraries, lambda s: (owner[s], os.path.dirname(s), tuple(
        bool(p.fullmatch(os.path.relpath(s, ROOT))) for p in patterns)), info)
    with open(os.path.join(ROOT, MODEL_GROUPS), "w") as out:
        out.write(model_file(model_groups))
    with open(os.path.join(ROOT, LIBRARY_GROUPS), "w") as out:
        out.write(library_file(library_groups, owner))
    for what, sources, groups in (("model", models, model_groups), ("library", libraries, library_groups)):
        grouped = sum(len(g["sources"]) for g in groups)
        print("%d %s sources: %d groups, %d alone" % (len(sources), what, len(groups), len(sources) - grouped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
