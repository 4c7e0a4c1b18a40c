#!/usr/bin/env python3
"""Checks the layering of the libraries against the one table of links: the DEPS
and PRIVATE_DEPS of each fw_library() call in the CMake files.

A library's folder holds its files (not those of its subfolders). Each of them may
include a project header only from its own library or from one its library reaches
through its links; a program (add_executable outside tests/ and bench/) may include
what the libraries it links reach. tests/ and bench/ include anything. The library
graph must have no cycle.

Usage: check-layering.py [root]   (default: the project holding this script)
Exit status 0 when clean, 1 with one line per fault on stderr.
"""
import os
import re
import sys

SOURCE_EXTS = ('.h', '.hh', '.hpp', '.inl', '.ipp', '.c', '.cc', '.cpp', '.cxx')
EXEMPT_TOPS = ('tests', 'bench')
LINK_KEYWORDS = {'PUBLIC', 'PRIVATE', 'INTERFACE', 'LINK_PUBLIC', 'LINK_PRIVATE', 'LINK_INTERFACE_LIBRARIES'}


# --- CMake --------------------------------------------------------------------

_COMMAND = re.compile(r'[A-Za-z_][A-Za-z0-9_]*[ \t]*\(')
_BRACKET = re.compile(r'\[(=*)\[')


def _comment_end(text, i):
    """Where the CMake comment starting with '#' at i ends: a bracket comment
    at its closing bracket, a line comment at the line's end."""
    m = _BRACKET.match(text, i + 1)
    if m:
        end = text.find(']' + m.group(1) + ']', m.end())
        return len(text) if end < 0 else end + len(m.group(1)) + 2
    end = text.find('\n', i)
    return len(text) if end < 0 else end


def cmake_commands(text):
    """Yields (name, args, line) for each command call, comments dropped.
    Arguments are flat strings; nested parentheses are kept inside the call."""
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == '\n':
            line += 1
            i += 1
        elif c == '#':
            end = _comment_end(text, i)
            line += text.count('\n', i, end)
            i = end
        elif c.isalpha() or c == '_':
            m = _COMMAND.match(text, i)
            if not m:
                i += 1
                continue
            name = m.group(0).split('(')[0].strip().lower()
            start_line = line + text.count('\n', i, m.end())
            args, i, line = _cmake_args(text, m.end(), start_line)
            yield name, args, start_line
        else:
            i += 1


def _cmake_args(text, i, line):
    args, cur, depth, n = [], None, 0, len(text)
    bracket = _BRACKET

    def flush():
        nonlocal cur
        if cur is not None:
            args.append(cur)
        cur = None

    while i < n:
        c = text[i]
        if c == '\n':
            line += 1
        if c == '#':
            flush()
            end = _comment_end(text, i)
            line += text.count('\n', i, end)
            i = end
            continue
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == '\\' else 1
            line += text.count('\n', i, j)
            cur = (cur or '') + text[i + 1:j]
            i = j + 1
            continue
        m = bracket.match(text, i) if c == '[' else None
        if m:
            end = text.find(']' + m.group(1) + ']', m.end())
            end = n if end < 0 else end
            line += text.count('\n', i, end)
            cur = (cur or '') + text[m.end():end]
            i = end + len(m.group(1)) + 2
            continue
        if c == '(':
            depth += 1
        elif c == ')':
            if depth == 0:
                flush()
                return args, i + 1, line
            depth -= 1
        if c.isspace() or c in '()':
            flush()
        else:
            cur = (cur or '') + c
        i += 1
    flush()
    return args, i, line


def keyword_lists(args, keywords):
    """Splits cmake_parse_arguments-style args into {keyword: [values]}."""
    out, key = {k: [] for k in keywords}, None
    for a in args:
        if a in keywords:
            key = a
        elif key:
            out[key].append(a)
    return out


def cmake_files(root):
    """CMakeLists.txt files the build can reach: a folder counts only when every
    folder above it, up to the root, has one too (fixtures and build trees do not)."""
    found = []
    stack = ['']
    while stack:
        rel = stack.pop()
        folder = os.path.join(root, rel)
        path = os.path.join(folder, 'CMakeLists.txt')
        if rel and not os.path.isfile(path):
            continue
        if os.path.isfile(path):
            found.append(rel)
        try:
            entries = sorted(os.scandir(folder), key=lambda e: e.name)
        except OSError:
            continue
        for e in entries:
            if e.is_dir(follow_symlinks=False) and not e.name.startswith('.'):
                stack.append(os.path.join(rel, e.name) if rel else e.name)
    return sorted(found)


