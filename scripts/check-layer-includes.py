#!/usr/bin/env python3
"""Fails when a source of one layer includes a header of a layer it does not link.

Every layer has the same include folder (src/), so the compiler lets any file
include any header; only the linker catches a non-inline use from a layer that
is not linked, and an inline one passes unseen. The build writes each layer's
folder, the folders it leaves to other layers and its links (layer-map.txt);
this check takes the closure of the links a layer may use and refuses every
quoted include of a header that lies in another layer's folder outside it.

It also keeps the README's picture of the layers true: the block between
the two PICTURE_BEGIN/PICTURE_END lines there is drawn from the same map,
top layer first, and a README whose block differs fails the check. With
--fix-readme the block is written anew instead.

    check-layer-includes.py LAYER_MAP SOURCE_ROOT [STAMP] [--readme README [--fix-readme]]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")


def read_map(path):
    layers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, folder, excluded, own, interface = line.split("\t")
            layers[name] = {
                "dir": folder.strip("/"),
                "exclude": [e for e in excluded.split(";") if e and e != "NOTFOUND" and not e.endswith("-NOTFOUND")],
                # A layer's own sources may use every layer it links; what it
                # hands on to the layers above is its public links alone.
                "own": [l for l in own.split(";") if l],
                "interface": [l for l in interface.split(";") if l],
            }
    return layers


def usable(entries, layers):
    """Layer names among link entries; a link-only entry gives no headers."""
    return [e for e in entries if e in layers and not LINK_ONLY.match(e)]


def closure(name, layers):
    reachable = {name}
    stack = usable(layers[name]["own"], layers)
    while stack:
        layer = stack.pop()
        if layer in reachable:
            continue
        reachable.add(layer)
        stack.extend(usable(layers[layer]["interface"], layers))
    return reachable


def owner(relative, layers):
    """The layer whose folder holds a path under src/: the longest folder that does not leave it to another."""
    best, best_len = None, -1
    for name, layer in layers.items():
        folder = layer["dir"]
        if relative != folder and not relative.startswith(folder + "/"):
            continue
        rest = relative[len(folder) + 1 :]
        if any(rest == e or rest.startswith(e + "/") for e in layer["exclude"]):
            continue
        if len(folder) > best_len:
            best, best_len = name, len(folder)
    return best


PICTURE_BEGIN = "<!-- layers: drawn by scripts/check-layer-includes.py from the build's layer map -->"
PICTURE_END = "<!-- end of layers -->"


def short(name):
    return name.removeprefix("lumivare_")


def picture(layers):
    """The layers from the top down: each below every layer that links it."""
    levels = {}

    def level(name):
        if name not in levels:
            below = [level(l) for l in usable(layers[name]["own"], layers)]
            levels[name] = 1 + max(below, default=0)
        return levels[name]

    rows = []
    for name in sorted(layers, key=lambda n: (-level(n), n)):
        links = ", ".join(sorted(short(l) for l in usable(layers[name]["own"], layers))) or "-"
        rows.append((short(name), f"src/{layers[name]['dir']}/", links))
    width = [max(len(r[i]) for r in rows) for i in range(2)]
    lines = [f"{'layer'.ljust(width[0])}  {'folder'.ljust(width[1])}  links"]
    lines += [f"{r[0].ljust(width[0])}  {r[1].ljust(width[1])}  {r[2]}" for r in rows]
    return "```text\n" + "\n".join(lines) + "\n```"


def check_readme(path, layers, fix):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(PICTURE_BEGIN), text.find(PICTURE_END)
    if begin < 0 or end < begin:
        print(f"{path}: no picture of the layers between its two markers", file=sys.stderr)
        return False
    start = begin + len(PICTURE_BEGIN)
    wanted = "\n" + picture(layers) + "\n"
    if text[start:end] == wanted:
        return True
    if fix:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text[:start] + wanted + text[end:])
        return True
    print(f"{path}: the picture of the layers is not the build's; "
          "scripts/check-layer-includes.py LAYER_MAP src STAMP --readme README.md --fix-readme redraws it",
          file=sys.stderr)
    return False


def main():
    args = sys.argv[1:]
    readme, fix = None, "--fix-readme" in args
    args = [a for a in args if a != "--fix-readme"]
    if "--readme" in args:
        at = args.index("--readme")
        readme = args[at + 1]
        del args[at : at + 2]
    layer_map, root = args[0], args[1]
    stamp = args[2] if len(args) > 2 else None
    layers = read_map(layer_map)
    if readme and not check_readme(readme, layers, fix):
        return 1
    allowed = {name: closure(name, layers) for name in layers}
    faults = []
    for folder, _, files in os.walk(root):
        for file in sorted(files):
            if not file.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.join(folder, file)
            relative = os.path.relpath(path, root)
            layer = owner(relative, layers)
            if layer is None:
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                header = match.group(1)
                target = owner(header, layers)
                if target is None or target in allowed[layer]:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                faults.append(f"src/{relative}:{line}: {layer} includes \"{header}\" of {target}, which it does not link")
    if faults:
        print("\n".join(faults), file=sys.stderr)
        print(f"{len(faults)} include(s) run against the layers", file=sys.stderr)
        return 1
    if stamp:
        with open(stamp, "w", encoding="utf-8"):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
