#!/usr/bin/python3
"""Reads a browser's state over AT-SPI for the browser desktop tests, as an
outside observer: `title PID` prints the active window's name, `tabs PID` the
number of tabs, `focused PID ID` "yes" when the element with that id attribute
has the keyboard focus."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from atspi_apps import Atspi, application  # noqa: E402


def walk(root, depth=14):
    """Breadth first, outside web-page content."""
    queue = [(root, 0)]
    while queue:
        element, level = queue.pop(0)
        yield element
        if level >= depth or element.get_role() == Atspi.Role.DOCUMENT_WEB:
            continue
        for i in range(element.get_child_count()):
            child = element.get_child_at_index(i)
            if child is not None:
                queue.append((child, level + 1))


def main():
    Atspi.set_timeout(2000, -1)
    command, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        return
    if command == "title":
        frames = [app.get_child_at_index(i) for i in range(app.get_child_count())]
        frames = [f for f in frames if f is not None and f.get_role() == Atspi.Role.FRAME]
        active = [f for f in frames if f.get_state_set().contains(Atspi.StateType.ACTIVE)]
        chosen = (active or frames or [None])[0]
        print(chosen.get_name() if chosen is not None else "")
    elif command == "tabs":
        print(sum(1 for e in walk(app) if e.get_role() == Atspi.Role.PAGE_TAB))
    elif command == "focused":
        for element in walk(app):
            if (element.get_attributes() or {}).get("id") == sys.argv[3]:
                focused = element.get_state_set().contains(Atspi.StateType.FOCUSED)
                print("yes" if focused else "no")
                return


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # a browser that stops answering reads as nothing
        print("error: %s" % error, file=sys.stderr)
