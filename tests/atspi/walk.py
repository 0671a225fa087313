#!/usr/bin/env python3
"""The running kabrino window as a screen reader sees it, over the AT-SPI bus.

   walk.py TARGET_FOLDER

kabrino runs already (under the same session bus and display) against a slow server, and
TARGET_FOLDER holds a boot.cfg. On every page of one run, and on the overwrite question and
the result box, every control that takes the focus must show a non-empty name and the role
of what it is; the labels name the path field and the four boxes through the labelled-by
relation; the progress page's bar, lines and file list carry their names. The run is driven
through the controls' own actions, as assistive technology drives it: Browse, the folder
typed into Qt's folder dialog, Next, Next, OverWrite, then Close cancels and the result box
is answered. Prints one line a checked control; exits 1 with the failures listed.
"""

import sys
import time

import pyatspi

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def wait_for(what, probe, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # an object can vanish while it is read
            found = None
        if found:
            return found
        time.sleep(0.2)
    raise SystemExit("walk: no %s after %d s (failures so far: %s)" % (what, seconds, failures))


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "kabrino":
            return app
    return None


def window(app, role, name=None):
    for w in app:
        if w is not None and w.getRole() == role and showing(w) and (name is None or w.name == name):
            return w
    return None


def find(root, role, name=None):
    for node in descendants(root):
        if node.getRole() == role and showing(node) and (name is None or node.name == name):
            return node
    return None


def text_role(root):
    """Qt gives a text field the role text or entry, depending on its version."""
    return pyatspi.ROLE_ENTRY if find(root, pyatspi.ROLE_ENTRY) else pyatspi.ROLE_TEXT


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


TEXT_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY}
ALLOWED_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_TREE,
    pyatspi.ROLE_TREE_TABLE,
    pyatspi.ROLE_LIST,
    pyatspi.ROLE_LABEL,  # a box's text, which can be selected with the keyboard
} | TEXT_ROLES


def check_focusable(place, root, expected):
    """Every focusable control showing under root: a name and an allowed role. expected maps
    the role names a page must hold to how many of them."""
    counts = {}
    for node in descendants(root):
        states = node.getState()
        # A disabled control (Next while the files come) cannot take the focus.
        if not (states.contains(pyatspi.STATE_FOCUSABLE) and states.contains(pyatspi.STATE_SENSITIVE)) \
                or not showing(node):
            continue
        role = node.getRole()
        # The cells of the file list take the focus one by one: the list itself is checked.
        if role in (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_LIST_ITEM,
                    pyatspi.ROLE_TABLE_COLUMN_HEADER, pyatspi.ROLE_COLUMN_HEADER):
            continue
        print("%s: %s %r" % (place, node.getRoleName(), node.name), flush=True)
        if not node.name:
            fail("%s: a focusable %s has no name" % (place, node.getRoleName()))
        if role not in ALLOWED_ROLES:
            fail("%s: %r has the unexpected role %s" % (place, node.name, node.getRoleName()))
        key = "text" if role in TEXT_ROLES else node.getRoleName()
        counts[key] = counts.get(key, 0) + 1
    for role, count in expected.items():
        if counts.get(role, 0) != count:
            fail("%s: %d focusable %s, expected %d (found %s)" % (place, counts.get(role, 0), role, count, counts))


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(relation.getTarget(i).name)
    return names


def check_labelled(place, root, role, label):
    for node in descendants(root):
        if node.getRole() == role and showing(node) and label in labelled_by(node):
            print("%s: %s labelled by %r" % (place, node.getRoleName(), label), flush=True)
            return
    fail("%s: no %s labelled by %r" % (place, role, label))


def check_named(place, root, role, name, description=False):
    node = find(root, role, name)
    if node is None:
        fail("%s: no %s named %r" % (place, role, name))
        return None
    print("%s: %s %r %r" % (place, node.getRoleName(), node.name, node.description), flush=True)
    if description and not node.description:
        fail("%s: %r has no description" % (place, name))
    return node


