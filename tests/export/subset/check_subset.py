#!/usr/bin/python3
"""Checks an IFC subset against the file it was extracted from, with a STEP reader of its own
(standard library only, sharing nothing with the C++ reader or writer):

    check_subset.py SOURCE SUBSET [--ids 1,2,3] [--absent 4,5]

- the header: FILE_SCHEMA names the source's first schema, FILE_DESCRIPTION is the source's;
- every entity of the subset exists in the source under the same id with the same type and the
  same attribute values, except that the reference lists of the filtered relationships hold
  exactly the source members that the subset contains, in source order;
- every reference of the subset names an id of the subset;
- with --ids, the subset holds exactly those ids; with --absent, none of those.

Prints one line per problem and exits 1 when there is any, 2 when a file cannot be read."""

import codecs
import sys

FILTERED = {
    "IFCRELCONTAINEDINSPATIALSTRUCTURE", "IFCRELAGGREGATES", "IFCRELASSOCIATESMATERIAL",
    "IFCRELDEFINESBYPROPERTIES", "IFCRELDEFINESBYTEMPLATE", "IFCRELDEFINESBYTYPE",
    "IFCRELVOIDSELEMENT", "IFCRELFILLSELEMENT", "IFCRELDECOMPOSES",
}
SCHEMA_ALIASES = {"IFC4X3": "IFC4X3_ADD2"}


class ParseError(Exception):
    pass


def split_records(text):
    """Yields the records of a section text, comments removed, split at ';' outside strings."""
    out = []
    i, n = 0, len(text)
    start = 0
    while i < n:
        c = text[i]
        if c == "'":
            i += 1
            while i < n:
                if text.startswith("\\S\\", i):  # \S\ takes the next character as it is
                    i += 4
                    continue
                if text[i] == "'":
                    if i + 1 < n and text[i + 1] == "'":
                        i += 2
                        continue
                    break
                i += 1
            i += 1
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(text[start:i])
            out.append(" ")
            i = end
            start = i
            continue
        if c == ";":
            out.append(text[start:i])
            yield "".join(out).strip()
            out = []
            i += 1
            start = i
            continue
        i += 1
    rest = "".join(out) + text[start:]
    if rest.strip():
        yield rest.strip()


