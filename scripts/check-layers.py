#!/usr/bin/env python3
"""Fails when an include crosses the layers of the tree the wrong way.

core/ and gui/ are stacks of folders: a folder may include its own headers and those of the
folders below it, never one above. Nothing in core/ includes gui/, nor a Qt GUI, Widgets or
Charts header; includes name their library ("core/...", "gui/..."), so relative paths are
refused. The simulator (sim/) is an independent oracle: of core it uses only the folders up
to the model, never the ports, the engine or the device controllers.
A device type lives in its folders (core/devices/<type>/, gui/panels/<type>/): type folders
never include each other (a family folder such as iomodule/ serves its members), and from
outside them a type is included only by the one registration file on each side.
Usage: check-layers.py [ROOT] (default: the folder above this script)."""
import os
import re
import sys

# Lowest first. Folders on one level may include each other.
CORE_LAYERS = [
    ["util"],
    ["config"],
    ["modbus"],
    ["model"],
    ["port"],
    ["engine"],
    ["events"],
    # Event forwarding and the options: the device types use them (a converter's targets).
    ["notify", "options"],
    ["devices"],
    ["tools"],
    ["project"],
    # Clients of the open project: they follow the session and read its lines and devices.
    ["sensors"],
    # The sensor store forwarded to a central server.
    ["historian"],
    # The command server shows all of the above (the metrics: the store, the forwarder).
    ["cmdserver"],
    # The broker bridge: publishes what the command server's replies hold.
    ["mqtt"],
]
GUI_LAYERS = [
    ["widgets"],
    # The pages of the subsystems.
    ["events", "notify", "options", "sensors", "tools"],
    ["panels"],
    ["project"],
    ["shell"],
]
# The highest core folder the simulator may use.
SIM_CORE_TOP = "model"
# Device type folders, and the family folders that several types share.
TYPE_FOLDERS = {"q500gw", "t240x4", "t340rz"}
FAMILIES = {"iomodule": {"t240x4", "t340rz"}}
# Where a type folder sits in each library.
TYPE_HOMES = {"core": "devices", "gui": "panels"}
# The files that register the types, one per library.
REGISTRATION_FILES = {"core/devices/BuiltinDeviceTypes.cpp", "gui/panels/BuiltinDeviceViews.cpp"}

QT_MODULES_NOT_IN_CORE = ["QtGui", "QtWidgets", "QtCharts", "QtOpenGL", "QtOpenGLWidgets"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def levels(layers):
    return {folder: i for i, level in enumerate(layers) for folder in level}


LEVELS = {"core": levels(CORE_LAYERS), "gui": levels(GUI_LAYERS)}


def qt_headers(modules):
    """Header names of the Qt modules that core must not use, from the installed Qt."""
    names = set()
    for base in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6"):
        for module in modules:
            folder = os.path.join(base, module)
            if os.path.isdir(folder):
                names.update(f for f in os.listdir(folder) if f.startswith("Q") and "." not in f)
    return names


def type_folder(parts):
    """The type or family folder a path ("core/devices/q500gw/...") lies in, else None."""
    if len(parts) > 3 and TYPE_HOMES.get(parts[0]) == parts[1] and (parts[2] in TYPE_FOLDERS or parts[2] in FAMILIES):
        return parts[2]
    return None


def may_use_type(own, other):
    """Whether a file in type folder `own` may include one in type folder `other`."""
    return other == own or own in FAMILIES.get(other, ())


def check_include(rel, parts, target, script):
    """The problem with one quoted include of the file at `rel`, or None."""
    top = parts[0]
    tparts = target.split("/")
    if tparts[0] not in ("core", "gui"):
        if top in ("app", "sim"):  # the programs' own files sit beside each other
            return None
        return 'name the library ("core/...", "gui/...")'
    if top in ("core", "sim") and tparts[0] == "gui":
        return f"{top} never includes gui"
    if top == "sim":
        if len(tparts) > 2 and (tparts[1] not in LEVELS["core"] or LEVELS["core"][tparts[1]] > LEVELS["core"][SIM_CORE_TOP]):
            return f"sim uses core only up to core/{SIM_CORE_TOP}, not core/{tparts[1]}"
        return None
    own_type, other_type = type_folder(parts), type_folder(tparts)
    if other_type:
        if own_type and not may_use_type(own_type, other_type):
            return f"type folder {own_type} may not include type folder {other_type}"
        if not own_type and rel not in REGISTRATION_FILES:
            return "a device type is included only by a registration file"
    if top == tparts[0] and len(tparts) > 2 and len(parts) > 2:
        own, other = parts[1], tparts[1]
        level = LEVELS[top]
        if own not in level or other not in level:
            return f"folder not in the layer list of {script}"
        if level[other] > level[own]:
            return f"{top}/{own} may not include {top}/{other}, a layer above it"
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    script = os.path.basename(__file__)
    forbidden_qt = qt_headers(QT_MODULES_NOT_IN_CORE)
    problems = []
    for top in ("core", "gui", "app", "sim"):  # the libraries, the programs that wire them, the simulator
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                parts = rel.split("/")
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
                    problem = check_include(rel, parts, target, script)
                    if problem:
                        problems.append(f"{where}: {problem}")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) cross the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
