#!/usr/bin/python3
"""Checks the one-way layering of the source folders.

Every quoted include must name a header of the file's own folder or of a folder below it;
the engine folders never see JUCE. The include paths already make most wrong-way includes
fail to build; this also catches the ones a relative path or a system include would sneak in.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()

# folder -> folders it may use (besides itself)
LAYERS = {
    "engine/base": [],
    "engine/net": ["engine/base"],
    "engine/wire": ["engine/net", "engine/base"],
    "engine/codec": ["engine/base"],
    "engine/audio": ["engine/codec", "engine/base"],
    "engine": ["engine/audio", "engine/wire", "engine/codec", "engine/net", "engine/base"],
}
_engine = ["engine", "engine/audio", "engine/wire", "engine/codec", "engine/net", "engine/base"]
# The JUCE layers, bottom to top: each may use every layer before it in this list. The
# processor reaches the services above it (video, OSC, MIDI mapper) through hooks it declares.
_juce = ["discovery", "remote", "plugin", "video", "remote/control", "ui", "remote/dialogs",
         "ui/session", "discovery/panels", "ui/editor", "ui/standalone"]
for _i, _layer in enumerate(_juce):
    LAYERS[_layer] = list(reversed(_juce[:_i])) + _engine
JUCE_FREE = set(_engine)

include_re = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

headers = {}
for layer in LAYERS:
    d = os.path.join(root, layer)
    if os.path.isdir(d):
        headers[layer] = {f for f in os.listdir(d) if os.path.isfile(os.path.join(d, f))}
    else:
        headers[layer] = set()

errors = []
for layer in LAYERS:
    d = os.path.join(root, layer)
    if not os.path.isdir(d):
        continue
    for f in sorted(os.listdir(d)):
        if not f.endswith((".h", ".cpp", ".c")):
            continue
        path = os.path.join(d, f)
        with open(path, encoding="utf-8", errors="replace") as fh:
            for n, line in enumerate(fh, 1):
                m = include_re.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                where = f"{layer}/{f}:{n}"
                if ".." in name.split("/"):
                    errors.append(f"{where}: relative include climbs out of the folder: {name}")
                    continue
                if layer in JUCE_FREE and ("juce" in name.lower()):
                    errors.append(f"{where}: JUCE is not allowed in {layer}: {name}")
                    continue
                if kind == "<":
                    continue
                if name in headers[layer]:
                    continue
                owners = [l for l in LAYERS if name in headers[l]]
                if not owners:
                    continue  # a generated or third-party header
                if not any(o in LAYERS[layer] for o in owners):
                    errors.append(f"{where}: {layer} may not use {owners[0]}/{name}")

for e in errors:
    print(e)
print(f"layering: {len(errors)} problem(s)")
sys.exit(1 if errors else 0)