def decode_string(raw):
    """The text of a STEP string literal's inside (quotes removed), escapes resolved."""
    out = []
    page = "iso8859_1"
    i, n = 0, len(raw)
    while i < n:
        c = raw[i]
        if c == "'" and raw.startswith("''", i):
            out.append("'")
            i += 2
        elif c == "\\":
            if raw.startswith("\\\\", i):
                out.append("\\")
                i += 2
            elif raw.startswith("\\X2\\", i) or raw.startswith("\\X4\\", i):
                width = 4 if raw[i + 2] == "2" else 8
                end = raw.find("\\X0\\", i + 4)
                if end < 0:
                    raise ParseError("unterminated \\X2\\ or \\X4\\")
                digits = raw[i + 4:end]
                for k in range(0, len(digits), width):
                    out.append(chr(int(digits[k:k + width], 16)))
                if width == 4:  # UTF-16: join surrogate pairs
                    joined = "".join(out).encode("utf-16", "surrogatepass").decode("utf-16")
                    out = [joined]
                i = end + 4
            elif raw.startswith("\\X\\", i):
                out.append(bytes([int(raw[i + 3:i + 5], 16)]).decode("iso8859_1"))
                i += 5
            elif raw.startswith("\\S\\", i):
                out.append(bytes([ord(raw[i + 3]) + 128]).decode(page))
                i += 4
            elif raw.startswith("\\P", i) and i + 3 < n and raw[i + 3] == "\\":
                page = "iso8859_" + str(ord(raw[i + 2]) - ord("A") + 1)
                try:
                    codecs.lookup(page)
                except LookupError:
                    page = "iso8859_1"
                i += 4
            else:
                out.append(c)
                i += 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Parser:
    def __init__(self, text):
        self.t = text
        self.i = 0

    def ws(self):
        while self.i < len(self.t) and self.t[self.i] in " \t\r\n":
            self.i += 1

    def peek(self):
        self.ws()
        return self.t[self.i] if self.i < len(self.t) else ""

    def expect(self, c):
        if self.peek() != c:
            raise ParseError("expected %r at %d in %r" % (c, self.i, self.t[:80]))
        self.i += 1

    def name(self):
        self.ws()
        j = self.i
        while self.i < len(self.t) and (self.t[self.i].isalnum() or self.t[self.i] in "_-"):
            self.i += 1
        return self.t[j:self.i].upper()

    def value(self):
        c = self.peek()
        if c == "$":
            self.i += 1
            return ("null",)
        if c == "*":
            self.i += 1
            return ("derived",)
        if c == "#":
            self.i += 1
            j = self.i
            while self.i < len(self.t) and self.t[self.i].isdigit():
                self.i += 1
            return ("ref", int(self.t[j:self.i]))
        if c == "'":
            self.i += 1
            j = self.i
            while True:
                k = self.t.find("'", self.i)
                if k < 0:
                    raise ParseError("unterminated string")
                if self.t.startswith("\\S\\", k - 3) and not self.t.startswith("\\S\\", k - 4):
                    self.i = k + 1  # the character of a \S\ escape
                    continue
                if k + 1 < len(self.t) and self.t[k + 1] == "'":
                    self.i = k + 2
                    continue
                self.i = k + 1
                # Line breaks inside a string are not part of it.
                return ("str", decode_string(self.t[j:k].replace("\r", "").replace("\n", "")))
        if c == '"':
            k = self.t.find('"', self.i + 1)
            digits = self.t[self.i + 1:k].upper()
            self.i = k + 1
            return ("bin", digits)
        if c == ".":
            k = self.t.find(".", self.i + 1)
            name = self.t[self.i + 1:k].upper()
            self.i = k + 1
            if name in ("T", "F", "U"):
                return ("logical", name)
            return ("enum", name)
        if c == "(":
            self.i += 1
            members = []
            if self.peek() == ")":
                self.i += 1
                return ("list", members)
            while True:
                members.append(self.value())
                if self.peek() == ",":
                    self.i += 1
                    continue
                self.expect(")")
                return ("list", members)
        if c.isalpha():
            name = self.name()
            self.expect("(")
            inner = self.value()
            self.expect(")")
            return ("typed", name, inner)
        j = self.i
        while self.i < len(self.t) and self.t[self.i] in "+-0123456789.eE":
            self.i += 1
        number = self.t[j:self.i]
        if not number:
            raise ParseError("unexpected %r at %d" % (c, self.i))
        if "." in number or "e" in number.lower():
            return ("real", float(number))
        return ("int", int(number))

    def arguments(self):
        self.expect("(")
        args = []
        if self.peek() == ")":
            self.i += 1
            return args
        while True:
            args.append(self.value())
            if self.peek() == ",":
                self.i += 1
                continue
            self.expect(")")
            return args


def read_step(path):
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("iso8859_1")
    upper = text.upper()
    h = upper.find("HEADER;")
    d = upper.find("DATA;")
    if h < 0 or d < 0:
        raise ParseError("no HEADER or DATA section")
    header = {}
    for record in split_records(text[h + len("HEADER;"):d]):
        if record.upper() == "ENDSEC" or not record:
            continue
        p = Parser(record)
        name = p.name()
        header[name] = p.arguments()
    entities = {}
    for record in split_records(text[d + len("DATA;"):]):
        if not record.startswith("#"):
            continue
        eq = record.find("=")
        ident = int(record[1:eq])
        p = Parser(record[eq + 1:])
        if p.peek() == "(":  # a complex instance: kept as its text
            entities[ident] = ("(complex)", record[eq + 1:].replace(" ", ""))
            continue
        name = p.name()
        entities[ident] = (name, p.arguments())
    return header, entities


def refs(value):
    if value[0] == "ref":
        yield value[1]
    elif value[0] == "list":
        for m in value[1]:
            yield from refs(m)
    elif value[0] == "typed":
        yield from refs(value[2])


