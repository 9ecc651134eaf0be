#!/usr/bin/env python3
"""The JSON lines of --decode=, --explain=, --audit and --preview=, checked
with a strict parser and against the text form of the same run.

Each case runs twice, with --json in front and without; every line of the
first must be one strict JSON object (valid UTF-8, no raw control or format
character, no duplicate member, no NaN, no lone surrogate) of the schema's
version, and rendering the objects by the manual's schema must give back
the second run's standard output byte for byte (a path in the text form is
compared after its \\xNN escapes are read back to the bytes).

    check_json_lines.py KELRUN [EMULATOR WORD...]
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

VERSION = 1
EXPLAINED = 41  # entries of the explanation table: capabilities 0 to 40
HEX_MASK = re.compile(r"^0x[0-9a-f]{16}$")
SEVERITIES = ["critical", "high", "medium", "low", "info"]
# Characters the writer must escape: C0, DEL, C1, the invisible and
# direction-changing format characters.
ESCAPED = set(range(0x20)) | set(range(0x7F, 0xA0)) | set(range(0x200B, 0x2010)) | set(
    range(0x2028, 0x202F)) | set(range(0x2066, 0x206A)) | {0xFEFF}

failures = []
# What the cases must reach between them, so that no form goes unchecked.
seen = set()
REACHED = {"type:" + t for t in ("decode", "explain", "audit", "audit-summary", "preview",
                                 "preview-refused")} | {
    "unnamed capability", "unsupported capability", "replaced bytes", "set_id_ignored",
    "file_caps_ignored", "bounding_refuses_file_caps", "boolean key", "number key"}


def fail(case, message):
    failures.append(f"{case}: {message}")


def run(command, args):
    done = subprocess.run(command + args, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


# --- strict parsing ---------------------------------------------------------

def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate member in {keys}")
    return pairs  # kept as a list: the order of members is checked


def reject_constant(name):
    raise ValueError(f"non-JSON constant {name}")


def no_surrogates(value):
    if isinstance(value, str):
        value.encode("utf-8")  # raises on a lone surrogate
    elif isinstance(value, list):
        for item in value:
            no_surrogates(item)


def parse_line(raw):
    text = raw.decode("utf-8")  # strict: invalid UTF-8 raises
    bad = [hex(ord(c)) for c in text if ord(c) in ESCAPED]
    if bad:
        raise ValueError(f"raw characters that must be escaped: {bad}")
    pairs = json.loads(text, object_pairs_hook=no_duplicates, parse_constant=reject_constant)
    if not isinstance(pairs, list):
        raise ValueError("not an object")
    walk(pairs, no_surrogates)
    return pairs


def walk(value, check):
    if isinstance(value, list) and value and isinstance(value[0], tuple):
        for key, member in value:
            check(key)
            walk(member, check)
    elif isinstance(value, list):
        for item in value:
            walk(item, check)
    else:
        check(value)


def obj(pairs):
    return dict(pairs)


# --- the schema ---------------------------------------------------------------

def is_members(value):
    return isinstance(value, list) and all(isinstance(p, tuple) for p in value)


def check_cap(value):
    d = obj(value) if is_members(value) else None
    assert d is not None and [k for k, _ in value] == ["name", "number"], f"capability {value}"
    assert d["name"] is None or isinstance(d["name"], str), f"name {d['name']!r}"
    if d["name"] is None:
        seen.add("unnamed capability")
    assert isinstance(d["number"], int) and not isinstance(d["number"], bool), d["number"]
    return d["name"] if d["name"] is not None else str(d["number"]), d["number"]


def check_set(value):
    """A set's members: its text (labels joined by commas) and its mask."""
    assert is_members(value) and [k for k, _ in value] == ["mask", "caps"], f"set {value}"
    d = obj(value)
    assert HEX_MASK.match(d["mask"]), d["mask"]
    labels, numbers = [], []
    for cap in d["caps"]:
        label, number = check_cap(cap)
        labels.append(label)
        numbers.append(number)
    assert numbers == sorted(set(numbers)), f"not ascending: {numbers}"
    assert sum(1 << n for n in numbers) == int(d["mask"], 16), f"mask {d['mask']} vs {numbers}"
    return labels


def utf8_replaced(data):
    """The documented form of bytes that are not all valid UTF-8: each byte
    that is no part of a valid sequence becomes U+FFFD."""
    out, at = [], 0
    while at < len(data):
        for length in (1, 2, 3, 4):
            try:
                char = data[at:at + length].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(char) == 1:
                out.append(char)
                at += length
                break
        else:
            out.append("\ufffd")
            at += 1
    return "".join(out)


def text_member(d, key):
    """The original bytes of a text member."""
    value = d[key]
    assert isinstance(value, str), f"{key} {value!r}"
    if key + "_bytes" in d:
        original = bytes.fromhex(d[key + "_bytes"])
        assert d[key + "_bytes"] == original.hex(), "bytes not in lower-case pairs"
        assert value == utf8_replaced(original), f"{key} {value!r} is not {original!r} replaced"
        assert "\ufffd" in value, f"{key}_bytes without a replaced byte"
        seen.add("replaced bytes")
        return original
    return value.encode("utf-8")


