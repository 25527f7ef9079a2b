"""The sites of bin/mutants' generated mutants: standard operators applied to
the code read as text (comments, strings, preprocessor lines and imports left
out), enumerated in a fixed order, and a sample drawn from them with a seed.

The operators: a comparison turned ("<" to "<=", ">" to ">=" and back, "=="
to "!=" and back), an integer constant moved by one, an arithmetic operator
exchanged ("+" and "-", "*" and "/", their assignments too), a statement
removed (a simple one inside a function: a call, an assignment, a jump; not a
declaration, nor a return of a value), and two neighbouring rows of a table
exchanged (the elements of a brace-initialised table of rows or of a list
given with "=", a Python list or dict literal).

A mutant is named by its file, the text of its line (comments left out,
blanks collapsed) and its operator, with "#k" where the same operator stands
k times on lines of the same text: the name holds when code elsewhere moves.
"""
import ast
import bisect
import collections
import fnmatch
import io
import keyword
import os
import random
import re
import tokenize

Generated = collections.namedtuple("Generated", "name file start end text mutated op line")


# -- C++ read as tokens

Token = collections.namedtuple("Token", "kind text start end")

CPP_PUNCT = sorted("""
>>= <<= <=> ->* ... :: -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= .*
{ } [ ] ( ) ; : , . ? ~ ! + - * / % ^ & | = < > #
""".split(), key=len, reverse=True)
CPP_KEYWORDS = set("""
alignas alignof and asm auto bool break case catch char class const constexpr const_cast continue
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend
goto if inline int long mutable namespace new noexcept not nullptr operator or private protected
public register reinterpret_cast return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while
""".split())
STRING_PREFIX = re.compile(r'(?:u8|u|U|L)?R?"|(?:u8|u|U|L)?\'')
NUMBER = re.compile(r"0[xX][0-9a-fA-F']+(?:\.[0-9a-fA-F']*)?(?:[pP][+-]?\d+)?[a-zA-Z_]*"
                    r"|0[bB][01']+[a-zA-Z_]*"
                    r"|(?:\d[\d']*(?:\.[\d']*)?|\.\d[\d']*)(?:[eE][+-]?\d+)?[a-zA-Z_]*")
INTEGER_SUFFIX = re.compile(r"^(?:[uU](?:ll|LL|l|L|z|Z)?|(?:ll|LL|l|L|z|Z)[uU]?)?$")


def cpp_tokens(text):
    """(tokens, comments): the code tokens of a C++ text (a string or a
    character literal is one token; preprocessor lines are left out), and the
    spans of its comments."""
    tokens, comments = [], []
    i, n = 0, len(text)
    line_start = True  # only blanks since the last line end
    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and text.startswith("\n", i + 1):
            i += 2
            continue
        if text.startswith(("//", "/*"), i):
            i = _comment(text, i, comments)
            continue
        if c == "#" and line_start:
            # a preprocessor line, to its end (continued lines included)
            while i < n and text[i] != "\n":
                if text.startswith("\\\n", i):
                    i += 2
                elif text.startswith(("//", "/*"), i):
                    i = _comment(text, i, comments)
                else:
                    i += 1
            continue
        line_start = False
        m = STRING_PREFIX.match(text, i)
        if m and (c in "\"'" or not re.match(r"[A-Za-z_0-9]", text[i - 1:i] or " ")):
            quote = m.group()
            if quote.endswith('R"'):
                delim_end = text.index("(", m.end())
                closer = ")" + text[m.end():delim_end] + '"'
                end = text.index(closer, delim_end) + len(closer)
            else:
                q = quote[-1]
                j = m.end()
                while j < n and text[j] != q:
                    j += 2 if text[j] == "\\" else 1
                end = j + 1
            tokens.append(Token("str" if quote[-1] == '"' else "chr", text[i:end], i, end))
            i = end
            continue
        if c.isalpha() or c == "_":
            m = re.compile(r"[A-Za-z_]\w*").match(text, i)
            tokens.append(Token("id", m.group(), i, m.end()))
            i = m.end()
            continue
        m = NUMBER.match(text, i)
        if m and (c.isdigit() or (c == "." and text[i + 1:i + 2].isdigit())):
            tokens.append(Token("num", m.group(), i, m.end()))
            i = m.end()
            continue
        for p in CPP_PUNCT:
            if text.startswith(p, i):
                tokens.append(Token("op", p, i, i + len(p)))
                i += len(p)
                break
        else:
            i += 1  # a character of no token (a stray "@" or "$")
    return tokens, comments


