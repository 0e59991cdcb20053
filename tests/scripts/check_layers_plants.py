#!/usr/bin/env python3
"""The layer check catches each kind of forbidden include: a copy of the tree passes, then one
include of each kind is planted in it and the check must fail naming that include; an
allowed one (a type using its family folder) must pass.
Usage: check_layers_plants.py ROOT"""
import os
import shutil
import subprocess
import sys
import tempfile

# (file to plant in, line to add, text the report must hold; None: the check must pass)
PLANTS = [
    ("core/util/NumberText.cpp", '#include "core/project/TzSession.h"', "core/util may not include core/project"),
    ("core/model/TzTag.cpp", '#include "gui/widgets/TzTheme.h"', "core never includes gui"),
    ("core/model/TzTag.cpp", "#include <QWidget>", "core links no Qt GUI"),
    ("core/model/TzTag.cpp", '#include "../util/XmlUtils.h"', "name the library"),
    ("core/planted/Planted.cpp", '#include "core/util/XmlUtils.h"', "folder not in the layer list"),
    ("gui/widgets/TzTheme.cpp", '#include "gui/project/TfrmProject.h"', "gui/widgets may not include gui/project"),
    ("gui/sensors/TfrChartView.cpp", '#include "gui/panels/TzDeviceView.h"', "gui/sensors may not include gui/panels"),
    ("sim/SimSlave.cpp", '#include "core/engine/TzLine.h"', "sim uses core only up to core/model"),
    ("sim/SimSlave.cpp", '#include "core/port/TzFreePort.h"', "sim uses core only up to core/model"),
    ("sim/SimSlave.cpp", '#include "gui/widgets/TzTheme.h"', "sim never includes gui"),
    ("core/devices/t240x4/TzT240X4Controller.cpp", '#include "core/devices/q500gw/TzQ500GwState.h"',
     "type folder t240x4 may not include type folder q500gw"),
    ("gui/panels/t340rz/TfrT340_RZ_0010.cpp", '#include "gui/panels/q500gw/TzRelayPanel.h"',
     "type folder t340rz may not include type folder q500gw"),
    ("core/devices/iomodule/IoModuleParsers.cpp", '#include "core/devices/t240x4/T240X4Type.h"',
     "type folder iomodule may not include type folder t240x4"),
    ("core/project/TzSession.cpp", '#include "core/devices/t240x4/T240X4Type.h"',
     "a device type is included only by a registration file"),
    ("gui/project/TfrmProject.cpp", '#include "gui/panels/t240x4/TfrT240_X4.h"',
     "a device type is included only by a registration file"),
    ("app/Headless.cpp", '#include "core/devices/q500gw/TzQ500GwController.h"',
     "a device type is included only by a registration file"),
    ("core/devices/t240x4/TzT240X4Controller.cpp", '#include "core/devices/iomodule/IoModuleParsers.h"', None),
]


def run(check, root):
    return subprocess.run([sys.executable, check, root], capture_output=True, text=True)


def main():
    src = os.path.abspath(sys.argv[1])
    check = os.path.join(src, "scripts", "check-layers.py")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for top in ("core", "gui", "app", "sim"):
            shutil.copytree(os.path.join(src, top), os.path.join(tmp, top))
        clean = run(check, tmp)
        if clean.returncode != 0:
            failures.append("the unchanged tree fails:\n" + clean.stdout)
        for rel, line, expected in PLANTS:
            path = os.path.join(tmp, rel)
            existed = os.path.exists(path)
            if existed:
                with open(path, encoding="utf-8") as f:
                    original = f.read()
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                original = None
            with open(path, "a", encoding="utf-8") as f:
                f.write("\n" + line + "\n")
            result = run(check, tmp)
            if expected is None:
                if result.returncode != 0:
                    failures.append(f"{rel}: {line} was refused:\n{result.stdout}")
            else:
                planted = [l for l in result.stdout.splitlines() if l.startswith(rel + ":")]
                if result.returncode == 0 or not any(expected in l for l in planted):
                    failures.append(f"{rel}: {line} not reported as '{expected}':\n{result.stdout}")
            if existed:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original)
            else:
                os.remove(path)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(PLANTS) - len(failures)}/{len(PLANTS)} plants handled")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