def unescape(shown):
    """The terminal escaper's \\xNN read back to the bytes."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), shown)


# Each renderer gives the text lines an object stands for, with a path as
# (prefix, bytes, suffix) where it appears.

def render_decode(d):
    labels = check_set([("mask", d["mask"]), ("caps", d["caps"])])
    return [f"{d['mask']}={','.join(labels)}"]


def render_explain(d):
    label, number = check_cap(d["cap"])
    assert isinstance(d["supported"], bool)
    if not d["supported"]:
        seen.add("unsupported capability")
    expected_mask = (1 << number) if 0 <= number < 64 else 0
    assert int(d["mask"], 16) == expected_mask and HEX_MASK.match(d["mask"]), d["mask"]
    tail = f" [/proc/self/status:CapXXX: {d['mask']}]"
    if number < EXPLAINED:
        head = f"{label} ({number})" if d["supported"] else f"<reserved for> {label} ({number})"
        assert d["lines"], "an explained capability without lines"
        return [head + tail, ""] + [f"    {line}" for line in d["lines"]]
    assert d["lines"] == [], "lines past the table"
    head = "<unnamed in velquor>" if d["supported"] else "<unsupported>"
    return [f"{head} ({number}){tail}"]


# The text key each member stands for, where it is not the member's own name.
TEXT_KEYS = {"cap": "name"}


def render_value(value):
    if isinstance(value, bool):
        seen.add("boolean key")
        return "yes" if value else "no"
    if isinstance(value, int):
        seen.add("number key")
        return str(value)
    if isinstance(value, str):
        return value
    if is_members(value) and [k for k, _ in value] == ["mask", "caps"]:
        return ",".join(check_set(value)) or "none"
    if is_members(value):
        return check_cap(value)[0]
    assert all(isinstance(w, str) for w in value), value
    return ",".join(value)


def render_audit(pairs, tally):
    d = obj(pairs)
    assert [k for k, _ in pairs][2:4] == ["severity", "id"], pairs
    assert d["severity"] in SEVERITIES, d["severity"]
    tally.append(d["severity"])
    keys = "".join(f" {TEXT_KEYS.get(k, k)}={render_value(v)}" for k, v in pairs[4:]
                   if not k.endswith("_bytes"))
    return [f"audit: {d['severity']} {d['id']}{keys}"]


def render_summary(pairs, tally):
    d = obj(pairs)
    assert [k for k, _ in pairs][2:] == ["worst"] + SEVERITIES, pairs
    counts = {s: tally.count(s) for s in SEVERITIES}
    for s in SEVERITIES:
        assert d[s] == counts[s], f"{s}={d[s]}, but {counts[s]} such findings"
    assert d["worst"] == (tally[0] if tally else "none"), f"worst={d['worst']} of {tally}"
    tally.clear()
    return ["audit: summary worst=" + d["worst"] + "".join(f" {s}={d[s]}" for s in SEVERITIES)]


def ids(value, count=None):
    assert all(isinstance(n, int) and n >= 0 for n in value), value
    assert count is None or len(value) == count, value
    return ",".join(str(n) for n in value)


def render_preview(d):
    path = text_member(d, "program")
    sets = {key: ",".join(check_set(d[key])) or "none"
            for key in ("effective", "permitted", "inheritable", "bounding", "ambient")}
    loses = obj(d["loses"])
    lost = {key: ",".join(check_set(loses[key])) or "none" for key in ("permitted", "ambient")}
    lines = [("preview: [", path,
              f"] starts with e={sets['effective']} p={sets['permitted']} "
              f"i={sets['inheritable']} bounding={sets['bounding']} ambient={sets['ambient']} "
              f"uid={ids(d['uid'], 3)} gid={ids(d['gid'], 3)} groups={ids(d['groups'])}"),
             ("preview: [", path, f"] loses p={lost['permitted']} ambient={lost['ambient']}")]
    assert isinstance(d["set_id_ignored"], bool) and isinstance(d["file_caps_ignored"], bool)
    seen.update(k for k in ("set_id_ignored", "file_caps_ignored") if d[k])
    if d["set_id_ignored"]:
        lines.append(("preview: [", path, "] set-id bits ignored under no-new-privs"))
    if d["file_caps_ignored"]:
        lines.append(("preview: [", path, "] file capabilities ignored under no-new-privs"))
    assert isinstance(d["set_id_voided"], bool) and isinstance(d["file_caps_voided"], bool)
    if d["set_id_voided"]:
        lines.append(("preview: [", path, "] set-id bits ignored on a nosuid mount"))
    if d["file_caps_voided"]:
        lines.append(("preview: [", path, "] file capabilities ignored on a nosuid mount"))
    return lines


def render_refused(d):
    path = text_member(d, "program")
    assert isinstance(d["errno"], int) and d["errno"] > 0, d["errno"]
    assert isinstance(d["error"], str) and d["error"], d["error"]  # the C library's text
    if d["bounding_refuses_file_caps"]:
        seen.add("bounding_refuses_file_caps")
    why = ": the bounding vector does not allow all of its file capabilities" if d[
        "bounding_refuses_file_caps"] else ""
    return [("preview: [", path, f"] would be refused ({d['error']}){why}")]


MEMBERS = {
    "decode": ["mask", "caps"],
    "explain": ["cap", "supported", "mask", "lines"],
    "audit-summary": ["worst"] + SEVERITIES,
    "preview": ["program", "effective", "permitted", "inheritable", "bounding", "ambient", "uid",
                "gid", "groups", "loses", "set_id_ignored", "file_caps_ignored", "set_id_voided",
                "file_caps_voided"],
    "preview-refused": ["program", "errno", "error", "bounding_refuses_file_caps"],
}


def render(pairs, tally):
    keys = [k for k, _ in pairs]
    assert keys[:2] == ["v", "type"], f"begins {keys[:2]}"
    d = obj(pairs)
    assert d["v"] == VERSION, f"v={d['v']}"
    kind = d["type"]
    seen.add(f"type:{kind}")
    if kind == "audit":
        return render_audit(pairs, tally)
    assert kind in MEMBERS, f"unknown type {kind}"
    plain = [k for k in keys[2:] if not k.endswith("_bytes")]
    assert plain == MEMBERS[kind], f"{kind} members {plain}"
    if kind == "audit-summary":
        return render_summary(pairs, tally)
    return {"decode": render_decode, "explain": render_explain, "preview": render_preview,
            "preview-refused": render_refused}[kind](d)


def same_line(expected, actual):
    if isinstance(expected, str):
        return actual == expected.encode("utf-8")
    prefix, path, suffix = (expected[0].encode(), expected[1], expected[2].encode())
    return (actual.startswith(prefix) and actual.endswith(suffix)
            and unescape(actual[len(prefix):len(actual) - len(suffix)]) == path)


def check_case(kelrun, args):
    name = " ".join(repr(a) if isinstance(a, bytes) else a for a in args)
    status, out, err = run(kelrun, [b"--json"] + args)
    text_status, text_out, text_err = run(kelrun, args)
    if status != 0 or text_status != 0 or err or text_err:
        return fail(name, f"status {status}/{text_status}, stderr {err!r} / {text_err!r}")
    if not out.endswith(b"\n"):
        return fail(name, f"output does not end with a newline: {out[-80:]!r}")
    expected, tally, objects = [], [], 0
    for raw in out[:-1].split(b"\n"):
        try:
            expected += render(parse_line(raw), tally)
            objects += 1
        except (ValueError, AssertionError, KeyError, TypeError) as error:
            return fail(name, f"{error}\n    in {raw[:300]!r}")
    if tally:
        fail(name, "findings without a summary after them")
    actual = text_out[:-1].split(b"\n") if text_out else []
    if len(actual) != len(expected):
        return fail(name, f"{objects} objects stand for {len(expected)} text lines, "
                          f"the text has {len(actual)}")
    for want, got in zip(expected, actual):
        if not same_line(want, got):
            return fail(name, f"text line {got[:200]!r}\n    JSON gives {want!r}"[:600])
    return objects


def hostile_names():
    """Program names no text should confuse a parser with."""
    return [
        b"plain",
        b"quote\"and\\backslash",
        b"\\u0041 not an escape",
        b"ctl\x01\x07\x1b[31m\x7f",
        b"new\nline\ttab\rreturn",
        b"bad\xff\xfe utf8",
        b"cut\xe4\xb8",
        b"overlong\xc0\xaf",
        b"surrogate\xed\xa0\x80",
        b"past\xf4\x90\x80\x80",
        "line\u2028sep\u2029para".encode(),
        "c1\u0085\u009b".encode(),
        "bidi\u202eevil\u2066\ufeff".encode(),
        "ok \u00e9\u4e2d\U0001F600".encode(),
    ]


# --- the state report, the trace and the reason line -------------------------
# "--print" and "--current" write one object each to standard output; with
# "--trace" each trace line, and without it the reason line of a refusal,
# is one object on standard error.  A case runs with "--json" in front and
# without; each stream's JSON lines are rendered back into the text lines
# they stand for, the other lines (messages) stay, and both streams must
# equal the text run's byte for byte (a line that holds a name after its
# \xNN escapes are read back), with the same exit status.

REPORT_REACHED = {"type:" + t for t in ("state", "current", "trace", "refusal")} | {
    "step:" + s for s in ("changed", "holds", "does-not-hold", "refused", "hands-off",
                          "starts")} | {
    "unknown:" + w for w in ("unobservable", "unmapped", "unnamed")} | {
    "state of another process", "replaced name", "hostile name", "many groups"}
SECUREBIT_FLAGS = ["noroot", "no-suid-fixup", "keep-caps", "no-ambient-raise",
                   "exec-restrict-file", "exec-deny-interactive"]
NAMES = {}  # the library's capability names, from its own "--explain=" lines


def cap_count():
    with open("/proc/sys/kernel/cap_last_cap") as f:
        return int(f.read()) + 1


def unknown_of(value):
    """The reason of an {"unknown": WHY} value, or None for a value."""
    if is_members(value) and [k for k, _ in value] == ["unknown"]:
        why = obj(value)["unknown"]
        assert why in ("unobservable", "unsupported", "unread", "unnamed", "unreadable",
                       "unmapped"), why
        seen.add("unknown:" + why)
        return why
    return None


def parse_cap_text(text, count):
    """velquor's capability text as three masks (e, i, p)."""
    flags = {"e": 0, "i": 0, "p": 0}
    for clause in text.split():
        m = re.match(r"^([^=+-]*)((?:[=+-][eip]*)+)$", clause)
        assert m, f"clause {clause!r}"
        if m.group(1) in ("", "all"):
            caps = (1 << count) - 1
        else:
            caps = 0
            for name in m.group(1).split(","):
                caps |= 1 << (int(name) if name.isdigit() else NAMES[name])
        for op, letters in re.findall(r"([=+-])([eip]*)", m.group(2)):
            if op == "=":
                for f in flags:
                    flags[f] &= ~caps
            for f in letters:
                flags[f] = flags[f] | caps if op in "=+" else flags[f] & ~caps
    return flags["e"], flags["i"], flags["p"]