# --- C++ ----------------------------------------------------------------------

_CXX_SKIP = re.compile(
    r'(?P<raw>[uUL8]*R"(?P<d>[^(\s"]{0,16})\([\s\S]*?\)(?P=d)")'
    r'|(?P<str>"(?:\\.|[^"\\\n])*")'
    r"|(?P<chr>'(?:\\.|[^'\\\n])*')"
    r'|(?P<line>//[^\n]*)'
    r'|(?P<block>/\*[\s\S]*?\*/)')
_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)


def includes(text):
    """(line, spelled path, quoted) for each #include outside comments and raw strings."""
    def blank(m):
        if m.group('str') or m.group('chr'):
            return m.group(0)  # an include's own path is a string: keep it
        return '\n' * m.group(0).count('\n')
    code = _CXX_SKIP.sub(blank, text)
    line, pos = 1, 0
    for m in _INCLUDE.finditer(code):
        line += code.count('\n', pos, m.start())
        pos = m.start()
        yield line, m.group(1) or m.group(2), m.group(1) is not None


# --- the check ----------------------------------------------------------------

class Tree:
    def __init__(self, root):
        self.root = root
        self.libs = {}        # name -> {'folder', 'deps', 'where'}
        self.folder_lib = {}  # folder -> library name
        self.programs = {}    # name -> {'sources', 'links', 'where'}
        self.errors = []

    def load(self):
        tll = []
        for rel in cmake_files(self.root):
            path = os.path.join(self.root, rel, 'CMakeLists.txt')
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            cm = os.path.join(rel, 'CMakeLists.txt')
            exempt = rel.split(os.sep)[0] in EXEMPT_TOPS
            for name, args, line in cmake_commands(text):
                where = f'{cm}:{line}'
                if name == 'fw_library' and args:
                    kw = keyword_lists(args[1:], ('DEPS', 'PRIVATE_DEPS'))
                    if rel in self.folder_lib:
                        self.errors.append(f'{where}: a second library in {rel or "."}/ '
                                           f'({args[0]} beside {self.folder_lib[rel]}): one library per folder')
                        continue
                    self.libs[args[0]] = {'folder': rel, 'deps': kw['DEPS'] + kw['PRIVATE_DEPS'], 'where': where}
                    self.folder_lib[rel] = args[0]
                elif name == 'add_executable' and args and not exempt:
                    if 'IMPORTED' in args or 'ALIAS' in args:
                        continue
                    sources = [os.path.normpath(os.path.join(rel, s)) for s in args[1:]
                               if '$' not in s and s.endswith(SOURCE_EXTS)]
                    self.programs[args[0]] = {'sources': sources, 'links': [], 'where': where}
                elif name == 'target_link_libraries' and args:
                    tll.append((args[0], [a for a in args[1:] if a not in LINK_KEYWORDS], where))
        for target, links, where in tll:
            if target in self.libs and any(l in self.libs for l in links):
                self.errors.append(f'{where}: target_link_libraries({target} ...): a library\'s links '
                                   f'belong in the DEPS of its fw_library call')
            elif target in self.programs:
                self.programs[target]['links'] += links

    def reach(self, starts):
        seen, stack = set(), [d for d in starts if d in self.libs]
        while stack:
            lib = stack.pop()
            if lib not in seen:
                seen.add(lib)
                stack += [d for d in self.libs[lib]['deps'] if d in self.libs]
        return seen

    def check_cycles(self):
        # Tarjan's strongly connected components; each one with a loop is a cycle.
        index, low, on, stack, comps = {}, {}, set(), [], []

        def visit(v):
            index[v] = low[v] = len(index)
            stack.append(v)
            on.add(v)
            for w in self.libs[v]['deps']:
                if w not in self.libs:
                    continue
                if w not in index:
                    visit(w)
                    low[v] = min(low[v], low[w])
                elif w in on:
                    low[v] = min(low[v], index[w])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                comps.append(comp)

        sys.setrecursionlimit(max(1000, 4 * len(self.libs) + 100))
        for v in sorted(self.libs):
            if v not in index:
                visit(v)
        for comp in comps:
            members = set(comp)
            start = min(comp)
            if len(comp) == 1 and start not in self.libs[start]['deps']:
                continue
            # The shortest loop from the component's first name back to it.
            prev, queue, end = {start: None}, [start], None
            while end is None:
                v = queue.pop(0)
                for w in self.libs[v]['deps']:
                    if w == start:
                        end = v
                        break
                    if w in members and w not in prev:
                        prev[w] = v
                        queue.append(w)
            path = []
            v = end
            while v is not None:
                path.append(v)
                v = prev[v]
            path.reverse()
            cycle = ' -> '.join(path + [start])
            where = ', '.join(self.libs[v]['where'] for v in path)
            self.errors.append(f'library cycle: {cycle} (declared at {where})')

    def owner_of(self, rel_file):
        return self.folder_lib.get(os.path.dirname(rel_file))

    def resolve(self, including, spelled, quoted):
        """The project file an include names, relative to the root, or None."""
        bases = [os.path.dirname(including), ''] if quoted else ['']
        for base in bases:
            rel = os.path.normpath(os.path.join(base, spelled))
            if not rel.startswith('..') and os.path.isfile(os.path.join(self.root, rel)):
                return rel
        return None

    def check_file(self, rel, who, allowed, rule):
        try:
            with open(os.path.join(self.root, rel), encoding='utf-8', errors='replace') as f:
                text = f.read()
        except OSError as e:
            self.errors.append(f'{rel}: cannot read: {e.strerror}')
            return
        for line, spelled, quoted in includes(text):
            target = self.resolve(rel, spelled, quoted)
            if target is None:
                continue
            shown = f'"{spelled}"' if quoted else f'<{spelled}>'
            lib = self.owner_of(target)
            if lib is None:
                # A program's own folder may hold its headers; anything else outside
                # the libraries (tests/, a program's folder) is not for including.
                if os.path.dirname(target) != os.path.dirname(rel):
                    self.errors.append(f'{rel}:{line}: #include {shown}: {target} is in no library, '
                                       f'so {who} may not include it')
                continue
            if lib not in allowed:
                self.errors.append(f'{rel}:{line}: #include {shown}: {who} may not include {lib}; '
                                   f'{rule}')

    def folder_files(self, folder):
        try:
            names = sorted(os.listdir(os.path.join(self.root, folder)))
        except OSError:
            return []
        return [os.path.join(folder, n) for n in names
                if n.endswith(SOURCE_EXTS) and os.path.isfile(os.path.join(self.root, folder, n))]

    def rule_text(self, name, reached, where):
        below = sorted(reached - {name})
        return (f'the links of {name} reach {"only " + ", ".join(below) if below else "no library"} '
                f'(DEPS at {where})')

    def check(self):
        self.load()
        self.check_cycles()
        files = 0
        for name in sorted(self.libs):
            lib = self.libs[name]
            if lib['folder'].split(os.sep)[0] in EXEMPT_TOPS:
                continue
            allowed = self.reach([name])
            rule = self.rule_text(name, allowed, lib['where'])
            for rel in self.folder_files(lib['folder']):
                files += 1
                self.check_file(rel, name, allowed, rule)
        for name in sorted(self.programs):
            prog = self.programs[name]
            allowed = self.reach(prog['links'])
            linked = [l for l in prog['links'] if l in self.libs]
            rule = (f'{name} links {", ".join(linked) if linked else "no library"}, reaching '
                    f'{"only " + ", ".join(sorted(allowed)) if allowed else "no library"} '
                    f'(program at {prog["where"]})')
            done = set()
            for src in prog['sources']:
                folder = os.path.dirname(src)
                # The program's folder is its own unless a library lives there.
                own = [src] if folder in self.folder_lib else self.folder_files(folder)
                for rel in own:
                    if rel not in done:
                        done.add(rel)
                        files += 1
                        self.check_file(rel, name, allowed, rule)
        return files


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    root = os.path.abspath(root)
    tree = Tree(root)
    files = tree.check()
    if tree.errors:
        for e in tree.errors:
            print(f'layering: {e}', file=sys.stderr)
        print(f'layering: {len(tree.errors)} fault(s)', file=sys.stderr)
        return 1
    print(f'layering clean: {len(tree.libs)} libraries, {len(tree.programs)} program(s), {files} files')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
