#!/usr/bin/env python3
"""Every field name and every fixed value of the --json document's schema is
told in the man page's section on it: a field added to the schema and not
documented fails here.

Usage: json_fields_test.py SCHEMA feedwatch.1
"""
import json
import re
import sys


def names_and_values(node, found):
    """Property names and string enum values, anywhere in the schema."""
    if isinstance(node, dict):
        for name, value in node.get("properties", {}).items():
            found.add(name)
            names_and_values(value, found)
        for value in node.get("enum", []):
            if isinstance(value, str):
                found.add(value)
        for key, value in node.items():
            if key != "properties":
                names_and_values(value, found)
    elif isinstance(node, list):
        for value in node:
            names_and_values(value, found)
    return found


def main():
    schema_path, man_path = sys.argv[1:3]
    with open(schema_path, encoding="utf-8") as schema:
        wanted = names_and_values(json.load(schema), set())
    man = open(man_path, encoding="utf-8").read()
    man_section = man.split(".Sh JSON DOCUMENT\n")[1].split("\n.Sh ")[0]
    man_told = set(re.findall(r"\bQl ([a-z_]+)", man_section))
    failures = []
    missing = sorted(wanted - man_told)
    if missing:
        failures.append(f"man page does not tell: {', '.join(missing)}")
    for failure in failures:
        print(failure)
    print(f"{len(wanted)} names and values; {0 if failures else 1} passed, "
          f"{1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