def mask_of(value):
    check_set(value)
    return int(obj(value)["mask"], 16)


def check_iab(text, inheritable, bounding, ambient, count):
    """The IAB text against the vectors it is made of."""
    i = a = nb = 0
    for entry in text.split(",") if text else []:
        m = re.match(r"^(!?)([%^]?)(\w+)$", entry)
        assert m, f"IAB entry {entry!r}"
        bit = 1 << (int(m.group(3)) if m.group(3).isdigit() else NAMES[m.group(3)])
        nb |= bit if m.group(1) else 0
        i |= bit if m.group(2) else 0
        a |= bit if m.group(2) == "^" else 0
    assert i == inheritable, f"IAB {text!r}: inheritable {i:#x} vs {inheritable:#x}"
    if bounding is not None:
        assert nb == ((1 << count) - 1) & ~bounding, f"IAB {text!r}: bounding {bounding:#x}"
    assert a == (ambient or 0), f"IAB {text!r}: ambient {a:#x} vs {ambient}"


def render_sets(d, count):
    """The "Current:" line, the sets checked against its text."""
    e, p, i = (mask_of(d[k]) for k in ("effective", "permitted", "inheritable"))
    assert parse_cap_text(d["current"], count) == (e, i, p), f"current {d['current']!r}"
    assert isinstance(d["pid"], int) and d["pid"] > 0 and isinstance(d["self"], bool), d["pid"]
    if not d["self"]:
        seen.add("state of another process")
    return i


def vector_line(label, value):
    if unknown_of(value) == "unsupported":
        return f"{label} set = <unsupported>", None
    return f"{label} set =" + ",".join(check_set(value)), mask_of(value)


def render_current(d, count):
    inheritable = render_sets(d, count)
    _, bounding = vector_line("Bounding", d["bounding"])
    _, ambient = vector_line("Ambient", d["ambient"])
    check_iab(d["iab"], inheritable, bounding, ambient, count)
    return ["Current: " + d["current"], "Current IAB: " + d["iab"]]


def flag_number(value):
    why = unknown_of(value)
    if why is not None:
        assert why == "unsupported", why
        return "-1"
    assert isinstance(value, bool), value
    return "1" if value else "0"