def _comment(text, i, comments):
    """The end of the comment that starts at i, noted in comments."""
    if text.startswith("//", i):
        end = text.find("\n", i)
        end = len(text) if end < 0 else end
    else:
        end = text.find("*/", i + 2)
        end = len(text) if end < 0 else end + 2
    comments.append((i, end))
    return end


def cpp_integer(text):
    """The value of an integer literal and how to write another of its form
    (None for a floating one)."""
    body = text.replace("'", "")
    m = re.match(r"^(0[xX][0-9a-fA-F]+|0[bB][01]+|0[0-7]*|[1-9]\d*)([a-zA-Z_]*)$", body)
    if not m or not INTEGER_SUFFIX.match(m.group(2)):
        return None
    digits, suffix = m.groups()
    if digits[:2] in ("0x", "0X"):
        width, upper = len(digits) - 2, digits[2:] != digits[2:].lower()

        def form(v):
            h = "{:0{}x}".format(v, width)
            return digits[:2] + (h.upper() if upper else h) + suffix
        return int(digits, 16), form
    if digits[:2] in ("0b", "0B"):
        return int(digits[2:], 2), lambda v: digits[:2] + "{:0{}b}".format(v, len(digits) - 2) + suffix
    if len(digits) > 1 and digits[0] == "0":
        return int(digits, 8), lambda v: "0{:o}".format(v) + suffix
    return int(digits), lambda v: str(v) + suffix


OPENERS = {"(": ")", "[": "]", "{": "}"}
CASTS = {"const_cast", "static_cast", "dynamic_cast", "reinterpret_cast"}
# words that start a declaration, and the keywords that name a type
DECLARES = {"using", "typedef", "static_assert", "namespace", "template", "struct", "class", "enum", "static",
            "const", "constexpr", "auto", "thread_local", "extern"}
TYPE_WORDS = {"unsigned", "signed", "long", "short", "int", "char", "double", "float", "bool", "void"}
OPERAND_WORDS = {"this", "true", "false", "nullptr"}
TEMPLATE_INSIDE = {"::", ",", "*", "&", "|", "...", "(", ")", "[", "]"}
TURNED = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
EXCHANGED = {"+": "-", "-": "+", "*": "/", "/": "*", "+=": "-=", "-=": "+=", "*=": "/=", "/=": "*="}
JOIN_STOPS = {",", ";", "(", "[", "{", "}", ")", "]", "=", "+=", "?", ":", "<<", "&&", "||", "==", "!=", "<", ">",
              "<=", ">="}
TEXT_CALLS = {"to_string", "string", "format", "format_double", "str"}
BODY_AFTER = {")", "]", "const", "override", "final", "noexcept", "mutable", "try"}


