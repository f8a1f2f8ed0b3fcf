"""Reads every provider catalog document a second time, independently of the program's reader.

Usage: check_documents.py <data dir> <family ids, comma-separated, in catalog order>

Each document must be strict JSON with no key repeated in any object (checked with an
object_pairs_hook, which sees every pair before a dict could drop one), and the catalogs must hold
the counts the program's tests expect.
"""

import json
import os
import sys


class DuplicateKey(Exception):
    pass


def refuse_duplicates(pairs):
    seen = set()
    for key, _ in pairs:
        if key in seen:
            raise DuplicateKey(key)
        seen.add(key)
    return dict(pairs)


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def read(path):
    with open(path, "rb") as handle:
        raw = handle.read()
    text = raw.decode("utf-8")
    return raw, json.loads(text, object_pairs_hook=refuse_duplicates, parse_constant=reject_constant)


def expect(what, found, wanted, failures):
    if found != wanted:
        failures.append(f"{what}: {found}, expected {wanted}")


def main():
    data_dir, order = sys.argv[1], sys.argv[2].split(",")
    failures = []

    families = []
    for family_id in order:
        path = os.path.join(data_dir, "families", family_id + ".json")
        try:
            raw, family = read(path)
        except (DuplicateKey, ValueError) as error:
            failures.append(f"{path}: {type(error).__name__}: {error}")
            continue
        if not raw.endswith(b"\r\n") or b"\n" in raw.replace(b"\r\n", b""):
            failures.append(f"{path}: line breaks are not CR LF throughout")
        expect(f"{path} id", family.get("id"), family_id, failures)
        families.append(family)

    models = [m for f in families for m in f["models"]]
    expect("families", len(families), 18, failures)
    expect("family endpoints", sum(len(f.get("endpoints", [])) for f in families), 26, failures)
    expect("family credential requirements", sum(len(f["credential_requirements"]) for f in families), 17, failures)
    expect("family config fields", sum(len(f.get("config_fields", [])) for f in families), 20, failures)
    expect("family models", len(models), 36, failures)
    expect("family voices", sum(len(m["voices"]) for m in models), 8, failures)
    total = sum(os.path.getsize(os.path.join(data_dir, "families", i + ".json")) for i in order)
    print(f"family documents: {len(families)}, {total} bytes")

    path = os.path.join(data_dir, "provider_catalog.json")
    try:
        _, catalog = read(path)
        providers = catalog["providers"]
        app_models = [m for p in providers for m in p.get("models", [])]
        expect("application providers", len(providers), 13, failures)
        expect("application endpoints", sum(len(p.get("endpoints", [])) for p in providers), 12, failures)
        expect("application models", len(app_models), 29, failures)
        expect("application voices", sum(len(m.get("voices", [])) for m in app_models), 4, failures)
        expect("application credential requirements",
               sum(len(p.get("credential_requirements", [])) for p in providers), 11, failures)
    except (DuplicateKey, ValueError) as error:
        failures.append(f"{path}: {type(error).__name__}: {error}")

    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