def securebit_lines(d, has_ambient):
    bits = d["securebits"]
    why = unknown_of(bits)
    if why == "unobservable":
        assert unknown_of(d["keep_caps"]) == "unobservable", d["keep_caps"]
        return [f"Securebits: unknown (no-new-privs={flag_number(d['no_new_privs'])})"] + [
            f" secure-{name}: unknown (unknown)" for name in SECUREBIT_FLAGS[:4]
            if has_ambient or name != "no-ambient-raise"]
    if why == "unsupported":
        keep = d["keep_caps"]
        if unknown_of(keep) == "unsupported":
            return ["[Securebits ABI not supported]", "[Keepcaps ABI not supported]"]
        return ["[Securebits ABI not supported]",
                f" prctl-keep-caps: {'yes' if keep else 'no'} (locking not supported)"]
    b = obj(bits)
    value = b["value"]
    assert [k for k, _ in bits] == ["value", "flags"] and isinstance(value, int), bits
    flags = [obj(f) for f in b["flags"]]
    assert [f["name"] for f in flags] == SECUREBIT_FLAGS, flags
    for n, f in enumerate(flags):
        assert f["set"] == bool(value >> 2 * n & 1) and f["locked"] == bool(value >> 2 * n + 1 & 1)
    assert d["keep_caps"] == flags[2]["set"], d["keep_caps"]
    binary = format(value, "b")
    lines = [f"Securebits: 0{value:o}/0x{value:x}/{len(binary)}'b{binary} "
             f"(no-new-privs={flag_number(d['no_new_privs'])})"]
    for n, f in enumerate(flags):
        if f["name"] == "no-ambient-raise" and not has_ambient:
            continue
        if n >= 4 and not value & 0xf00:
            break
        lines.append(f" secure-{f['name']}: {'yes' if f['set'] else 'no'} "
                     f"({'locked' if f['locked'] else 'unlocked'})")
    return lines


def named(value):
    """ID(NAME) as the text shows it, the name's own bytes."""
    d = obj(value)
    assert [k for k, _ in value if not k.endswith("_bytes")] == ["id", "name"], value
    assert isinstance(d["id"], int) and d["id"] >= 0, d["id"]
    why = unknown_of(d["name"])
    shown = {"unnamed": b"???", "unreadable": b"<unreadable>", "unmapped": b"<unmapped>"}
    if why is None:
        name = text_member(d, "name")
        seen.update(["hostile name"] if re.search(rb"[^\w\-.]", name) else [])
        seen.update(["replaced name"] if "name_bytes" in d else [])
    else:
        name = shown[why]
    return str(d["id"]).encode() + b"(" + name + b")"


def render_state(d, count):
    lines = ["Current: " + d["current"]]
    inheritable = render_sets(d, count)
    bounding_line, bounding = vector_line("Bounding", d["bounding"])
    ambient_line, ambient = vector_line("Ambient", d["ambient"])
    check_iab(d["iab"], inheritable, bounding, ambient, count)
    lines += [bounding_line, ambient_line, "Current IAB: " + d["iab"]]
    lines += securebit_lines(d, ambient is not None)
    groups = d["groups"]
    if unknown_of(groups) is None:
        group_text = b",".join(named(g) for g in groups)
        seen.update(["many groups"] if len(groups) > 8 else [])
    else:
        group_text = b""
    lines += [("names", b"uid=" + named(d["uid"]) + b" euid=" + named(d["euid"])),
              ("names", b"gid=" + named(d["gid"])), ("names", b"groups=" + group_text)]
    mode = d["mode"]
    if unknown_of(mode) == "unobservable":
        lines.append("Guessed mode: unknown (unknown)")
    else:
        m = obj(mode)
        assert [k for k, _ in mode] == ["name", "number"] and isinstance(m["number"], int), mode
        lines.append(f"Guessed mode: {m['name']} ({m['number']})")
    return lines


STEPS = {"changed": None, "holds": "holds", "does-not-hold": "does not hold",
         "refused": "refused", "hands-off": "hands off to ", "starts": "starts "}


CHANGE_KINDS = [("effective", "e"), ("permitted", "p"), ("inheritable", "i"),
                ("bounding", "bounding"), ("ambient", "ambient"), ("securebits", None),
                ("keep_caps", "keep-caps"), ("no_new_privs", "no-new-privs"), ("uid", "uid"),
                ("gid", "gid"), ("groups", None), ("root", None)]
REPORT_REACHED |= {"change:" + kind for kind, _ in CHANGE_KINDS} | {
    "many groups changed", "cut member", "replaced argument", "error number"}
LISTED = 8  # past this many, the text counts what came and went


def cap_labels(mask):
    names = {n: name for name, n in NAMES.items()}
    return ",".join(names.get(n, str(n)) for n in range(64) if mask >> n & 1)


def mask_text(mask, count):
    """A mask as the trace's text writes it, "all" meaning every capability
    the kernel knows."""
    known = (1 << count) - 1
    missing = known & ~mask
    if mask == 0:
        return "none"
    if missing == 0 and mask & ~known == 0:
        return "all"
    if mask & ~known == 0 and bin(missing).count("1") < bin(mask).count("1"):
        return "all but " + cap_labels(missing)
    return cap_labels(mask)


def render_cap_change(label, value, count):
    assert [k for k, _ in value] == ["mask", "added", "removed"], value
    d = obj(value)
    assert HEX_MASK.match(d["mask"]), d["mask"]
    after = int(d["mask"], 16)
    check_set(d["added"]), check_set(d["removed"])
    added, removed = mask_of(d["added"]), mask_of(d["removed"])
    assert added and added & ~after == 0 or not added, f"added {added:#x} not in {after:#x}"
    assert removed & after == 0 and added & removed == 0, f"removed {removed:#x}"
    assert added | removed, "a set that did not change"
    a, r = bin(added).count("1"), bin(removed).count("1")
    if a + r > LISTED:
        return f"{label} = {mask_text(after, count)} ({a} added, {r} removed)"
    return label + (" +" + cap_labels(added) if added else "") + (
        " -" + cap_labels(removed) if removed else "")


def id_list(value):
    assert isinstance(value, list) and len(value) == 3 and all(
        isinstance(n, int) and not isinstance(n, bool) for n in value), value
    return ",".join(map(str, value))


def render_securebits(value):
    assert [k for k, _ in value] == ["from", "to", "added", "removed"], value
    d = obj(value)
    signs = {}
    for key, sign in (("added", "+"), ("removed", "-")):
        for bit in d[key]:
            label, number = check_cap(bit)
            signs[number] = sign + label
    was, now = d["from"], d["to"]
    assert signs and all((now >> n & 1) == (s[0] == "+") and (was >> n & 1) != (now >> n & 1)
                         for n, s in signs.items()), value
    assert was ^ now == sum(1 << n for n in signs), f"from {was} to {now} vs {signs}"
    return "securebits" + "".join(" " + signs[n] for n in sorted(signs))