class CppSites:
    """The sites of one C++ text, as (start, end, replacement, operator) in
    the order of the text."""

    def __init__(self, text):
        self.text = text
        self.toks, self.comments = cpp_tokens(text)
        self.match = self._match_brackets()
        self.template = self._template_brackets()
        self.statements = []  # (first, last) token indexes of simple statements
        self.tables = []  # (index of "{", [(first, last) of each element])
        self._scope(0, len(self.toks))

    def _match_brackets(self):
        match, stack = {}, []
        for i, t in enumerate(self.toks):
            if t.kind != "op":
                continue
            if t.text in OPENERS:
                stack.append(i)
            elif t.text in (")", "]", "}"):
                while stack and OPENERS[self.toks[stack[-1]].text] != t.text:
                    stack.pop()  # unbalanced code (a macro's half): dropped
                if stack:
                    j = stack.pop()
                    match[i], match[j] = j, i
        return match

    def _template_brackets(self):
        """Indexes of "<", ">" and ">>" that open or close template arguments
        (and, in template_close, where each "<" closes): a "<" after a name,
        closed before anything an expression has and a type has not."""
        toks, marked = self.toks, set()
        self.template_close = {}
        for i, t in enumerate(toks):
            if t.text != "<" or t.kind != "op" or i in marked or i == 0:
                continue
            prev = toks[i - 1]
            if prev.text == "operator":
                marked.add(i)
                continue
            if prev.text != "template" and (prev.kind != "id" or prev.text in CPP_KEYWORDS - CASTS):
                continue
            opened, closes, j = [i], {}, i + 1
            while j < len(toks) and opened:
                u = toks[j]
                if u.text == "<":
                    opened.append(j)
                elif u.text in (">", ">>"):
                    for _ in range(len(u.text)):
                        if opened:
                            closes[opened.pop()] = j
                elif u.text == "(" and j in self.match:
                    j = self.match[j]
                elif u.kind not in ("id", "num") and u.text not in TEMPLATE_INSIDE:
                    break
                j += 1
            if not opened:
                marked.update(closes)
                marked.update(closes.values())
                self.template_close.update(closes)
        return marked

    # the structure: which braces open code, which statements stand in it,
    # which braces hold tables

    def _scope(self, a, b):
        """Tokens a..b-1 at namespace or class level."""
        toks, i, head = self.toks, a, a
        while i < b:
            t = toks[i]
            if t.text in (";", "}"):
                head = i + 1
            elif t.text == "{" and t.kind == "op":
                end = self.match.get(i, b)
                words = {u.text for u in toks[head:i]}
                if "namespace" in words or (words & {"class", "struct", "union"} and "=" not in words
                                            and "(" not in words):
                    self._scope(i + 1, end)
                    head = end + 1
                elif "enum" in words:
                    head = end + 1
                elif "(" in words and "=" not in words and not self._member_init(i):
                    self._block(i)
                    head = end + 1
                else:
                    self._initializer(i)
                i = end
            i += 1

    def _member_init(self, i):
        """Whether the "{" at i initialises a member in a constructor's list."""
        prev = self.toks[i - 1]
        return prev.kind == "id" and prev.text not in BODY_AFTER and i > 1 and self.toks[i - 2].text in (":", ",")

    def _block(self, i):
        """The code block opened at i."""
        end = self.match.get(i, len(self.toks))
        j = i + 1
        while j < end:
            j = self._statement(j, end)

    def _statement(self, i, end):
        toks = self.toks
        t = toks[i]
        if t.text == "{":
            self._block(i)
            return self.match.get(i, end) + 1
        if t.text == ";":
            return i + 1
        if t.kind == "id" and t.text in ("if", "while", "for", "switch", "catch"):
            j = i + 1
            if j < end and toks[j].text == "constexpr":
                j += 1
            if j < end and toks[j].text == "(":
                self._expression(j + 1, self.match.get(j, end))
                j = self.match.get(j, end) + 1
            return self._statement(j, end) if j < end else end
        if t.text in ("else", "do", "try"):
            j = self._statement(i + 1, end) if i + 1 < end else end
            if t.text == "do" and j < end and toks[j].text == "while":
                k = j + 1
                if k < end and toks[k].text == "(":
                    k = self.match.get(k, end) + 1
                return k + 1 if k < end and toks[k].text == ";" else k
            return j
        if t.text in ("case", "default") or t.text in ("public", "private", "protected") or \
                (t.kind == "id" and i + 1 < end and toks[i + 1].text == ":" and t.text not in CPP_KEYWORDS):
            j = i
            while j < end and toks[j].text != ":":
                j += 1
            return j + 1
        # a simple statement, to its ";"
        j = self._expression(i, end, stop=";")
        if j < end and self._removable(i, j):
            self.statements.append((i, j))
        return j + 1

    def _expression(self, i, end, stop=None):
        """Walks tokens i.. to the first stop at this level (or end), visiting
        the code of lambdas and the tables in it; returns where it stopped."""
        toks = self.toks
        while i < end and toks[i].text != stop:
            t = toks[i]
            if t.text in OPENERS and t.kind == "op":
                close = self.match.get(i, end)
                if t.text == "{":
                    if i > 0 and (toks[i - 1].text in BODY_AFTER or self._after_return_type(i)):
                        self._block(i)
                    else:
                        self._initializer(i)
                else:
                    self._expression(i + 1, close)
                i = close
            i += 1
        return i

    def _after_return_type(self, i):
        """Whether the "{" at i follows a lambda's "-> type"."""
        j = i - 1
        while j > 0 and (self.toks[j].kind == "id" or self.toks[j].text in ("::", "*", "&", "<", ">")):
            j -= 1
        return self.toks[j].text == "->"

    def _initializer(self, i):
        """A brace-initialiser: a table when it holds two rows or more, each a
        braced list, or when it is given with "="."""
        toks, end = self.toks, self.match.get(i, len(self.toks))
        elements, j, first = [], i + 1, i + 1
        while j < end:
            t = toks[j]
            if t.text in OPENERS and t.kind == "op":
                if t.text == "{":
                    self._initializer(j)
                else:
                    self._expression(j + 1, self.match.get(j, end))
                j = self.match.get(j, end)
            elif t.text == ",":
                if j > first:
                    elements.append((first, j - 1))
                first = j + 1
            j += 1
        if end > first:
            elements.append((first, end - 1))
        rows = all(toks[a].text == "{" and self.match.get(a) == z for a, z in elements)
        if len(elements) >= 2 and (rows or toks[i - 1].text == "="):
            self.tables.append((i, elements))

    def _removable(self, i, j):
        """Whether the statement i..j (its ";") may go: a call, an assignment,
        a jump; not a declaration (what follows would miss its name), nor a
        return of a value (the function would end with none)."""
        first = self.toks[i]
        if first.text == "return":
            return j == i + 1
        return first.text not in DECLARES and not self._declaration(i, j)

    def _declaration(self, i, j):
        """Whether the statement i..j declares a name: a type ("T", "a::b<c>",
        "unsigned long", then "*" or "&"), then the name and "=", "(", "{",
        "[", "," or ";"."""
        toks, k = self.toks, i
        while k < j:
            u = toks[k]
            if (u.kind == "id" and (u.text not in CPP_KEYWORDS or u.text in TYPE_WORDS)) or u.text == "::" or \
                    (u.text in ("*", "&", "&&") and k > i):
                k += 1
            elif u.text == "<" and k in self.template_close:
                k = self.template_close[k] + 1
            else:
                break
        if k - i < 2 or toks[k].text not in ("=", "(", "{", "[", ",", ";") or toks[k - 1].kind != "id":
            return False
        before = toks[k - 2]
        return before.kind == "id" or before.text in ("*", "&", "&&") or (k - 2 in self.template and
                                                                         before.text in (">", ">>"))

    # the sites

    def sites(self):
        toks, text, out = self.toks, self.text, []
        statement_at = {i: j for i, j in self.statements}
        table_at = {i: els for i, els in self.tables}
        for i, t in enumerate(toks):
            if t.kind == "op" and t.text in TURNED and i not in self.template and i > 0 and \
                    toks[i - 1].text != "operator":
                out.append((t.start, t.end, TURNED[t.text], "{} to {}".format(t.text, TURNED[t.text])))
            elif t.kind == "op" and t.text in EXCHANGED and self._binary(i):
                out.append((t.start, t.end, EXCHANGED[t.text], "{} to {}".format(t.text, EXCHANGED[t.text])))
            elif t.kind == "num":
                found = cpp_integer(t.text)
                if found:
                    v, form = found
                    for w in (v + 1, v - 1):
                        if w >= 0:
                            out.append((t.start, t.end, form(w), "{} to {}".format(t.text, form(w))))
            if i in statement_at:
                j = statement_at[i]
                out.append((t.start, toks[j].end, ";", "statement removed"))
            if i in table_at:
                els = table_at[i]
                for (a1, z1), (a2, z2) in zip(els, els[1:]):
                    one, two = text[toks[a1].start:toks[z1].end], text[toks[a2].start:toks[z2].end]
                    if one != two:
                        between = text[toks[z1].end:toks[a2].start]
                        out.append((toks[a1].start, toks[z2].end, two + between + one, "rows exchanged"))
        return out

    def _binary(self, i):
        """Whether the operator at i stands between two operands: after a
        name, a number, a string or a closing bracket; a "*" or "-" spaced as
        the operand's sign or a pointer's is left alone."""
        if i == 0 or i + 1 >= len(self.toks):
            return False
        t, prev = self.toks[i], self.toks[i - 1]
        if not (prev.kind in ("num", "str", "chr") or prev.text in (")", "]") or
                (prev.kind == "id" and (prev.text not in CPP_KEYWORDS or prev.text in OPERAND_WORDS))):
            return False
        if i - 1 in self.template and prev.text in (">", ">>"):
            return False  # "vector<int> *p", "std::function<void()> &f"
        if t.text in ("*", "-", "+"):
            before = self.text[t.start - 1:t.start].isspace()
            after = self.text[t.end:t.end + 1].isspace()
            if before != after:
                return False
        if t.text in ("+", "+=") and self._joins_text(i):
            return False
        return True

    def _joins_text(self, i):
        """Whether the "+" at i joins texts: a literal, or a to_string,
        string or format call, among the terms it joins."""
        toks, terms = self.toks, []
        for step in (-1, 1):
            j = i + step
            while 0 <= j < len(toks):
                t = toks[j]
                if step < 0 and t.text in (")", "]") and j in self.match:
                    terms.append(toks[self.match[j] - 1])
                    j = self.match[j] - 1
                    continue
                if step > 0 and t.text in ("(", "[") and j in self.match:
                    terms.append(toks[j - 1])
                    j = self.match[j] + 1
                    continue
                if t.text in JOIN_STOPS or (t.kind == "id" and t.text == "return"):
                    break
                terms.append(t)
                j += step
        return any(t.kind in ("str", "chr") or t.text in TEXT_CALLS for t in terms)


