"""Resolves delivery profiles the way the program should, with PyYAML as the reader.

Usage: profile_oracle.py BUILTIN_FILE USER_FILE_OR_DASH TARGETS_JSON
TARGETS_JSON is a list of {"identity": str|null, "name": str|null}. Prints one resolved profile id
per target ("-" for none), one a line.
"""
import json
import sys

import yaml


def normalize(text):
    text = text.strip()
    out = []
    for c in text:
        if "A" <= c <= "Z":
            c = c.lower()
        elif c in " -":
            c = "_"
        out.append(c)
    return "".join(out)


def match_lists(profile):
    match = profile.get("match") or {}
    names = match.get("app_names", match.get("appNames")) or []
    ids = match.get("bundle_ids", match.get("bundleIds")) or []
    return names, ids


def find(profiles, identity, name):
    ident = normalize(identity) if identity is not None and identity.strip() else None
    if ident is not None:
        for p in profiles:
            for entry in match_lists(p)[1]:
                e = normalize(entry)
                if e and e == ident:
                    return p
    n = normalize(name) if name is not None else ""
    for p in profiles:
        names, ids = match_lists(p)
        if ident is not None and ids:
            continue
        for entry in names:
            e = normalize(entry)
            if e and e in n:
                return p
    return None


def main():
    with open(sys.argv[1], "rb") as f:
        builtin = yaml.safe_load(f.read().decode("utf-8"))["profiles"]
    user = []
    if sys.argv[2] != "-":
        with open(sys.argv[2], "rb") as f:
            doc = yaml.safe_load(f.read().decode("utf-8")) or {}
        ids = {p["id"] for p in builtin}
        user = [p for p in doc.get("profiles") or [] if p["id"] not in ids]
    for target in json.loads(sys.argv[3]):
        identity, name = target.get("identity"), target.get("name")
        if identity is None and name is None:
            print("-")
            continue
        found = find(builtin, identity, name) or find(user, identity, name)
        print(found["id"] if found else "-")


main()
