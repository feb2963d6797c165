#!/usr/bin/env python3
"""Writes the ifclib schema tables (ifclib/schema/generated/*.cpp) from the official EXPRESS files.

    python3 tools/schemagen/schemagen.py ../shared/ifc-schemas ifclib/schema/generated

Only the part of EXPRESS that shapes STEP instances is read: TYPE (defined types, aggregates,
SELECT, ENUMERATION OF), ENTITY headers (ABSTRACT, SUPERTYPE OF, SUBTYPE OF), explicit
attributes, DERIVE redeclarations of inherited attributes (they turn that attribute into '*' in
STEP) and INVERSE attributes. WHERE and UNIQUE rules, FUNCTION, PROCEDURE and RULE bodies are
skipped. The output depends only on the input bytes, so a rerun reproduces the committed files
exactly (tests/ifclib/schema checks that).

Standard library only.
"""

import argparse
import os
import sys

# One row per schema the library ships: EXPRESS file, generated file, C++ namespace and the name
# of the detail::SchemaTables object (declared in ifclib/schema/tables.h).
SCHEMAS = [
    ("IFC2X3.exp", "ifc2x3.cpp", "ifc2x3", "kIfc2x3"),
    ("IFC4.exp", "ifc4.cpp", "ifc4", "kIfc4"),
    ("IFC4X3_ADD2.exp", "ifc4x3_add2.cpp", "ifc4x3_add2", "kIfc4x3Add2"),
]

SIMPLE_TYPES = {
    "INTEGER": "Integer",
    "REAL": "Real",
    "NUMBER": "Number",
    "BOOLEAN": "Boolean",
    "LOGICAL": "Logical",
    "STRING": "String",
    "BINARY": "Binary",
}
AGGREGATES = {"LIST": "List", "SET": "Set", "ARRAY": "Array", "BAG": "Bag"}


class ExpressError(Exception):
    pass


# --- tokens ---------------------------------------------------------------------------------

def tokenize(text):
    """Identifiers/keywords, integers, strings and punctuation, without comments."""
    tokens = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif text.startswith("(*", i):
            end = text.find("*)", i + 2)
            if end < 0:
                raise ExpressError("unterminated comment")
            i = end + 2
        elif text.startswith("--", i):
            end = text.find("\n", i)
            i = n if end < 0 else end + 1
        elif c == "'":
            j = i + 1
            while True:
                j = text.find("'", j)
                if j < 0:
                    raise ExpressError("unterminated string")
                if text.startswith("''", j):
                    j += 2
                    continue
                break
            tokens.append(text[i:j + 1])
            i = j + 1
        elif c.isalpha() or c == "_":
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            tokens.append(text[i:j])
            i = j
        elif c.isdigit():
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "._"):
                j += 1
            tokens.append(text[i:j])
            i = j
        elif text.startswith(":=", i) or text.startswith("<*", i) or text.startswith("<>", i) \
                or text.startswith("<=", i) or text.startswith(">=", i) or text.startswith(":<>:", i):
            width = 4 if text.startswith(":<>:", i) else 2
            tokens.append(text[i:i + width])
            i += width
        else:
            tokens.append(c)
            i += 1
    return tokens


def split_statements(tokens):
    """Splits tokens at ';' outside brackets."""
    statements, current, depth = [], [], 0
    for t in tokens:
        if t in "([":
            depth += 1
        elif t in ")]":
            depth -= 1
        if t == ";" and depth == 0:
            statements.append(current)
            current = []
        else:
            current.append(t)
    if current:
        statements.append(current)
    return statements


# --- model ----------------------------------------------------------------------------------

class Entity:
    def __init__(self, name):
        self.name = name
        self.abstract = False
        self.supertype = None      # name
        self.explicit = []         # (name, optional, type)
        self.redeclared = {}       # explicit SELF\X.a : type -> refined type
        self.derived = []          # names of inherited attributes redeclared in DERIVE
        self.inverses = []         # (name, aggregate, target, attribute)


class Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0
        self.schema = None
        self.entities = {}
        self.defined = {}       # name -> type
        self.selects = {}       # name -> [members]
        self.enums = {}         # name -> [enumerators]

    def peek(self, k=0):
        p = self.pos + k
        return self.tokens[p] if p < len(self.tokens) else None

    def next(self):
        t = self.peek()
        if t is None:
            raise ExpressError("unexpected end of file")
        self.pos += 1
        return t

    def expect(self, value):
        t = self.next()
        if t.upper() != value:
            raise ExpressError("expected %s, found %s near token %d" % (value, t, self.pos))
        return t

    def until_end(self, end):
        """Tokens up to (not including) `end ;`; consumes both."""
        start = self.pos
        while self.peek() is not None and self.peek().upper() != end:
            self.pos += 1
        body = self.tokens[start:self.pos]
        self.expect(end)
        self.expect(";")
        return body

    def parse(self):
        while self.peek() is not None:
            word = self.next().upper()
            if word == "SCHEMA":
                self.schema = self.next()
                self.expect(";")
            elif word == "TYPE":
                self.parse_type()
            elif word == "ENTITY":
                self.parse_entity()
            elif word in ("FUNCTION", "PROCEDURE", "RULE"):
                self.until_end("END_" + word)
            elif word == "END_SCHEMA":
                self.expect(";")
                break
            else:
                raise ExpressError("unexpected %s at top level" % word)
        if self.schema is None:
            raise ExpressError("no SCHEMA declaration")

    # TYPE name = type_def ; [WHERE ...] END_TYPE ;
    def parse_type(self):
        name = self.next()
        self.expect("=")
        body = self.until_end("END_TYPE")
        statements = split_statements(body)
        type_def = statements[0]
        head = type_def[0].upper()
        if head in ("EXTENSIBLE", "GENERIC_ENTITY") or "BASED_ON" in (t.upper() for t in type_def):
            raise ExpressError("unsupported TYPE form in %s" % name)
        if head == "SELECT":
            self.selects[name] = names_in_parens(type_def[1:])
        elif head == "ENUMERATION":
            if type_def[1].upper() != "OF":
                raise ExpressError("ENUMERATION without OF in %s" % name)
            self.enums[name] = [t.upper() for t in names_in_parens(type_def[2:])]
        else:
            stream = TokenStream(type_def)
            self.defined[name] = parse_type_spec(stream)
            if not stream.done():
                raise ExpressError("trailing tokens in TYPE %s: %s" % (name, stream.rest()))

    def parse_entity(self):
        entity = Entity(self.next())
        if entity.name in self.entities:
            raise ExpressError("duplicate entity %s" % entity.name)
        body = self.until_end("END_ENTITY")
        statements = split_statements(body)
        header = TokenStream(statements[0]) if statements else TokenStream([])
        while not header.done():
            word = header.next().upper()
            if word == "ABSTRACT":
                entity.abstract = True
            elif word == "SUPERTYPE":
                header.expect("OF")
                header.skip_group()
            elif word == "SUBTYPE":
                header.expect("OF")
                parents = names_in_parens(header.take_group())
                if len(parents) != 1:
                    raise ExpressError("%s: multiple inheritance is not supported" % entity.name)
                entity.supertype = parents[0]
            else:
                raise ExpressError("%s: unexpected %s in entity header" % (entity.name, word))
        section = "EXPLICIT"
        for statement in statements[1:]:
            if statement and statement[0].upper() in ("DERIVE", "INVERSE", "UNIQUE", "WHERE"):
                section = statement[0].upper()
                statement = statement[1:]
            if not statement or section in ("UNIQUE", "WHERE"):
                continue
            if section == "EXPLICIT":
                self.explicit_attribute(entity, statement)
            elif section == "DERIVE":
                target = redeclared_name(statement)
                if target is not None:
                    entity.derived.append(target)
            else:
                self.inverse_attribute(entity, statement)
        self.entities[entity.name] = entity

    def explicit_attribute(self, entity, statement):
        colon = statement.index(":")
        names = [t for t in statement[:colon] if t != ","]
        stream = TokenStream(statement[colon + 1:])
        optional = stream.accept("OPTIONAL")
        type_def = parse_type_spec(stream)
        if not stream.done():
            raise ExpressError("%s: trailing tokens in attribute: %s" % (entity.name, stream.rest()))
        target = redeclared_name(statement)
        if target is not None:
            entity.redeclared[target] = type_def
            return
        for name in names:
            entity.explicit.append((name, optional, type_def))

    def inverse_attribute(self, entity, statement):
        colon = statement.index(":")
        stream = TokenStream(statement[colon + 1:])
        aggregate = False
        if stream.peek().upper() in ("SET", "BAG", "LIST"):
            aggregate = True
            stream.next()
            if stream.peek() == "[":
                stream.take_group()
            stream.expect("OF")
        target = stream.next()
        stream.expect("FOR")
        attribute = stream.next()
        if not stream.done():
            raise ExpressError("%s: trailing tokens in inverse: %s" % (entity.name, stream.rest()))
        redeclared = redeclared_name(statement)
        name = redeclared if redeclared is not None else statement[0]
        entity.inverses.append((name, aggregate, target, attribute))