# -- Python read as tokens and statements

def python_sites(text):
    """The sites of a Python text, as CppSites.sites gives them."""
    out = []
    lines = text.splitlines(keepends=True)
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line))

    def at(row, col):  # a token's place (its column counts characters)
        return starts[row - 1] + col

    def node_at(row, col):  # a node's place (its column counts bytes of UTF-8)
        return starts[row - 1] + len(lines[row - 1].encode("utf-8")[:col].decode("utf-8"))

    toks = [t for t in tokenize.generate_tokens(io.StringIO(text).readline)
            if t.type not in (tokenize.NL, tokenize.COMMENT, tokenize.INDENT, tokenize.DEDENT)]
    imports = set()
    tree = ast.parse(text)
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            imports.update(range(node.lineno, node.end_lineno + 1))
    for k, t in enumerate(toks):
        if t.start[0] in imports:
            continue
        start, end = at(*t.start), at(*t.end)
        if t.type == tokenize.OP and t.string in TURNED:
            out.append((start, end, TURNED[t.string], "{} to {}".format(t.string, TURNED[t.string])))
        elif t.type == tokenize.OP and t.string in EXCHANGED and 0 < k < len(toks) - 1:
            prev, nxt = toks[k - 1], toks[k + 1]
            joins_text = t.string in ("+", "+=") and tokenize.STRING in (prev.type, nxt.type)
            if not joins_text and (prev.type in (tokenize.NUMBER, tokenize.STRING) or prev.string in (")", "]", "}")
                                   or (prev.type == tokenize.NAME and not keyword.iskeyword(prev.string))
                                   or prev.string in ("True", "False", "None")):
                out.append((start, end, EXCHANGED[t.string], "{} to {}".format(t.string, EXCHANGED[t.string])))
        elif t.type == tokenize.NUMBER and re.match(r"^(0[xX][0-9a-fA-F_]+|0[oO][0-7_]+|0[bB][01_]+|\d[\d_]*)$",
                                                    t.string):
            v = int(t.string, 0)
            for w in (v + 1, v - 1):
                if w >= 0:
                    out.append((start, end, str(w), "{} to {}".format(t.string, w)))
    # statements removed: the simple ones in functions
    for fn in ast.walk(tree):
        if not isinstance(fn, (ast.FunctionDef, ast.AsyncFunctionDef)):
            continue
        for node in ast.walk(fn):
            for field in ("body", "orelse", "finalbody"):
                body = getattr(node, field, None)
                for k, s in enumerate(body if isinstance(body, list) else []):
                    if not isinstance(s, ast.stmt):
                        continue
                    if isinstance(s, ast.Expr) and isinstance(s.value, ast.Constant) and k == 0:
                        continue  # a docstring
                    if isinstance(s, ast.Return) and s.value is not None:
                        continue
                    if isinstance(s, (ast.Expr, ast.Assign, ast.AugAssign, ast.AnnAssign, ast.Raise, ast.Break,
                                      ast.Continue, ast.Delete, ast.Return, ast.Assert)):
                        out.append((node_at(s.lineno, s.col_offset), node_at(s.end_lineno, s.end_col_offset), "pass",
                                    "statement removed"))
    # rows exchanged: neighbouring elements of a list or dict literal
    for node in ast.walk(tree):
        if isinstance(node, ast.List):
            spans = [(node_at(e.lineno, e.col_offset), node_at(e.end_lineno, e.end_col_offset)) for e in node.elts]
        elif isinstance(node, ast.Dict) and None not in node.keys:
            spans = [(node_at(k.lineno, k.col_offset), node_at(v.end_lineno, v.end_col_offset))
                     for k, v in zip(node.keys, node.values)]
        else:
            continue
        for (a1, z1), (a2, z2) in zip(spans, spans[1:]):
            if text[a1:z1] != text[a2:z2]:
                out.append((a1, z2, text[a2:z2] + text[z1:a2] + text[a1:z1], "rows exchanged"))
    return sorted(out, key=lambda s: (s[0], -s[1]))


