#!/usr/bin/python3
"""Reads the window through the accessibility bus, as a screen reader does.

Starts atspi_window (the window on a virtual key), has it open one page after the other, and on
every page walks what the bus shows of the window: every control a user can reach (a button, a
field, a list...) must have a name and the focusable state. On the PIN change page it also types
a PIN into a masked field through the bus and checks that the events the field sends carry no
character of it.

    atspi_check.py ATSPI_WINDOW
Run it inside a private D-Bus session with the accessibility bus started (atspi_test.sh).
"""

import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_LIST,
    pyatspi.ROLE_LIST_BOX,
    pyatspi.ROLE_TREE,
    pyatspi.ROLE_TREE_TABLE,
    pyatspi.ROLE_TABLE,
    pyatspi.ROLE_PAGE_TAB_LIST,
}
# Shown to the user with a name, though not reached by Tab themselves.
NAMED = {pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_IMAGE, pyatspi.ROLE_PAGE_TAB,
         pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TREE_ITEM}
SECRET = "S3cret!9"
PAGES = 8
WAIT_SECONDS = 20


def wait_for(what, check, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.2)
    raise SystemExit("atspi_check: %s did not come within %d s" % (what, seconds))


def application(name):
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        return None
    return wait_for("the application %s on the accessibility bus" % name, find)


def path_of(node):
    parts = []
    while node is not None and node.getRole() != pyatspi.ROLE_APPLICATION:
        parts.append("%s '%s'" % (node.getRoleName(), node.name))
        node = node.parent
    return " / ".join(reversed(parts))


def shown(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def walk(node, visit):
    if node is None or (node.getRole() != pyatspi.ROLE_APPLICATION and not shown(node)):
        return
    visit(node)
    for index in range(node.childCount):
        walk(node.getChildAtIndex(index), visit)


def faults_of(app):
    """The faults of the controls shown now, and how many controls were checked."""
    faults = []
    count = [0]

    def visit(node):
        role = node.getRole()
        if role in INTERACTIVE or role in NAMED:
            count[0] += 1
            if not node.name.strip():
                faults.append("without a name: " + path_of(node))
        if role in INTERACTIVE and not node.getState().contains(pyatspi.STATE_FOCUSABLE):
            faults.append("not focusable: " + path_of(node))

    walk(app, visit)
    if count[0] == 0:
        faults.append("no control at all was found")
    return faults, count[0]


def find(app, role, name):
    found = []

    def visit(node):
        if node.getRole() == role and node.name.startswith(name):
            found.append(node)

    walk(app, visit)
    return found[0] if found else None


def typed_text_events(app):
    """Types SECRET into the new FIDO2 PIN through the bus; returns the events' texts."""
    field = find(app, pyatspi.ROLE_PASSWORD_TEXT, "New PIN")
    if field is None:
        raise SystemExit("atspi_check: no masked field 'New PIN' on the PIN change page")
    texts = []

    def heard(event):
        if event.source == field:
            texts.append(str(event.any_data))

    run_events(heard, "object:text-changed",
               lambda: field.queryEditableText().insertText(0, SECRET, len(SECRET)), 2.5)
    return texts


def run_events(listener, kind, act, seconds):
    """Runs the bus's events for `seconds`, with `act` done at their start."""
    pyatspi.Registry.registerEventListener(listener, kind)
    def once():
        act()
        return False  # not again

    GLib.timeout_add(300, once)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, kind)


def press(button):
    action = button.queryAction()
    for index in range(action.nActions):
        if action.getName(index) == "Press":
            action.doAction(index)
            return
    raise SystemExit("atspi_check: %s cannot be pressed" % path_of(button))


def wrong_pin_alerts(app):
    """Gives a wrong PIN in the Passwords PIN dialog; returns the alerts that show."""
    dialog = find(app, pyatspi.ROLE_DIALOG, "Enter Passwords PIN")
    field = find(dialog, pyatspi.ROLE_PASSWORD_TEXT, "") if dialog else None
    ok = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK") if dialog else None
    if field is None or ok is None:
        raise SystemExit("atspi_check: no PIN field and OK button in the PIN dialog")
    alerts = []

    def heard(event):
        if event.detail1 and event.source.getRole() == pyatspi.ROLE_ALERT:
            alerts.append(event.source.name)

    def give_wrong_pin():
        field.queryEditableText().insertText(0, "0000", 4)
        press(ok)

    run_events(heard, "object:state-changed:showing", give_wrong_pin, 5)
    return alerts


def main():
    window = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)

    def say(command, expected):
        window.stdin.write(command + "\n")
        window.stdin.flush()
        answer = window.stdout.readline().strip()
        if not answer.startswith(expected):
            raise SystemExit("atspi_check: the window answered %r to %r" % (answer, command))
        return answer

    try:
        if window.stdout.readline().strip() != "ready":
            raise SystemExit("atspi_check: the window did not start")
        app = application("atspi_window")
        faults = []
        for _ in range(PAGES):
            page = say("next", "page ")[len("page "):]
            time.sleep(0.5)  # the bus hears of the page's changes after the window made them
            page_faults, checked = faults_of(app)
            print("%s: %d controls checked" % (page, checked))
            faults += ["%s: %s" % (page, fault) for fault in page_faults]
            if page == "pin-change":
                texts = typed_text_events(app)
                print("pin-change: the masked field sent %r" % texts)
                if not texts:
                    faults.append("pin-change: the masked field sent no text event at all")
                leaked = [text for text in texts if any(c in text for c in SECRET if c != "*")]
                faults += ["pin-change: a masked field's event carries %r" % text
                           for text in leaked]
            if page == "pin-dialog":
                alerts = wrong_pin_alerts(app)
                print("pin-dialog: alerts %r" % alerts)
                if not any(a.startswith("PIN validation failed") for a in alerts):
                    faults.append("pin-dialog: no alert for the wrong PIN (heard %r)" % alerts)
        say("next", "done")
        window.wait(timeout=WAIT_SECONDS)
    finally:
        if window.poll() is None:
            window.kill()
    for fault in faults:
        print(fault)
    if faults:
        raise SystemExit("atspi_check: %d fault(s)" % len(faults))
    print("atspi_check: every page read through the bus, no fault")


if __name__ == "__main__":
    main()
