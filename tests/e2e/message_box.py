#!/usr/bin/python3
"""Reads or answers a native message box the way a screen reader would, over the accessibility
bus (AT_SPI_BUS_ADDRESS): the GTK dialog carries no text that X itself could show.

  message_box.py read  PID   prints JSON: the texts of the alert boxes of process PID, and
                             the label of the button Return presses ("default")
  message_box.py press PID LABEL   presses the button LABEL of that process's alert box
  message_box.py key PID KEYSYM X Y   types the key (X keysym name, "Return") into that box,
                                   whose middle is at X, Y on the screen, as a user would
"""
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The action calls are flagged deprecated in favour of ones this version does not have yet.
warnings.simplefilter("ignore", DeprecationWarning)


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def alerts_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for node in walk(app):
            try:
                if node.get_role() == Atspi.Role.ALERT:
                    yield node
            except Exception:
                continue


def texts(alert):
    labels = [n.get_name() for n in walk(alert) if n.get_role() == Atspi.Role.LABEL]
    buttons = [n.get_name() for n in walk(alert) if n.get_role() == Atspi.Role.PUSH_BUTTON]
    default = [
        n.get_name()
        for n in walk(alert)
        if n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_state_set().contains(Atspi.StateType.IS_DEFAULT)
    ]
    return {"labels": [text for text in labels if text], "buttons": buttons, "default": default[0] if default else None}


def press(alert, label):
    for node in walk(alert):
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == label:
            for i in range(Atspi.Action.get_n_actions(node)):
                if Atspi.Action.get_action_name(node, i) == "click":
                    return Atspi.Action.do_action(node, i)
    return False


def key(alert, keysym, where):
    # The box takes keys while the pointer is over it (no window manager hands out the focus); X
    # knows where it is, the box itself may not.
    x, y = where
    Atspi.generate_mouse_event(x, y, "abs")
    Gdk_keyval = {"Return": 0xFF0D, "Escape": 0xFF1B}[keysym]
    return Atspi.generate_keyboard_event(Gdk_keyval, None, Atspi.KeySynthType.SYM)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("read", "press", "key"):
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(argv[2])
    alerts = list(alerts_of(pid))
    if argv[1] == "read":
        print(json.dumps([texts(a) for a in alerts]))
        return 0
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "key":
        return 0 if alerts and key(alerts[0], argv[3], (int(argv[4]), int(argv[5]))) else 1
    return 0 if any(press(a, argv[3]) for a in alerts) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
