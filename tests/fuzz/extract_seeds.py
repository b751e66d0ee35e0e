#!/usr/bin/env python3
"""Writes the fuzz seeds of one target: the string literals of the given test
sources that look like what the target reads (the fixture answers of the
tests), one file each, plus the hand-written seeds of tests/fuzz/seeds/<kind>/.

    extract_seeds.py --out DIR --kind NAME SOURCE...
"""
import argparse
import hashlib
import json
import os
import re
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


def decode_escapes(body):
    out = bytearray()
    i = 0
    simple = {'n': b'\n', 't': b'\t', 'r': b'\r', '0': b'\0', '"': b'"', "'": b"'", '\\': b'\\',
              '?': b'?', 'a': b'\a', 'b': b'\b', 'f': b'\f', 'v': b'\v'}
    while i < len(body):
        c = body[i]
        if c != '\\' or i + 1 == len(body):
            out += c.encode('utf-8')
            i += 1
            continue
        e = body[i + 1]
        if e == 'x':
            m = re.match(r'[0-9a-fA-F]{1,2}', body[i + 2:])
            out.append(int(m.group(0), 16) if m else 0)
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in 'uU':
            n = 4 if e == 'u' else 8
            try:
                out += chr(int(body[i + 2:i + 2 + n], 16)).encode('utf-8', 'surrogatepass')
            except ValueError:
                pass
            i += 2 + n
        elif e in '01234567' and re.match(r'[0-7]{1,3}', body[i + 1:]):
            m = re.match(r'[0-7]{1,3}', body[i + 1:])
            out.append(int(m.group(0), 8) & 0xff)
            i += 1 + len(m.group(0))
        else:
            out += simple.get(e, e.encode('utf-8'))
            i += 2
    return bytes(out)


def literals(text):
    """The string literals of a C++ source, one by one."""
    found = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
            continue
        if text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "'" and not (i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if m and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == '_')):
            start = i + m.end()
            end = text.find(')' + m.group(1) + '"', start)
            if end < 0:
                break
            value = text[start:end].encode('utf-8')
            i = end + len(m.group(1)) + 2
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                if text[j] == '\n':
                    break
                j += 2 if text[j] == '\\' else 1
            value = decode_escapes(text[i + 1:j])
            i = j + 1
        else:
            i += 1
            continue
        found.append(value)
    return found


def joined(text):
    # Adjacent literals ("a" "b") as one: a second pass over the token stream.
    out = []
    pattern = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")+')
    for m in pattern.finditer(text):
        parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', m.group(0))
        out.append(b''.join(decode_escapes(p) for p in parts))
    return out


def json_like(v):
    s = v.strip()
    return len(s) >= 2 and s[:1] in (b'{', b'[')


def parses(v):
    try:
        json.loads(v.decode('utf-8'))
        return True
    except Exception:
        return False


def select(kind, values):
    if kind == 'listener':
        out = [v for v in values if v.startswith(b'GET ') or b'code=' in v or b'state=' in v or b'error=' in v]
        extra = []
        for v in out:
            if v.startswith(b'GET ') and not v.endswith(b'\n'):
                extra.append(v + b'&state=st4te HTTP/1.1\r\n')
                extra.append(v + b'&state=st4te HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
        return out + extra
    if kind == 'csv':
        cells = [v for v in values if len(v) < 200]
        out = []
        for k in range(3):
            for start in range(0, len(cells), 7):
                out.append(bytes([k]) + b'\0'.join(cells[start:start + 7 + k * 9]))
        return out
    if kind == 'bridge_args':
        out = []
        for v in values:
            if json_like(v) and parses(v) and v.strip().startswith(b'{'):
                out.append(b'{"cmd":"fetch_snapshot","args":' + v.strip() + b'}')
        return out
    # A reader of JSON answers or stored documents: the JSON texts, and the
    # few bodies that are not JSON at all (an HTML error page, a bare word).
    return [v for v in values if json_like(v) or (0 < len(v) < 40 and v.startswith(b'<'))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--kind', required=True)
    ap.add_argument('sources', nargs='*')
    a = ap.parse_args()
    values = []
    for src in a.sources:
        with open(src, encoding='utf-8', errors='replace') as f:
            text = f.read()
        values += literals(text)
        values += joined(text)
    seeds = select(a.kind, values)
    hand = os.path.join(HERE, 'seeds', a.kind)
    if os.path.isdir(hand):
        for name in sorted(os.listdir(hand)):
            with open(os.path.join(hand, name), 'rb') as f:
                seeds.append(f.read())
    if os.path.isdir(a.out):
        shutil.rmtree(a.out)
    os.makedirs(a.out)
    seen = set()
    for s in seeds:
        h = hashlib.sha1(s).hexdigest()[:16]
        if h in seen:
            continue
        seen.add(h)
        with open(os.path.join(a.out, h), 'wb') as f:
            f.write(s)
    print(f'{a.kind}: {len(seen)} seeds')


if __name__ == '__main__':
    main()
