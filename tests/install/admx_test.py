#!/usr/bin/env python3
"""The Group Policy templates in packaging/windows: both files well-formed
(xmllint), every policy writes a REG_SZ text value named like a setting's key
under Software\\Policies\\KR460 (the key the Windows form reads policy from),
the required settings are there, and every string and presentation that the
ADMX refers to is in the en-US ADML.
Usage: admx_test.py SOURCE_DIR"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
REQUIRED = {"web_origins", "backends", "timeout_ms", "codepage"}

source = sys.argv[1]
admx = f"{source}/packaging/windows/kr460.admx"
adml = f"{source}/packaging/windows/en-US/kr460.adml"
failures = []


def fail(why):
    failures.append(why)


subprocess.run(["xmllint", "--noout", admx, adml], check=True)

with open(f"{source}/platform/settings_keys.cpp", encoding="utf-8") as f:
    keys = set(re.findall(r'\{"([a-z_]+)", "KR460_[A-Z_]+"', f.read()))
if "timeout_ms" not in keys:
    sys.exit("admx_test: cannot read the settings' keys from platform/settings_keys.cpp")

policies = ET.parse(admx).getroot()
resources = ET.parse(adml).getroot()
strings = {s.get("id") for s in resources.iterfind(".//p:stringTable/p:string", NS)}
presentations = {p.get("id"): p for p in resources.iterfind(".//p:presentationTable/p:presentation", NS)}


def resolve(ref, table, kind):
    m = re.fullmatch(r"\$\(" + kind + r"\.([A-Za-z0-9_]+)\)", ref or "")
    if not m or m.group(1) not in table:
        fail(f"{ref!r} is not a {kind} of the ADML")
        return None
    return m.group(1)


for node in policies.iter():
    if node.get("displayName"):
        resolve(node.get("displayName"), strings, "string")

seen = set()
for policy in policies.iterfind(".//p:policies/p:policy", NS):
    name = policy.get("name")
    if policy.get("key") != "Software\\Policies\\KR460":
        fail(f"{name}: key {policy.get('key')!r} is not Software\\Policies\\KR460")
    if policy.get("class") != "Machine":
        fail(f"{name}: policy is read from HKEY_LOCAL_MACHINE only (class Machine)")
    resolve(policy.get("explainText"), strings, "string")
    shown = resolve(policy.get("presentation"), presentations, "presentation")
    found = policy.find("p:elements", NS)
    elements = list(found) if found is not None else []
    if policy.get("valueName") is not None or len(elements) != 1:
        fail(f"{name}: expected exactly one element and no policy-level value")
        continue
    element = elements[0]
    # Only <text> writes REG_SZ (<decimal> writes REG_DWORD, which is refused).
    if element.tag != f"{{{NS['p']}}}text" or element.get("expandable") == "true":
        fail(f"{name}: the element must be a plain <text> (REG_SZ)")
    value = element.get("valueName")
    if value not in keys:
        fail(f"{name}: valueName {value!r} is not a setting's key")
    if value in seen:
        fail(f"{name}: {value} is set by two policies")
    seen.add(value)
    if shown and not any(c.get("refId") == element.get("id") for c in presentations[shown]):
        fail(f"{name}: the presentation does not show element {element.get('id')}")

if not REQUIRED <= seen:
    fail(f"no policy for {sorted(REQUIRED - seen)}")
for why in failures:
    print(f"admx_test: {why}", file=sys.stderr)
if failures:
    sys.exit(1)
print(f"admx_test: ok: {len(seen)} policies: {', '.join(sorted(seen))}")