def render_groups(value):
    assert [k for k, _ in value] == ["added", "removed", "count"], value
    d = obj(value)
    added, removed = d["added"], d["removed"]
    assert added == sorted(added) and removed == sorted(removed) and not set(added) & set(
        removed) and added + removed, value
    if len(added) + len(removed) > 8:
        seen.add("many groups changed")
        return f"groups {len(added)} added, {len(removed)} removed, {d['count']} now"
    signs = sorted([(g, "+") for g in added] + [(g, "-") for g in removed])
    return "groups" + "".join(f" {sign}{g}" for g, sign in signs)


def root_text(value):
    if unknown_of(value) == "unreadable":
        return "unreadable"
    assert [k for k, _ in value] == ["major", "minor", "inode"], value
    d = obj(value)
    return f"device {d['major']}:{d['minor']} inode {d['inode']}"


def render_change(kind, label, value, count):
    if label in ("e", "p", "i", "bounding", "ambient"):
        return render_cap_change(label, value, count)
    if kind == "securebits":
        return render_securebits(value)
    d = obj(value)
    assert [k for k, _ in value] == ["from", "to"] or kind in ("groups",), value
    if kind in ("keep_caps", "no_new_privs"):
        assert d["from"] != d["to"], value
        return f"{label} {flag_number(d['from'])} -> {flag_number(d['to'])}"
    if kind in ("uid", "gid"):
        assert d["from"] != d["to"], value
        return f"{label} {id_list(d['from'])} -> {id_list(d['to'])}"
    if kind == "groups":
        return render_groups(value)
    return f"root directory {root_text(d['from'])} -> {root_text(d['to'])}"


def render_changes(value, text, count):
    """The text a "changed" line's facts stand for; checked against the
    line's own text (where a member was cut, what is left must be in it)."""
    assert is_members(value), value
    keys = [k for k, _ in value]
    order = [kind for kind, _ in CHANGE_KINDS]
    assert keys == [k for k in order if k in keys] + (["cut"] if "cut" in keys else []), keys
    d = obj(value)
    parts = []
    for kind, label in CHANGE_KINDS:
        if kind in d:
            seen.add("change:" + kind)
            parts.append(render_change(kind, label, d[kind], count))
    if "cut" not in d:
        rendered = "; ".join(parts) or "no change"
        if text.endswith("..."):
            assert rendered.startswith(text[:-3]), f"cut text {text[:200]!r} vs {rendered[:200]!r}"
        else:
            assert rendered == text, f"facts give {rendered!r}, the text {text!r}"
        return
    seen.add("cut member")
    assert d["cut"] and all(k in order for k in d["cut"]), d["cut"]
    for part in parts:
        assert part in text.split("; "), f"{part!r} not in {text[:200]!r}"
    for kind in d["cut"]:
        label = dict(CHANGE_KINDS)[kind] or kind
        assert any(p.startswith(label) for p in text.split("; ")), f"cut {kind} in {text!r}"


def render_hand_off(d, text):
    """A hand-off's program and arguments against the words of its text."""
    program = text_member(d, "program")
    assert isinstance(d["arguments"], list), d["arguments"]
    arguments = [a.encode("utf-8") for a in d["arguments"]]
    if "arguments_bytes" in d:
        seen.add("replaced argument")
        raw = d["arguments_bytes"]
        assert len(raw) == len(arguments) and any(raw), raw
        for r, a in zip(raw, d["arguments"]):
            assert r is None or utf8_replaced(bytes.fromhex(r)) == a and "\ufffd" in a, (r, a)
        arguments = [bytes.fromhex(r) if r is not None else a for r, a in zip(raw, arguments)]
    m = re.search(r" would be refused \(([^)]*)\)", text)
    assert d.get("error") == (ERRORS[m.group(1)] if m else None), f"error for {text[:200]!r}"
    words = b"".join(b" [" + a + b"]" for a in arguments)
    expected = b"[" + program + b"]" + words
    shown = unescape(text.split(" ", 3 if d["step"] == "hands-off" else 1)[-1].encode("utf-8"))
    if text.endswith("..."):
        assert expected.startswith(shown[:-3]) or expected in shown, f"{shown[:200]!r}"
    else:
        assert shown.startswith(expected), f"{shown[:200]!r} vs {expected[:200]!r}"
        assert shown[len(expected):len(expected) + 1] in (b"", b" "), shown[len(expected):][:80]


ERRORS = {os.strerror(n): n for n in range(1, 134)}


def check_error(d, text):
    """A refusal's "error" is the number of the system error its text names."""
    m = re.match(r"^refused \(([^)]*)\)", text)
    if m:
        seen.add("error number")
        assert d.get("error") == ERRORS[m.group(1)], f"error {d.get('error')} for {text!r}"
    else:
        assert "error" not in d, f"error {d['error']} for {text!r}"


STEP_MEMBERS = {"changed": ["changes"], "holds": [], "does-not-hold": [], "refused": [],
                "hands-off": ["program", "arguments"], "starts": ["program", "arguments"]}


def render_trace_line(d, start, keys=None, count=None):
    step, text = d["step"], d["text"]
    assert step in STEPS, f"step {step!r}"
    seen.add("step:" + step)
    if STEPS[step] is None:
        assert not any(text.startswith(w) for w in STEPS.values() if w), f"changed: {text!r}"
    else:
        assert text.startswith(STEPS[step]), f"step {step} for {text!r}"
    assert isinstance(d["command"], str) and isinstance(text, str)
    if keys is not None:
        facts = [k for k in keys if not k.endswith("_bytes")][5:]
        want = list(STEP_MEMBERS[step])
        if "cut" in facts:
            seen.add("cut member")
            assert all(k in want for k in d["cut"]), facts
            want = [k for k in want if k not in d["cut"]] + ["cut"]
        want += ["error"] if "error" in d else []
        assert facts == want, f"{step}: members {facts}, not {want}"
        if step == "refused":
            check_error(d, text)
        if "changes" in d:
            render_changes(d["changes"], text, count)
        if "arguments" in d:
            render_hand_off(d, text)
    return [f"{start}[{d['command']}] {text}"]