def redeclared_name(statement):
    """`SELF \\ Entity . Attr : ...` -> Attr, else None."""
    if len(statement) >= 5 and statement[0].upper() == "SELF" and statement[1] == "\\" and statement[3] == ".":
        return statement[4]
    return None


def names_in_parens(tokens):
    if not tokens or tokens[0] != "(" or tokens[-1] != ")":
        raise ExpressError("expected a parenthesised list: %s" % " ".join(tokens))
    return [t for t in tokens[1:-1] if t != ","]


class TokenStream:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0

    def done(self):
        return self.pos >= len(self.tokens)

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else ""

    def next(self):
        if self.done():
            raise ExpressError("unexpected end of declaration")
        self.pos += 1
        return self.tokens[self.pos - 1]

    def accept(self, word):
        if self.peek().upper() == word:
            self.pos += 1
            return True
        return False

    def expect(self, word):
        if not self.accept(word):
            raise ExpressError("expected %s, found %s" % (word, self.peek()))

    def rest(self):
        return " ".join(self.tokens[self.pos:])

    def take_group(self):
        """A balanced (...) or [...] group including its brackets."""
        start = self.pos
        depth = 0
        while True:
            t = self.next()
            if t in "([":
                depth += 1
            elif t in ")]":
                depth -= 1
            if depth == 0:
                return self.tokens[start:self.pos]

    def skip_group(self):
        self.take_group()


def parse_bound(tokens, default):
    if len(tokens) == 1 and tokens[0] == "?":
        return -1
    if len(tokens) == 1 and tokens[0].isdigit():
        return int(tokens[0])
    return default   # an expression: only derived attributes use those


def parse_type_spec(stream):
    """A type as nested tuples: ('simple', Kind) | ('named', name) | ('agg', Kind, lo, hi, elem)."""
    word = stream.next()
    upper = word.upper()
    if upper in AGGREGATES:
        lower, upper_bound = 0, -1
        if stream.peek() == "[":
            group = stream.take_group()[1:-1]
            colon = group.index(":")
            lower = parse_bound(group[:colon], 0)
            upper_bound = parse_bound(group[colon + 1:], -1)
        stream.expect("OF")
        stream.accept("OPTIONAL")
        stream.accept("UNIQUE")
        return ("agg", AGGREGATES[upper], lower, upper_bound, parse_type_spec(stream))
    if upper in SIMPLE_TYPES:
        if stream.peek() == "(":
            stream.take_group()   # width or precision
        stream.accept("FIXED")
        return ("simple", SIMPLE_TYPES[upper])
    if not (word[0].isalpha() or word[0] == "_"):
        raise ExpressError("unexpected %s in a type" % word)
    return ("named", word)


# --- resolution -----------------------------------------------------------------------------