def main():
    target = sys.argv[1]
    app = wait_for("kabrino on the AT-SPI bus", application)
    main_window = wait_for("main window", lambda: window(app, pyatspi.ROLE_DIALOG, "U盘还原制作工具"))

    # First page.
    check_focusable("target page", main_window, {"push button": 4, "radio button": 1, "text": 1})
    check_labelled("target page", main_window, text_role(main_window), "U盘所在目录:")
    press(wait_for("Browse", lambda: find(main_window, pyatspi.ROLE_PUSH_BUTTON, "浏览")))

    # Qt's own folder dialog: the folder goes into its name field, then its accept button.
    folder = wait_for("folder dialog", lambda: window(app, pyatspi.ROLE_DIALOG, "目标U盘路径"))
    field = None
    for node in descendants(folder):
        if node.getRole() in TEXT_ROLES and showing(node) and node.getState().contains(pyatspi.STATE_EDITABLE):
            field = node
    if field is None:
        raise SystemExit("walk: the folder dialog has no name field")
    field.queryEditableText().setTextContents(target)
    accept = None
    for node in descendants(folder):
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(node) and node.name.replace("&", "") in ("Choose", "Open", "选择"):
            accept = node
    if accept is None:
        raise SystemExit("walk: the folder dialog has no accept button")
    press(accept)
    wait_for("the folder dialog to close", lambda: window(app, pyatspi.ROLE_DIALOG, "目标U盘路径") is None)
    path_field = find(main_window, text_role(main_window))
    text = path_field.queryText()
    if text.getText(0, -1) != target:
        fail("target page: the path field shows %r" % text.getText(0, -1))

    # Second page, once the catalogue is read.
    press(find(main_window, pyatspi.ROLE_PUSH_BUTTON, "下一步"))
    wait_for("selection page", lambda: find(main_window, pyatspi.ROLE_COMBO_BOX))
    time.sleep(0.5)
    check_focusable("selection page", main_window, {"push button": 3, "combo box": 4, "text": 1})
    for label in ("目标平台", "目标系统", "系统版本", "系统定制"):
        check_labelled("selection page", main_window, pyatspi.ROLE_COMBO_BOX, label)
    check_named("selection page", main_window, text_role(main_window), "系统信息")

    # The stick holds boot.cfg: the question comes before the files.
    press(find(main_window, pyatspi.ROLE_PUSH_BUTTON, "下一步"))
    question = wait_for("overwrite question", lambda: window(app, pyatspi.ROLE_DIALOG, "Question"))
    check_focusable("question", question, {"push button": 3})
    press(find(question, pyatspi.ROLE_PUSH_BUTTON, "OverWrite"))

    # Third page, while system.img comes slowly.
    wait_for("the amount of the current file",
             lambda: find(main_window, pyatspi.ROLE_PROGRESS_BAR).description, 60)
    check_focusable("progress page", main_window, {"push button": 2})
    tree = find(main_window, pyatspi.ROLE_TREE) or find(main_window, pyatspi.ROLE_TREE_TABLE)
    if tree is None or tree.name != "文件列表":
        fail("progress page: no file list named 文件列表")
    else:
        print("progress page: %s %r" % (tree.getRoleName(), tree.name), flush=True)
        rows = [n.name for n in descendants(tree) if ", " in (n.name or "")]
        print("progress page: rows %r" % rows, flush=True)
        if not any(r.startswith("system.img, ") for r in rows):
            fail("progress page: no row reads 'system.img, <state>' (%r)" % rows)
    check_named("progress page", main_window, pyatspi.ROLE_PROGRESS_BAR, "下载进度", description=True)
    check_named("progress page", main_window, pyatspi.ROLE_LABEL, "当前文件", description=True)
    check_named("progress page", main_window, pyatspi.ROLE_LABEL, "速度")

    # Close cancels the run; the result box says so and is answered.
    press(find(main_window, pyatspi.ROLE_PUSH_BUTTON, "关闭"))
    box = wait_for("result box", lambda: window(app, pyatspi.ROLE_ALERT) or window(app, pyatspi.ROLE_DIALOG, "错误"))
    check_focusable("result box", box, {"push button": 1})
    press(find(box, pyatspi.ROLE_PUSH_BUTTON))

    if failures:
        print("walk: %d failure(s)" % len(failures), flush=True)
        return 1
    print("walk: every focusable control named, with its role, on every page", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
