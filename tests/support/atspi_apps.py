"""What the AT-SPI reading scripts of the desktop tests share: the application
of a process on the accessibility bus."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402,F401  (the scripts take Atspi from here)


def application(pid):
    """The accessible application of process PID, or None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None
