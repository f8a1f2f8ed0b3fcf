#!/usr/bin/env python3
"""Counts agreements and groups disagreements by the shape of the two messages."""
import re, sys
from collections import Counter, defaultdict

cases = open(sys.argv[1], encoding="utf-8").read().splitlines()
oracle = open(sys.argv[2], encoding="utf-8").read().splitlines()
engine = open(sys.argv[3], encoding="utf-8").read().splitlines()
assert len(cases) == len(oracle) == len(engine)

def shape(msg):
    msg = re.sub(r"`[^`]*`", "`_`", msg)
    msg = re.sub(r'"[^"]*"', '"_"', msg)
    msg = re.sub(r"\d+", "N", msg)
    return msg

agree, total = 0, 0
groups = defaultdict(list)
for c, o, e in zip(cases, oracle, engine):
    if o == "skip" or e == "skip":
        continue
    total += 1
    if o == e:
        agree += 1
        continue
    mode = c.split("\t")[1]
    groups[(mode, shape(o), shape(e))].append((c, o, e))
print(f"{agree} of {total} answers agree")
for key, items in sorted(groups.items(), key=lambda kv: -len(kv[1])):
    mode, so, se = key
    c, o, e = items[0]
    print(f"\n[{len(items)}] {mode}: oracle `{so}` / engine `{se}`\n  e.g. {c.split(chr(9))[2]}\n  oracle: {o}\n  engine: {e}")