REPORT_MEMBERS = {
    "current": ["pid", "self", "current", "effective", "permitted", "inheritable", "bounding",
                "ambient", "iab"],
    "state": ["pid", "self", "current", "effective", "permitted", "inheritable", "bounding",
              "ambient", "iab", "securebits", "keep_caps", "no_new_privs", "uid", "euid", "gid",
              "groups", "mode"],
    "trace": ["step", "command", "text"],  # and the facts of its step
    "refusal": ["step", "command", "text"],  # and "error" where it names one
}


def render_report(pairs, count):
    keys = [k for k, _ in pairs]
    d = obj(pairs)
    assert keys[:2] == ["v", "type"] and d["v"] == VERSION, f"begins {pairs[:2]}"
    kind = d["type"]
    assert kind in REPORT_MEMBERS, f"type {kind}"
    members = [k for k in keys[2:] if not k.endswith("_bytes")]
    if kind == "trace":
        members = members[:3]
    elif kind == "refusal" and members[-1:] == ["error"]:
        members = members[:-1]
    assert members == REPORT_MEMBERS[kind], keys
    seen.add("type:" + kind)
    if kind == "state":
        return render_state(d, count)
    if kind == "current":
        return render_current(d, count)
    if kind == "refusal":
        assert d["step"] == "refused", d["step"]
        check_error(d, d["text"])
    if kind == "trace":
        return render_trace_line(d, "kelrun: trace: ", keys, count)
    return render_trace_line(d, "kelrun: ")


def same_report_line(expected, actual):
    if isinstance(expected, str):
        return actual == expected.encode("utf-8")
    return unescape(actual) == expected[1]


def check_stream(name, json_out, text_out, count):
    expected = []
    for raw in json_out.split(b"\n")[:-1] if json_out else []:
        if not raw.startswith(b"{"):
            expected.append(("message", raw))
            continue
        try:
            expected += render_report(parse_line(raw), count)
        except (ValueError, AssertionError, KeyError, TypeError) as error:
            fail(name, f"{error}\n    in {raw[:300]!r}")
            return 0
    actual = text_out.split(b"\n")[:-1] if text_out else []
    if json_out.endswith(b"\n") != text_out.endswith(b"\n") or len(actual) != len(expected):
        fail(name, f"{len(expected)} lines rendered, the text has {len(actual)}:\n"
                   f"    {expected!r}\n    {actual!r}"[:1200])
        return 0
    for want, got in zip(expected, actual):
        ok = got == want[1] if isinstance(want, tuple) and want[0] == "message" else \
            same_report_line(want, got)
        if not ok:
            fail(name, f"text line {got[:200]!r}\n    JSON gives {want!r}"[:600])
            return 0
    return sum(1 for raw in json_out.split(b"\n") if raw.startswith(b"{"))


def check_report_case(kelrun, args, wrap=(), status=0):
    """One case: wrap is a command that starts kelrun (its words first)."""
    count = cap_count()
    name = " ".join(repr(a) if isinstance(a, bytes) else a for a in list(wrap) + args)[:200]
    json_status, json_out, json_err = run(list(wrap) + kelrun, [b"--json"] + args)
    text_status, text_out, text_err = run(list(wrap) + kelrun, args)
    if json_status != status or text_status != status:
        fail(name, f"status {json_status}/{text_status}, not {status}: {json_err!r} / {text_err!r}")
        return 0
    objects = check_stream(name + " (stdout)", json_out, text_out, count) + check_stream(
        name + " (stderr)", json_err, text_err, count)
    if objects == 0 and not any(f.startswith(name) for f in failures):
        fail(name, "no JSON object: the text form in its place")
    return objects


def learn_names(kelrun):
    for n in range(64):
        _, out, _ = run(kelrun, [b"--json", b"--explain=%d" % n])
        cap = obj(obj(parse_line(out.split(b"\n")[0]))["cap"])
        if cap["name"] is not None:
            NAMES[cap["name"]] = n


def started(command):
    """A process that sleeps under the state command gave it, once it runs
    the sleep (so that both runs read the same state)."""
    child = subprocess.Popen(command + ["sleep", "60"])
    for _ in range(500):
        try:
            with open(f"/proc/{child.pid}/comm") as f:
                if f.read().strip() == "sleep":
                    return child
        except OSError:
            pass
        time.sleep(0.01)
    child.kill()
    raise RuntimeError(f"{command} did not start its sleep")


def private_accounts(directory):
    """A wrapper that shows kelrun passwd and group files of hostile names
    in a private mount namespace, and the ids they name."""
    names = [b"quote\"and\\backslash", b"ctl\x1b[31m\x07", b"bad\xff\xfe", b"x),0(root",
             "bidi\u202eevil".encode(), "Jos\u00e9\u4e2d".encode(), b"cut\xe4\xb8"]
    passwd, group = directory + b"/passwd", directory + b"/group"
    with open(passwd, "wb") as p, open(group, "wb") as g:
        p.write(b"root:x:0:0:root:/root:/bin/sh\n")
        g.write(b"root:x:0:\n")
        for n, name in enumerate(names):
            p.write(b"%s:x:%d:%d::/:/bin/sh\n" % (name, 424500 + n, 424500 + n))
            g.write(b"%s:x:%d:\n" % (name, 424500 + n))
        for n in range(12):
            g.write(b"filler%d:x:%d:\n" % (n, 424600 + n))
    wrap = [b"unshare", b"--mount", b"--propagation", b"private", b"sh", b"-c",
            b'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && '
            b'exec "$@"', b"sh", passwd, group]
    return wrap, [424500 + n for n in range(len(names))], [424600 + n for n in range(12)]


