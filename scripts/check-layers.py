#!/usr/bin/env python3
"""Fails when an include crosses the layers of the tree the wrong way.

core/ is a stack of folders: a folder may include its own headers and those of the folders
below it, never one above. Nothing in core/ includes gui/, nor a Qt GUI, Widgets or Charts
header; includes name their library ("core/...", "gui/..."), so relative paths are refused.
Usage: check-layers.py [ROOT] (default: the folder above this script)."""
import os
import re
import sys

# Lowest first. Folders on one level may include each other.
LAYERS = [
    ["util"],
    ["config"],
    ["modbus"],
    ["model"],
    ["port"],
    ["engine"],
    ["events"],
    ["devices"],
    ["notify", "options"],
    ["tools"],
    ["project"],
    # Clients of the open project: they follow the session and read its lines and devices.
    ["cmdserver", "sensors"],
    # The broker bridge: publishes what the command server's replies hold.
    ["mqtt"],
]
LEVEL = {folder: i for i, level in enumerate(LAYERS) for folder in level}
QT_MODULES_NOT_IN_CORE = ["QtGui", "QtWidgets", "QtCharts", "QtOpenGL", "QtOpenGLWidgets"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def qt_headers(modules):
    """Header names of the Qt modules that core must not use, from the installed Qt."""
    names = set()
    for base in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6"):
        for module in modules:
            folder = os.path.join(base, module)
            if os.path.isdir(folder):
                names.update(f for f in os.listdir(folder) if f.startswith("Q") and "." not in f)
    return names


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    forbidden_qt = qt_headers(QT_MODULES_NOT_IN_CORE)
    problems = []
    for top in ("core", "gui", "app"):  # libraries, and the program that wires them
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                parts = rel.split(os.sep)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    kind, target = m.group(1), m.group(2)
                    line = text.count("\n", 0, m.start()) + 1
                    where = f"{rel}:{line}: {target}"
                    if kind == "<":
                        module = target.split("/")[0]
                        if top == "core" and (target in forbidden_qt or module in QT_MODULES_NOT_IN_CORE):
                            problems.append(f"{where}: core links no Qt GUI, Widgets or Charts module")
                        continue
                    if target.endswith(".moc"):
                        continue
                    tparts = target.split("/")
                    if tparts[0] not in ("core", "gui"):
                        if top == "app":  # the program's own files sit beside each other
                            continue
                        problems.append(f'{where}: name the library ("core/...", "gui/...")')
                        continue
                    if top == "core" and tparts[0] == "gui":
                        problems.append(f"{where}: core never includes gui")
                        continue
                    if top == "core" and tparts[0] == "core" and len(tparts) > 2:
                        own, other = parts[1], tparts[1]
                        if own not in LEVEL or other not in LEVEL:
                            problems.append(f"{where}: folder not in the layer list of {os.path.basename(__file__)}")
                        elif LEVEL[other] > LEVEL[own]:
                            problems.append(f"{where}: core/{own} may not include core/{other}, a layer above it")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) cross the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