# -- the mutants of a file, named

def file_mutants(root, rel, regions=None):
    """The generated mutants of the file rel (relative to root), in the order
    of the text; regions, when given, is a list of (first text, text after
    the last) pairs that bound the parts of the file drawn from."""
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        text = f.read()
    if rel.endswith(".py"):
        sites = python_sites(text)
        comments = [(t.start, t.end) for t in _python_comments(text)]
    else:
        parsed = CppSites(text)
        sites = parsed.sites()
        comments = parsed.comments
    bounds = None
    if regions:
        bounds = [(text.index(a), text.index(b, text.index(a))) for a, b in regions]
    line_starts = [0] + [m.end() for m in re.finditer("\n", text)]
    out, seen = [], collections.Counter()
    for start, end, mutated, op in sites:
        if bounds and not any(a <= start and end <= b for a, b in bounds):
            continue
        row = bisect.bisect_right(line_starts, start) - 1
        line = _line_text(text, line_starts, row, comments)
        seen[(line, op)] += 1
        out.append([rel, line, op, seen[(line, op)], start, end, text[start:end], mutated])
    named = []
    for rel_, line, op, k, start, end, original, mutated in out:
        label = op if seen[(line, op)] == 1 else "{} #{}".format(op, k)
        named.append(Generated("{}: {} [{}]".format(rel_, line, label), rel_, start, end, original, mutated, label,
                               line))
    return named