class Tables:
    """The parsed schema flattened into the arrays the C++ tables hold."""

    def __init__(self, parser):
        self.schema = parser.schema
        key = lambda name: (name.upper(), name)
        self.entity_names = sorted(parser.entities, key=key)
        self.defined_names = sorted(parser.defined, key=key)
        self.select_names = sorted(parser.selects, key=key)
        self.enum_names = sorted(parser.enums, key=key)
        self.parser = parser

        # One index space over every named type, entities first.
        self.named = {}
        for kind, names in (("entity", self.entity_names), ("defined", self.defined_names),
                            ("select", self.select_names), ("enum", self.enum_names)):
            for index, name in enumerate(names):
                if name.upper() in self.named:
                    raise ExpressError("name %s declared twice" % name)
                self.named[name.upper()] = (kind, index, len(self.named), name)

        # TypeRefs: the named ones at their named index, then simple and aggregate ones in order
        # of first use.
        self.typerefs = [None] * len(self.named)
        for kind, index, named_index, name in self.named.values():
            self.typerefs[named_index] = (kind, index)
        self.typeref_index = {}

        self.select_members = {}
        for name in self.select_names:
            for member in parser.selects[name]:
                self.lookup(member, "member of select %s" % name)
        self.defined_underlying = [self.intern(parser.defined[n], "type " + n) for n in self.defined_names]

        self.attributes = {}   # entity name -> [(name, optional, derived, typeref, declaredBy)]
        self.inverses = {}     # entity name -> [(name, target, attribute, attribute index, aggregate)]
        for name in self.entity_names:
            self.resolve_attributes(name)
        for name in self.entity_names:
            self.resolve_inverses(name)

    def lookup(self, name, context):
        entry = self.named.get(name.upper())
        if entry is None:
            raise ExpressError("unknown type %s (%s)" % (name, context))
        return entry

    def intern(self, type_def, context):
        if type_def[0] == "named":
            return self.lookup(type_def[1], context)[2]
        if type_def[0] == "simple":
            key = type_def
        else:
            key = ("agg", type_def[1], type_def[2], type_def[3], self.intern(type_def[4], context))
        index = self.typeref_index.get(key)
        if index is None:
            index = len(self.typerefs)
            self.typerefs.append(key)
            self.typeref_index[key] = index
        return index

    def entity(self, name):
        return self.parser.entities[name]

    def resolve_attributes(self, name):
        if name in self.attributes:
            return self.attributes[name]
        entity = self.entity(name)
        result = []
        if entity.supertype is not None:
            if self.lookup(entity.supertype, "supertype of " + name)[0] != "entity":
                raise ExpressError("supertype %s of %s is not an entity" % (entity.supertype, name))
            result = list(self.resolve_attributes(self.lookup(entity.supertype, name)[3]))
        for attr, optional, type_def in entity.explicit:
            if any(a[0] == attr for a in result):
                raise ExpressError("%s redeclares %s without SELF\\" % (name, attr))
            result.append((attr, optional, False, self.intern(type_def, name + "." + attr), name))
        for attr, type_def in entity.redeclared.items():
            i = self.attribute_position(result, attr, name)
            a = result[i]
            result[i] = (a[0], a[1], a[2], self.intern(type_def, name + "." + attr), a[4])
        for attr in entity.derived:
            i = self.attribute_position(result, attr, name)
            a = result[i]
            result[i] = (a[0], a[1], True, a[3], a[4])
        self.attributes[name] = result
        return result

    @staticmethod
    def attribute_position(attributes, attr, context):
        for i, a in enumerate(attributes):
            if a[0] == attr:
                return i
        raise ExpressError("%s: no inherited attribute %s" % (context, attr))

    def resolve_inverses(self, name):
        if name in self.inverses:
            return self.inverses[name]
        entity = self.entity(name)
        result = []
        if entity.supertype is not None:
            result = list(self.resolve_inverses(self.lookup(entity.supertype, name)[3]))
        for inv, aggregate, target, attribute in entity.inverses:
            kind, _, _, target_name = self.lookup(target, "inverse %s.%s" % (name, inv))
            if kind != "entity":
                raise ExpressError("inverse %s.%s targets a non-entity" % (name, inv))
            index = self.attribute_position(self.resolve_attributes(target_name), attribute,
                                            "inverse %s.%s" % (name, inv))
            record = (inv, target_name, self.attributes[target_name][index][0], index, aggregate)
            existing = [i for i, r in enumerate(result) if r[0] == inv]
            if existing:
                result[existing[0]] = record
            else:
                result.append(record)
        self.inverses[name] = result
        return result


# --- output ---------------------------------------------------------------------------------

MASK64 = 0xFFFFFFFFFFFFFFFF


def name_hash(name):
    """detail::nameHash in ifclib/schema/tables.h: case folded by clearing bit 5, 8 bytes a step."""
    data = name.encode("ascii")
    h = 0x9E3779B97F4A7C15 ^ len(data)
    for i in range(0, len(data), 8):
        word = int.from_bytes(data[i:i + 8], "little") & 0xDFDFDFDFDFDFDFDF
        h = ((h ^ word) * 0xBF58476D1CE4E5B9) & MASK64
        h ^= h >> 31
    h ^= h >> 29
    h = (h * 0x94D049BB133111EB) & MASK64
    h ^= h >> 32
    return h


def hash_slots(names):
    size = 1
    while size < 2 * len(names):
        size *= 2
    if len(names) >= 0xFFFF:
        raise ExpressError("too many named types for 16-bit slots")
    slots = [0] * size
    for index, name in enumerate(names):
        slot = name_hash(name) & (size - 1)
        while slots[slot] != 0:
            slot = (slot + 1) & (size - 1)
        slots[slot] = index + 1
    return slots


def cxx_string(text):
    if any(c in text for c in '"\\') or not text.isascii():
        raise ExpressError("unexpected character in name %r" % text)
    return '"%s"' % text


def wrap(items, width=100, indent=""):
    lines, line = [], indent
    for item in items:
        if len(line) + len(item) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += item + " "
    if line.strip():
        lines.append(line.rstrip())
    return lines


