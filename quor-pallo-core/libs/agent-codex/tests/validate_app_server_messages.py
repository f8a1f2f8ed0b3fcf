#!/usr/bin/python3
"""Validates JSON values against the Codex app server's own schema bundle.

usage: validate_app_server_messages.py SCHEMA_DIR FILE
FILE holds one JSON object a line: {"schema": "<file in SCHEMA_DIR>", "value": ...}. Prints each
value that does not validate and exits 1 when any does not.
"""
import json
import os
import sys

import jsonschema


def main():
    schema_dir, path = sys.argv[1], sys.argv[2]
    failures = 0
    with open(path) as lines:
        for number, line in enumerate(lines, 1):
            entry = json.loads(line)
            with open(os.path.join(schema_dir, entry["schema"])) as f:
                schema = json.load(f)
            errors = list(jsonschema.Draft7Validator(schema).iter_errors(entry["value"]))
            if errors:
                failures += 1
                print("line %d (%s): %s: %s" % (number, entry["schema"], json.dumps(entry["value"])[:300],
                                                errors[0].message[:300]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