def _python_comments(text):
    Span = collections.namedtuple("Span", "start end")
    lines = text.splitlines(keepends=True)
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line))
    for t in tokenize.generate_tokens(io.StringIO(text).readline):
        if t.type == tokenize.COMMENT:
            yield Span(starts[t.start[0] - 1] + t.start[1], starts[t.end[0] - 1] + t.end[1])


def _line_text(text, line_starts, row, comments):
    a = line_starts[row]
    z = line_starts[row + 1] - 1 if row + 1 < len(line_starts) else len(text)
    line = text[a:z]
    for c0, c1 in comments:
        if c1 > a and c0 < z:
            lo, hi = max(c0, a) - a, min(c1, z) - a
            line = line[:lo] + " " * (hi - lo) + line[hi:]
    return " ".join(line.split())


def expand(root, sources):
    """The files and regions of sources (patterns relative to root, "**" for
    any depth; or (file, [(first text, text after the last), ...])), sorted."""
    files = {}
    for src in sources:
        pattern, regions = (src, None) if isinstance(src, str) else src
        fixed = re.split(r"[*?\[]", pattern)[0]
        for top, dirs, names in os.walk(os.path.join(root, os.path.dirname(fixed))):
            dirs[:] = [d for d in dirs if not d.startswith((".", "__"))]
            for name in names:
                rel = os.path.relpath(os.path.join(top, name), root)
                if fnmatch.fnmatchcase(rel, pattern) and os.path.splitext(rel)[1] in (".cpp", ".hpp", ".h", ".py"):
                    files[rel] = regions
    return sorted(files.items())


def all_mutants(root, sources):
    """Every generated mutant of the sources, in a fixed order: by file, then
    by place in the file, then by operator."""
    out = []
    for rel, regions in expand(root, sources):
        out += file_mutants(root, rel, regions)
    return out


def drawn(mutants, seed):
    """The mutants in the order a seed draws them: the sample of N is the
    first N of them that build."""
    order = list(mutants)
    random.Random(seed).shuffle(order)
    return order


def apply(text, m):
    """The text with mutant m in it (the text it was found in)."""
    if text[m.start:m.end] != m.text:
        raise ValueError("{}: the file no longer holds {!r} where the mutant was found".format(m.name, m.text))
    return text[:m.start] + m.mutated + text[m.end:]
