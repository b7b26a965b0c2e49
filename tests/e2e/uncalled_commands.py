#!/usr/bin/env python3
"""Lists the registered commands that no test applet calls.

The command names come from the command tables of the libraries under src/
(rows of the form {"Name", CmdName}); the applets are the call-language
(.qzl) and assembler (.qzs) sources under tests/applets. A .qzl file calls a
command when the name is followed by "(" outside a comment and outside a
string; a .qzs file names it as a string constant (.const "name"), which is
how the assembler reaches a global. Names are compared without case, as the
player registers them.

usage: uncalled_commands.py [--root DIR] [--by-library]
Prints one name a line (with --by-library: "library: name"), exit status 0.
"""
import argparse
import pathlib
import re
import sys

ROW = re.compile(r'\{\s*"([A-Za-z_][A-Za-z0-9_]*)"\s*,\s*&?Cmd[A-Za-z0-9_]*\s*\}')
QZL_CALL = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)\s*\(')
QZS_CONST = re.compile(r'\.const\s+"([A-Za-z_][A-Za-z0-9_]*)"')
STRING = re.compile(r'"(?:\\.|[^"\\])*"')


def registered(src):
    found = {}
    for path in sorted(src.rglob("*.cpp")) + sorted(src.rglob("*.h")):
        if "plugins/include" in str(path):
            continue
        for name in ROW.findall(path.read_text(errors="replace")):
            found.setdefault(name.lower(), (name, path.relative_to(src).parent.as_posix()))
    return found


def called(applets):
    names = set()
    for path in applets.glob("*.qzl"):
        for line in path.read_text(errors="replace").splitlines():
            line = STRING.sub('""', line)
            line = line.split("--", 1)[0]
            names.update(n.lower() for n in QZL_CALL.findall(line))
    for path in applets.glob("*.qzs"):
        for line in path.read_text(errors="replace").splitlines():
            names.update(n.lower() for n in QZS_CONST.findall(line))
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parents[2], type=pathlib.Path)
    parser.add_argument("--by-library", action="store_true")
    args = parser.parse_args()
    commands = registered(args.root / "src")
    used = called(args.root / "tests" / "applets")
    missing = sorted((where, name) for key, (name, where) in commands.items() if key not in used)
    for where, name in missing:
        print(f"{where}: {name}" if args.by_library else name)
    print(f"{len(missing)} of {len(commands)} registered commands are called by no applet", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
