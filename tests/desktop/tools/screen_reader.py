#!/usr/bin/python3
r"""Reads and drives an application over AT-SPI, as a screen reader does.

Run it with /usr/bin/python3, whose pyatspi comes from the Debian packages python3-pyatspi
and gir1.2-atspi-2.0, inside a session whose accessibility bus runs (DesktopWorld's
startAccessibility()).

  tree APP                          one line per accessible object of APP
  do APP ROLE NAME ACTION           performs ACTION on the first showing ROLE named NAME;
                                    the action "focus" grabs the focus instead
  type APP ROLE NAME TEXT [--return]
                                    focuses it, sets its text, and with --return presses
                                    Return in it

APP is the application's accessible name, compared without case. The application and the
object are looked for again until --wait seconds (5) have passed, as the tree fills in
asynchronously.

A tree line is two spaces per depth, then the fields
  role | name | description | states | actions [| text]
with states and actions as comma lists, and the text (or the current value) only for
objects with the Text or Value interface. In names and texts, a backslash is written \\,
a line break \n and a vertical bar \|, so " | " only ever separates fields.

Exit status: 0 done, 1 something unexpected (a Python traceback), 2 wrong arguments, 3 no
such application, 4 no such showing object or window, 5 the object lacks the action or
interface, 6 the application or xdotool refused. The last line on standard error says why.
"""

import argparse
import subprocess
import sys
import time

import pyatspi

NO_APPLICATION = 3
NO_OBJECT = 4
NOT_SUPPORTED = 5
REFUSED = 6


class Failure(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def escaped(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("|", "\\|")


def children(accessible):
    """The object's children; those that vanish while being read are left out."""
    found = []
    try:
        count = accessible.childCount
    except Exception:
        return found
    for index in range(count):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            found.append(child)
    return found


def walk(accessible, depth=0):
    """The object and everything below it, depth first, with their depths."""
    yield accessible, depth
    for child in children(accessible):
        yield from walk(child, depth + 1)


def state_names(accessible):
    return [pyatspi.stateToString(state) for state in accessible.getState().getStates()]


def action_names(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(index) for index in range(action.nActions)]


def text_or_value(accessible):
    """The text of a Text object or the current value of a Value object; None otherwise."""
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        pass
    try:
        return "%g" % accessible.queryValue().currentValue
    except NotImplementedError:
        return None


def tree_line(accessible, depth):
    fields = [
        accessible.getRoleName(),
        escaped(accessible.name or ""),
        escaped(accessible.description or ""),
        ",".join(state_names(accessible)),
        ",".join(action_names(accessible)),
    ]
    text = text_or_value(accessible)
    if text is not None:
        fields.append(escaped(text))
    return "  " * depth + " | ".join(fields)


def retrying(find, limit_seconds):
    """find()'s answer, asked again until it has one or the time is up; its Failure then."""
    deadline = time.monotonic() + limit_seconds
    while True:
        try:
            return find()
        except Failure:
            if time.monotonic() >= deadline:
                raise
        time.sleep(0.1)


def application(name, limit_seconds):
    def find():
        for candidate in children(pyatspi.Registry.getDesktop(0)):
            if (candidate.name or "").lower() == name.lower():
                return candidate
        raise Failure(NO_APPLICATION, "no application named %r on the accessibility bus" % name)

    return retrying(find, limit_seconds)


def is_showing(accessible, role, name):
    try:
        return (
            accessible.getRoleName() == role
            and accessible.name == name
            and accessible.getState().contains(pyatspi.STATE_SHOWING)
        )
    except Exception:  # gone while being read
        return False


def showing_object(app, role, name, limit_seconds):
    def find():
        for accessible, _ in walk(app):
            if is_showing(accessible, role, name):
                return accessible
        raise Failure(NO_OBJECT, "no showing %s named %r in %s" % (role, name, app.name))

    return retrying(find, limit_seconds)


def window_of(accessible):
    """The top-level window holding the object: the application's child above it."""
    while accessible.parent is not None and accessible.parent.getRoleName() != "application":
        accessible = accessible.parent
    return accessible


def grab_focus(accessible, role, name):
    try:
        component = accessible.queryComponent()
    except NotImplementedError:
        raise Failure(NOT_SUPPORTED, "the %s %r has no Component interface" % (role, name))
    if not component.grabFocus():
        raise Failure(REFUSED, "the %s %r refused the focus" % (role, name))


def perform(accessible, role, name, wanted):
    if wanted.lower() == "focus":
        grab_focus(accessible, role, name)
        return
    names = action_names(accessible)
    lowered = [action.lower() for action in names]
    if wanted.lower() not in lowered:
        raise Failure(
            NOT_SUPPORTED,
            "the %s %r has no action %r, only: %s" % (role, name, wanted, ", ".join(names)),
        )
    if not accessible.queryAction().doAction(lowered.index(wanted.lower())):
        raise Failure(REFUSED, "the %s %r refused %s" % (role, name, wanted))


def xdotool(*arguments):
    """What xdotool printed, or None when it failed."""
    done = subprocess.run(["xdotool", *arguments], stdout=subprocess.PIPE, text=True)
    return done.stdout if done.returncode == 0 else None


def focus_window_of(accessible):
    """Gives the keyboard of the X server to the window holding the object, as it is for a
    user typing there; Qt's own focus action moves the focus only inside a window."""
    title = window_of(accessible).name
    found = xdotool("search", "--onlyvisible", "--pid", str(accessible.get_process_id()))
    for window in (found or "").split():
        if (xdotool("getwindowname", window) or "").rstrip("\n") == title:
            if xdotool("windowfocus", "--sync", window) is None:
                raise Failure(REFUSED, "xdotool couldn't focus the window %r" % title)
            return
    raise Failure(NO_OBJECT, "no shown X window with the title %r" % title)


def type_text(accessible, role, name, text, commit):
    try:
        editable = accessible.queryEditableText()
    except NotImplementedError:
        raise Failure(NOT_SUPPORTED, "the %s %r has no EditableText interface" % (role, name))
    if commit:
        focus_window_of(accessible)
    grab_focus(accessible, role, name)
    if not editable.setTextContents(text):
        raise Failure(REFUSED, "the %s %r refused the text" % (role, name))
    if commit and xdotool("key", "Return") is None:
        raise Failure(REFUSED, "xdotool couldn't press Return")


def arguments():
    parser = argparse.ArgumentParser(description="Reads and drives an application over AT-SPI.")
    parser.add_argument("--wait", type=float, default=5, help="seconds to look for things")
    commands = parser.add_subparsers(dest="command", required=True)
    tree = commands.add_parser("tree", help="print the accessible tree")
    tree.add_argument("app")
    act = commands.add_parser("do", help="perform an action on an object")
    for name in ("app", "role", "name", "action"):
        act.add_argument(name)
    typing = commands.add_parser("type", help="set the text of an editable object")
    for name in ("app", "role", "name", "text"):
        typing.add_argument(name)
    typing.add_argument("--return", dest="commit", action="store_true", help="press Return")
    return parser.parse_args()


def main():
    options = arguments()
    app = application(options.app, options.wait)
    if options.command == "tree":
        for accessible, depth in walk(app):
            print(tree_line(accessible, depth))
        return
    target = showing_object(app, options.role, options.name, options.wait)
    if options.command == "do":
        perform(target, options.role, options.name, options.action)
    else:
        type_text(target, options.role, options.name, options.text, options.commit)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("screen_reader: %s" % failure, file=sys.stderr)
        sys.exit(failure.status)
