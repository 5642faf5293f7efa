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
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from atspi_apps import Atspi, application  # noqa: E402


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