def span(array, start, count):
    return "{%s+%d,%d}" % (array, start, count) if count else "{}"


def subtype_order(tables):
    """Entity names in depth-first pre-order of the subtype tree (children by upper-case name)."""
    children = {name: [] for name in tables.entity_names}
    roots = []
    for name in tables.entity_names:
        supertype = tables.entity(name).supertype
        if supertype is None:
            roots.append(name)
        else:
            children[tables.lookup(supertype, name)[3]].append(name)
    order, stack = [], list(reversed(roots))
    while stack:
        name = stack.pop()
        order.append(name)
        stack.extend(reversed(children[name]))
    return order


def pack_lists(order, lists):
    """Lays out every entity's row list in one array so that lists share rows where they can.

    An entity's list is its supertype's list plus its own rows, so most lists are a prefix of
    another (equal to the supertype's when the entity adds nothing) and the list right after its
    supertype's in depth-first order just continues it. Returns the rows and each list's start.
    """
    rows, start = [], {}
    prefixes = {}     # tuple of rows -> start of an emitted run beginning with them
    tail = None       # the list that ends the array, which a longer list may extend in place
    for name in order:
        items = tuple(lists[name])
        if not items:
            start[name] = 0
            continue
        if items in prefixes:
            start[name] = prefixes[items]
            continue
        if tail is not None and items[:len(tail[1])] == tail[1]:
            begin = tail[0]
            rows.extend(items[len(tail[1]):])
        else:
            begin = len(rows)
            rows.extend(items)
        start[name] = begin
        tail = (begin, items)
        for k in range(1, len(items) + 1):
            prefixes.setdefault(items[:k], begin)
    return rows, start


