#!/usr/bin/python3
"""Reads and drives the accessibility tree of an X session's programs, for tests (XSession).

  atspi.py dump                      every object: depth, role, name, states
  atspi.py wait ROLE NAME [SECONDS]  exit 0 once an object with that role and name shows
  atspi.py gone ROLE NAME [SECONDS]  exit 0 once no such object shows
  atspi.py press ROLE NAME           the object's first action (a click); exit 1 when not found
  atspi.py states ROLE NAME          the object's states, one per line
  atspi.py center ROLE NAME          the screen coordinates of the object's centre: "x y"
  atspi.py menu-item NAME [SECONDS]  the place of item NAME in the open popup menu: "x y width height"

Roles are AT-SPI role names ("push button", "check box", "table cell", "frame"...). Names compare
whole; a NAME ending with "*" matches names that begin with what precedes it.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def walk(node, depth=0):
    yield depth, node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def matches(node, role, name):
    try:
        if node.getRoleName() != role:
            return False
        text = node.name or ""
    except Exception:
        return False
    return text.startswith(name[:-1]) if name.endswith("*") else text == name


def find(role, name):
    desktop = pyatspi.Registry.getDesktop(0)
    for _, node in walk(desktop):
        if matches(node, role, name):
            return node
    return None


def states(node):
    return sorted(pyatspi.stateToString(s) for s in node.getState().getStates())


def in_open_menu(name, seconds):
    """The item NAME of the open popup menu, or None. Qt keeps popup menus out of the tree walked from
    the desktop and makes one known only when one of its items takes the focus: the Down key moves
    the focus in the menu, again each half second until an item has answered (the listener takes a
    moment to reach the program)."""
    found = []

    def heard(event):
        if found or not event.detail1:
            return
        try:
            menu = event.source.parent
            for i in range(menu.childCount):
                child = menu.getChildAtIndex(i)
                if matches(child, "menu item", name):
                    found.append(child)
                    break
        except Exception:
            return
        if found:
            pyatspi.Registry.stop()

    deadline = time.time() + seconds

    def nudge():
        if found or time.time() >= deadline:
            pyatspi.Registry.stop()
            return False
        subprocess.run(["xdotool", "key", "Down"], check=False)
        return True

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
    GLib.timeout_add(500, nudge)
    pyatspi.Registry.start()
    return found[0] if found else None


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    command, rest = argv[0], argv[1:]
    if command == "dump":
        for depth, node in walk(pyatspi.Registry.getDesktop(0)):
            try:
                print("%s%s | %s | %s" % ("  " * depth, node.getRoleName(), node.name, ",".join(states(node))))
            except Exception:
                pass
        return 0
    if command == "menu-item":
        node = in_open_menu(rest[0], float(rest[1]) if len(rest) > 1 else 20)
        if node is None:
            print("not found in an open menu: %r" % rest[0])
            return 1
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d %d %d" % (box.x, box.y, box.width, box.height))
        return 0
    role, name = rest[0], rest[1]
    if command in ("wait", "gone"):
        deadline = time.time() + (float(rest[2]) if len(rest) > 2 else 20)
        while time.time() < deadline:
            present = find(role, name) is not None
            if present == (command == "wait"):
                return 0
            time.sleep(0.2)
        return 1
    node = find(role, name)
    if node is None:
        print("not found: %s %r" % (role, name))
        return 1
    if command == "press":
        node.queryAction().doAction(0)
        return 0
    if command == "states":
        print("\n".join(states(node)))
        return 0
    if command == "center":
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d" % (box.x + box.width // 2, box.y + box.height // 2))
        return 0
    print("unknown command: " + command)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