def check_report_cases(kelrun, directory):
    learn_names(kelrun)
    cases = [
        ([b"--print"], ()), ([b"--current"], ()), ([b"--print", b"--current", b"--print"], ()),
        ([b"--drop=cap_sys_admin", b"--iab=^cap_net_raw,%cap_kill", b"--print"], ()),
        ([b"--secbits=0x15", b"--keep=1", b"--no-new-privs", b"--print"], ()),
        ([b"--uid=65534", b"--print", b"--current"], ()),
        ([b"--groups=0,42,424242", b"--gid=424242", b"--uid=65534", b"--print"], ()),
        ([b"--groups=" + b",".join(b"%d" % n for n in range(0, 300, 7)), b"--print"], ()),
        ([b"--print", b"--current"], (b"unshare", b"--user")),
        ([b"--print"], (b"unshare", b"--user", b"--map-root-user")),
        ([b"--mode=PURE", b"--print"], ()),
    ]
    wrap, hostile, fillers = private_accounts(directory)
    for n, gid in enumerate(hostile):
        few = b",".join(b"%d" % g for g in hostile[:2] + [gid])
        many = b",".join(b"%d" % g for g in hostile + fillers)
        for groups in (few, many):
            cases.append(([b"--groups=" + groups, b"--gid=%d" % gid, b"--uid=%d" % gid,
                           b"--print"], wrap))
    children = [started([]),
                started(["setpriv", "--reuid=65534", "--regid=65534",
                         "--groups=" + ",".join(str(n) for n in range(1, 40, 3)),
                         "--bounding-set=-net_raw,-sys_admin", "--inh-caps=+kill",
                         "--no-new-privs"]),
                started(["unshare", "--user"]),
                started(["unshare", "--user", "--map-root-user"])]
    try:
        for child in children:
            pid = b"--pid=%d" % child.pid
            cases.append(([pid, b"--print", b"--current", b"--pid=self", b"--current"], ()))
            cases.append(([b"--uid=65534", pid, b"--print"], ()))
        hostile_pid = started(wrap + [b"setpriv", b"--reuid=%d" % hostile[0],
                                      b"--regid=%d" % hostile[1],
                                      b"--groups=" + b",".join(b"%d" % g for g in hostile)])
        children.append(hostile_pid)
        cases.append(([b"--pid=%d" % hostile_pid.pid, b"--print"], wrap))
        total = sum(check_report_case(kelrun, args, w) for args, w in cases)
    finally:
        for child in children:
            child.kill()
            child.wait()
    return len(cases), total


STATUS_KEYS = {"CapInh": "inheritable", "CapBnd": "bounding", "CapAmb": "ambient"}


def check_against_kernel(name, json_err, status):
    """The facts of a run's trace lines folded up, against the /proc status
    lines of the program it handed off to: what exec leaves as it was (the
    inheritable set, the vectors, the ids of a program without set-id bits,
    the groups, no-new-privs) must be what the last change made it."""
    kernel = {}
    for raw in status.split(b"\n"):
        key, _, value = raw.decode().partition(":")
        kernel[key] = value.split()
    groups = set(os.getgroups())
    last = {}
    for raw in json_err.split(b"\n"):
        if not raw.startswith(b"{"):
            continue
        d = obj(parse_line(raw))
        for kind, value in obj(d.get("changes", [])).items():
            v = obj(value)
            if kind == "groups":
                groups = (groups | set(v["added"])) - set(v["removed"])
            last[kind] = v["mask"] if "mask" in v else v.get("to")
    want = {"Groups": sorted(groups), "NoNewPrivs": None, "Uid": None, "Gid": None}
    checked = 0
    for key, kind in STATUS_KEYS.items():
        if kind in last:
            checked += 1
            if int(last[kind], 16) != int(kernel[key][0], 16):
                fail(name, f"{kind} ends {last[kind]}, the kernel shows {kernel[key]}")
    for kind, key in (("uid", "Uid"), ("gid", "Gid")):
        if kind in last:
            checked += 1
            if [int(n) for n in kernel[key][:3]] != last[kind]:
                fail(name, f"{kind} ends {last[kind]}, the kernel shows {kernel[key]}")
    if "no_new_privs" in last:
        checked += 1
        if kernel["NoNewPrivs"] != [str(int(last["no_new_privs"]))]:
            fail(name, f"no-new-privs ends {last['no_new_privs']}, the kernel {kernel['NoNewPrivs']}")
    if sorted(int(g) for g in kernel["Groups"]) != want["Groups"]:
        fail(name, f"groups end {want['Groups']}, the kernel shows {kernel['Groups']}")
    if checked < 5:
        fail(name, f"only {checked} facts held to the kernel")


def check_trace_cases(kelrun, directory):
    long_list = b",".join([b"cap_chown"] * 200)
    many_groups = b"--groups=" + b",".join(b"%d" % n for n in range(100, 20100))
    grep = os.fsencode(shutil.which("grep"))
    show_status = [b"--shell=" + grep, b"--", b"-E", b"^(Cap|Uid|Gid|Groups|NoNewPrivs)",
              b"/proc/self/status"]
    # Every kind of change in the JSON facts, each rendered back to its text:
    # sets and vectors, securebits with keep-caps, no-new-privs, the ids,
    # groups listed and counted, the root directory.
    no_leak_check = (b"env", os.fsencode("ASAN_OPTIONS=" + ":".join(
        filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))))
    kernel_case = [b"--trace", b"--drop=cap_net_raw,cap_sys_admin", b"--inh=cap_kill",
                   b"--addamb=cap_kill", b"--groups=5,6,7", b"--keep=1",
                   b"--caps=cap_kill,cap_setuid,cap_setgid=eip", b"--gid=42", b"--uid=65534",
                   b"--no-new-privs"] + show_status
    cases = [
        ([b"--trace", b"--drop=cap_kill", b"--has-p=cap_kill", b"--caps=cap_chown=ep",
          b"--print"], (), 0),
        ([b"--trace", b"--caps=cap_chown=ep", b"--has-p=cap_kill"], (), 1),
        ([b"--trace", b"--uid=65534", b"--drop=cap_kill"], (), 1),
        ([b"--trace", b"--caps=cap_bogus\xff\"\\\x1b=ep"], (), 1),
        ([b"--trace", b"--caps=" + long_list + b"=ep", b"--current"], (), 0),
        ([b"--trace", b"--groups=1,2,3", b"--inh=cap_kill", b"--addamb=cap_kill",
          b"--shell=/bin/true", b"--"], (), 0),
        ([b"--trace", b"--shell=/nonexistent/\xff", b"--"], (), 1),
        ([b"--trace", b"--shell=/bin/true", b"-+"], (), 0),
        # A hand-off line past the 8 KiB a line holds, cut where the text is;
        # and one whose escapes double it in JSON.
        ([b"--trace", b"--shell=/bin/true", b"--"] + [b"a" * 1000] * 10, (), 0),
        ([b"--trace", b"--shell=/bin/true", b"--"] + [b'"' * 1000] * 3, (), 0),
        ([b"--uid=x"], (), 1), ([b"--caps=cap_bogus=ep"], (), 1),
        ([b"--uid=65534", b"--drop=cap_kill"], (), 1),
        ([b"--print", b"--caps=", b"--has-p=cap_kill"], (), 1),
        (kernel_case, (), 0),
        ([b"--trace", b"--secbits=0x15", b"--secbits=0x24", b"--groups=0",
          b"--groups=" + b",".join(b"%d" % n for n in range(200, 230)), many_groups,
          b"--groups=", b"--caps=", b"--print"], (), 0),
        # A sanitizer build's leak check needs /proc, which the new root lacks.
        ([b"--trace", b"--chroot=" + directory, b"--print"], no_leak_check, 0),
        # Facts past the room of a line: left out whole, and named.
        ([b"--trace", b"--shell=/bin/true", b"--", b"\xff\xfe", b"ok"] + [b"\x01" * 1000] * 4 +
         [b"b" * 60000], (), 0),
        ([b"--trace", b"--secbits=0x100", b"--iab=^cap_kill", b"--shell=/bin/false", b"-+"],
         (), 1),
        ([b"--trace", b"--shell=/bin/true", b"--", b"a\xff", b"b", b"\xc3"], (), 0),
    ]
    total = sum(check_report_case(kelrun, args, w, status) for args, w, status in cases)
    _, out, err = run(kelrun, [b"--json"] + kernel_case)
    check_against_kernel("the kernel case", err, out)
    return len(cases), total