def is_ref_list(value):
    return value[0] == "list" and value[1] and all(m[0] in ("ref", "null") for m in value[1]) and \
        any(m[0] == "ref" for m in value[1])


def same(a, b):
    if b[0] == "derived" and a[0] == "null":
        return True  # '*' read where the schema derives nothing is written unset
    if a[0] != b[0]:
        # A BOOLEAN and a LOGICAL are both written .T./.F.; an integer where a real was read.
        if {a[0], b[0]} == {"int", "real"}:
            return float(a[1]) == float(b[1])
        return False
    if a[0] == "list":
        return len(a[1]) == len(b[1]) and all(same(x, y) for x, y in zip(a[1], b[1]))
    if a[0] == "typed":
        return a[1] == b[1] and same(a[2], b[2])
    return a == b


def without_missing(value, src):
    """The value as the source's reader sees it: a reference to no instance reads as unset."""
    if value[0] == "ref" and value[1] not in src:
        return ("null",)
    if value[0] == "list":
        return ("list", [without_missing(m, src) for m in value[1]])
    if value[0] == "typed":
        return ("typed", value[1], without_missing(value[2], src))
    return value


def show(value):
    return repr(value)[:200]


def main(argv):
    args = argv[1:]
    expect_ids = absent = None
    if "--ids" in args:
        k = args.index("--ids")
        expect_ids = {int(x) for x in args[k + 1].split(",") if x}
        del args[k:k + 2]
    if "--absent" in args:
        k = args.index("--absent")
        absent = {int(x) for x in args[k + 1].split(",") if x}
        del args[k:k + 2]
    if len(args) != 2:
        print(__doc__)
        return 2
    try:
        src_header, src = read_step(args[0])
        out_header, out = read_step(args[1])
    except (OSError, ParseError, ValueError) as error:
        print("cannot read: %s" % error)
        return 2

    problems = []
    src_schema = src_header["FILE_SCHEMA"][0][1][0][1].upper()
    out_schema = out_header["FILE_SCHEMA"][0][1][0][1].upper()
    if SCHEMA_ALIASES.get(src_schema, src_schema) != out_schema:
        problems.append("FILE_SCHEMA %s, source %s" % (out_schema, src_schema))
    if not same(src_header["FILE_DESCRIPTION"][0], out_header["FILE_DESCRIPTION"][0]) or \
            not same(src_header["FILE_DESCRIPTION"][1], out_header["FILE_DESCRIPTION"][1]):
        problems.append("FILE_DESCRIPTION %s, source %s" % (out_header["FILE_DESCRIPTION"],
                                                             src_header["FILE_DESCRIPTION"]))

    ids = set(out)
    for ident in sorted(out):
        name, values = out[ident]
        if ident not in src:
            problems.append("#%d is not in the source" % ident)
            continue
        src_name, src_values = src[ident]
        if name != src_name:
            problems.append("#%d is %s, source %s" % (ident, name, src_name))
            continue
        if name == "(complex)":
            if values != src_values:
                problems.append("#%d differs" % ident)
            continue
        if len(values) != len(src_values):
            problems.append("#%d has %d attributes, source %d" % (ident, len(values), len(src_values)))
            continue
        for k, (value, src_value) in enumerate(zip(values, src_values)):
            expected = without_missing(src_value, src)
            if name in FILTERED and is_ref_list(src_value):
                expected = ("list", [m for m in src_value[1] if m[0] == "ref" and m[1] in ids])
            if not same(value, expected):
                problems.append("#%d %s attribute %d: %s, source %s" % (ident, name, k, show(value), show(src_value)))
        for r in (r for v in values for r in refs(v)):
            if r not in ids:
                problems.append("#%d refers to #%d, which the subset lacks" % (ident, r))
    if expect_ids is not None and ids != expect_ids:
        problems.append("ids: extra %s, missing %s" % (sorted(ids - expect_ids), sorted(expect_ids - ids)))
    if absent is not None and ids & absent:
        problems.append("ids that must be absent: %s" % sorted(ids & absent))

    for line in problems[:50]:
        print(line)
    if len(problems) > 50:
        print("... %d problems in all" % len(problems))
    print("%d entities checked, %d problems" % (len(out), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
