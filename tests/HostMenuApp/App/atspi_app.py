#!/usr/bin/python3
"""Reads and drives the tray application's windows over AT-SPI for its desktop
tests, as an outside observer and a user would. The element's process is PID.

  texts PID               the role and name of every showing element, one per
                          line ("label<TAB>name", line feeds written as \\n)
  press PID ROLE NAME     performs the first action (press, toggle) of the
                          first showing element with that role and name; prints
                          "done", or nothing when there is none
  focus PID ROLE NAME     gives that element the keyboard focus; prints "done"
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def showing(root, depth=40):
    """Breadth first, skipping what is not on screen."""
    queue = [(root, 0)]
    while queue:
        element, level = queue.pop(0)
        states = element.get_state_set()
        if element is not root and not states.contains(Atspi.StateType.SHOWING):
            continue
        yield element
        if level >= depth:
            continue
        for i in range(element.get_child_count()):
            child = element.get_child_at_index(i)
            if child is not None:
                queue.append((child, level + 1))


def main():
    Atspi.set_timeout(5000, -1)
    command, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        return
    if command == "texts":
        for element in showing(app):
            name = (element.get_name() or "").replace("\n", "\\n")
            print("%s\t%s" % (element.get_role_name(), name))
    elif command in ("press", "focus"):
        role, name = sys.argv[3], sys.argv[4]
        for element in showing(app):
            if element.get_role_name() == role and element.get_name() == name:
                if command == "press":
                    element.do_action(0)
                else:
                    element.grab_focus()
                print("done")
                return


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # an application that stops answering reads as nothing
        print("error: %s" % error, file=sys.stderr)