def start_subject(kelrun, state):
    """A shell in STATE that kelrun hands off to, once it waits for input."""
    subject = subprocess.Popen(kelrun + state + [b"--shell=/bin/sh", b"--", b"-c",
                                                 b"echo ready; read -r line"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    subject.stdout.readline()
    return subject


def main():
    kelrun = [os.fsencode(w) for w in sys.argv[2:]] + [os.fsencode(sys.argv[1])]
    if os.geteuid() != 0:
        print("SKIP: the cases change ids and securebits: run as root")
        return 1 if os.environ.get("CI") == "true" else 77
    scratch = tempfile.mkdtemp(prefix="kelrun-json-")
    os.chmod(scratch, 0o755)  # the cases that change the uid look into it
    try:
        directory = os.fsencode(scratch)
        programs = []
        for n, name in enumerate(hostile_names()):
            path = directory + b"/" + str(n).encode() + name
            with open(path, "wb") as f:
                f.write(b"#!/bin/sh\nexit 0\n")
            os.chmod(path, 0o755)
            programs.append(path)
        set_id = directory + b"/set-id"
        shutil.copy("/bin/true", set_id)
        os.chown(set_id, 65534, 65534)
        os.chmod(set_id, 0o6755)
        # File capabilities (vfs_cap_data, revision 2): cap_net_raw
        # permitted with the effective bit, which a bounding vector without
        # it refuses to start.
        file_caps = directory + b"/file-caps"
        shutil.copy("/bin/true", file_caps)
        os.setxattr(file_caps, "security.capability",
                    struct.pack("<5I", 0x02000001, 1 << 13, 0, 0, 0))
        cases = [
            [b"--decode=0"], [b"--decode=3"], [b"--decode=0x8000000000000000"],
            [b"--decode=-1"], [b"--decode=1fffeffffff", b"--decode=0x0000020000000400"],
            [b"--explain=" + str(n).encode() for n in range(0, 70)],
            [b"--explain=cap_bpf", b"--explain=CAP_SYS_ADMIN", b"--explain=63"],
            [b"--audit"],
            [b"--drop=cap_sys_admin,cap_sys_module", b"--audit"],
            [b"--caps=cap_net_bind_service=eip", b"--audit"],
            [b"--caps=", b"--audit"],
            [b"--no-new-privs", b"--caps=cap_setpcap,cap_setuid,cap_setgid=ep", b"--audit"],
            [b"--secbits=0x2f", b"--caps=cap_setuid,cap_setgid=ep", b"--audit"],
            [b"--keep=1", b"--caps=cap_setuid,cap_setgid,cap_perfmon,cap_bpf=eip", b"--audit"],
            [b"--iab=^cap_net_raw,%cap_kill", b"--audit"],
            [b"--groups=0,42,65534", b"--gid=42", b"--uid=65534", b"--audit"],
            [b"--preview=" + set_id, b"--audit", b"--no-new-privs", b"--preview=" + set_id,
             b"--audit"],
            [b"--preview=" + file_caps, b"--audit", b"--no-new-privs", b"--preview=" + file_caps],
            [b"--drop=cap_net_raw", b"--preview=" + file_caps, b"--audit"],
            [b"--uid=65534", b"--preview=" + file_caps, b"--no-new-privs",
             b"--preview=" + file_caps, b"--audit"],
            [b"--preview=" + directory + b"/absent\xff\"\\\x1b", b"--audit"],
        ]
        for program in programs:
            cases.append([b"--preview=" + program, b"--audit"])
            cases.append([b"--preview=" + program + b".absent"])
        # Other processes, audited by --pid=: each started by kelrun in a
        # state, then a shell that waits; the same process for both runs.
        subjects = [start_subject(kelrun, state) for state in (
            [],
            [b"--groups=42,65534", b"--gid=65534", b"--uid=65534"],
            [b"--caps=cap_net_bind_service,cap_setpcap=eip", b"--iab=^cap_net_bind_service",
             b"--no-new-privs"],
        )]
        for subject in subjects:
            pid = b"--pid=" + str(subject.pid).encode()
            cases.append([pid, b"--audit"])
            cases.append([pid, b"--audit", b"--pid=self", b"--audit"])
        total = 0
        try:
            for args in cases:
                total += check_case(kelrun, args) or 0
        finally:
            for subject in subjects:
                subject.kill()
                subject.wait()
        for count, objects in (check_report_cases(kelrun, directory), check_trace_cases(kelrun, directory)):
            cases += [None] * count
            total += objects
    finally:
        shutil.rmtree(scratch)
    for missing in sorted((REACHED | REPORT_REACHED) - seen):
        fail("the cases", f"no object shows {missing}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(cases)} cases, {total} JSON objects checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