def render(tables, source_name, namespace, variable):
    t = tables
    entity_index = {n: i for i, n in enumerate(t.entity_names)}
    out = []
    w = out.append
    w("// Generated by tools/schemagen/schemagen.py from %s (SCHEMA %s)," % (source_name, t.schema))
    w("// the EXPRESS schema published by buildingSMART International Ltd.")
    w("// Do not edit; rerun the generator (docs/BUILD_IFC.md).")
    w('#include "ifclib/schema/tables.h"')
    w("")
    w("namespace ifclib::schema::generated::%s {" % namespace)
    w("using namespace ifclib::schema::detail;")
    w("using K = AggregateKind;")
    w("using P = SimpleType;")

    order = subtype_order(t)
    attribute_rows, attribute_start = pack_lists(order, t.attributes)
    inverse_rows, inverse_start = pack_lists(order, t.inverses)
    strings, select_start, enum_start = [], {}, {}
    for name in t.select_names:
        select_start[name] = len(strings)
        strings.extend(t.lookup(m, name)[3] for m in t.parser.selects[name])
    for name in t.enum_names:
        enum_start[name] = len(strings)
        strings.extend(t.parser.enums[name])
    named_names = [entry[3] for entry in sorted(t.named.values(), key=lambda e: e[2])]
    slots = hash_slots(named_names)

    counts = [("EntityDef", "E", len(t.entity_names)), ("DefinedTypeDef", "D", len(t.defined_names)),
              ("SelectDef", "S", len(t.select_names)), ("EnumerationDef", "N", len(t.enum_names)),
              ("TypeRef", "T", len(t.typerefs)), ("AttributeDef", "A", len(attribute_rows)),
              ("InverseDef", "I", len(inverse_rows)), ("std::string_view", "M", len(strings)),
              ("std::string_view", "U", len(named_names)),
              ("std::uint16_t", "H", len(slots))]
    for type_name, array, count in counts:
        w("extern const %s %s[%d];" % (type_name, array, max(count, 1)))
    w("")

    # Entities: name, supertype, abstract, index, attributes, inverses.
    w("constinit const EntityDef E[] = {")
    for i, name in enumerate(t.entity_names):
        entity = t.entity(name)
        supertype = "nullptr" if entity.supertype is None else "E+%d" % entity_index[t.lookup(entity.supertype, name)[3]]
        w("{%s,%s,%d,%d,%s,%s}," % (cxx_string(name), supertype, int(entity.abstract), i,
                                   span("A", attribute_start[name], len(t.attributes[name])),
                                   span("I", inverse_start[name], len(t.inverses[name]))))
    w("};")

    w("constinit const DefinedTypeDef D[] = {")
    for i, name in enumerate(t.defined_names):
        w("{%s,T+%d,%d}," % (cxx_string(name), t.defined_underlying[i], i))
    w("};")

    w("constinit const SelectDef S[] = {")
    for i, name in enumerate(t.select_names):
        w("{%s,%s,%d}," % (cxx_string(name), span("M", select_start[name], len(t.parser.selects[name])), i))
    if not t.select_names:
        w("{}")
    w("};")

    w("constinit const EnumerationDef N[] = {")
    for i, name in enumerate(t.enum_names):
        w("{%s,%s,%d}," % (cxx_string(name), span("M", enum_start[name], len(t.parser.enums[name])), i))
    if not t.enum_names:
        w("{}")
    w("};")

    # TypeRefs: named types first (index = named index), then simple and aggregate ones.
    refs = []
    for ref in t.typerefs:
        if ref[0] == "entity":
            refs.append("entityRef(E+%d)," % ref[1])
        elif ref[0] == "defined":
            refs.append("definedRef(D+%d)," % ref[1])
        elif ref[0] == "select":
            refs.append("selectRef(S+%d)," % ref[1])
        elif ref[0] == "enum":
            refs.append("enumRef(N+%d)," % ref[1])
        elif ref[0] == "simple":
            refs.append("simpleRef(P::%s)," % ref[1])
        else:
            refs.append("aggregateRef(K::%s,%d,%d,T+%d)," % (ref[1], ref[2], ref[3], ref[4]))
    w("constinit const TypeRef T[] = {")
    out.extend(wrap(refs))
    w("};")

    # Attributes: name, optional, derived, type, declaredBy. One line each.
    w("constinit const AttributeDef A[] = {")
    for name, optional, derived, typeref, declared_by in attribute_rows:
        w("{%s,%d,%d,T+%d,E+%d}," % (cxx_string(name), int(optional), int(derived), typeref, entity_index[declared_by]))
    if not attribute_rows:
        w("{}")
    w("};")

    # Inverses: name, target, target attribute, its index, aggregate.
    w("constinit const InverseDef I[] = {")
    for name, target, attribute, index, aggregate in inverse_rows:
        w("{%s,E+%d,%s,%d,%d}," % (cxx_string(name), entity_index[target], cxx_string(attribute), index, int(aggregate)))
    if not inverse_rows:
        w("{}")
    w("};")

    w("constinit const std::string_view M[] = {")
    out.extend(wrap([cxx_string(s) + "," for s in strings]) or ["{}"])
    w("};")

    w("constinit const std::string_view U[] = {")
    out.extend(wrap([cxx_string(n.upper()) + "," for n in named_names]))
    w("};")

    w("constinit const std::uint16_t H[] = {")
    out.extend(wrap(["%d," % s for s in slots]))
    w("};")
    w("} // namespace ifclib::schema::generated::%s" % namespace)
    w("")
    w("namespace ifclib::schema::generated {")
    n = namespace
    w("constinit const detail::SchemaTables %s{%s," % (variable, cxx_string(t.schema)))
    w("  {%s::E,%d}, {%s::D,%d}, {%s::S,%d}, {%s::N,%d}," % (
        n, len(t.entity_names), n, len(t.defined_names), n, len(t.select_names), n, len(t.enum_names)))
    w("  {%s::T,%d}, {%s::U,%d}, {%s::H,%d}};" % (n, len(t.named), n, len(t.named), n, len(slots)))
    w("} // namespace ifclib::schema::generated")
    return "\n".join(out) + "\n"


def generate(schema_dir, out_dir):
    for source_name, output_name, namespace, variable in SCHEMAS:
        path = os.path.join(schema_dir, source_name)
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        try:
            parser = Parser(tokenize(text))
            parser.parse()
            tables = Tables(parser)
        except ExpressError as e:
            raise ExpressError("%s: %s" % (source_name, e)) from None
        code = render(tables, source_name, namespace, variable)
        with open(os.path.join(out_dir, output_name), "wb") as f:
            f.write(code.encode("ascii"))


def main(argv):
    parser = argparse.ArgumentParser(description="Generate the ifclib schema tables from EXPRESS files.")
    parser.add_argument("schema_dir", help="folder with %s" % ", ".join(s[0] for s in SCHEMAS))
    parser.add_argument("out_dir", help="output folder, normally ifclib/schema/generated")
    args = parser.parse_args(argv)
    try:
        os.makedirs(args.out_dir, exist_ok=True)
        generate(args.schema_dir, args.out_dir)
    except (ExpressError, OSError) as e:
        print("Error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
