#!/usr/bin/python3
"""Reads and drives a running program through the accessibility bus, as a screen reader does.

Usage: atspi_reader.py PID COMMAND [ARGS...]; prints one JSON object on standard output.

  windows                      the program's windows: [{"name", "role"}]
  tree WINDOW                  the window's controls: every control with role, name,
                               description, value and states, and the unnamed ones
  press WINDOW CONTROL [ITEM...] does the control's first action (press, click, toggle); with
                               ITEMs, that of the item of the menu the control opens
  action WINDOW CONTROL ACTION does the named action ("ShowMenu", "SetFocus", ...)
  set-value WINDOW CONTROL N   sets the value of a slider (the Value interface)
  set-text WINDOW CONTROL TEXT replaces the text of a text field (the EditableText interface)
  menu WINDOW ITEM...          opens the window's menu with its "show menu" action, as a
                               screen reader hears it (the focus moving into the menu), opens
                               each submenu ITEM and presses the last ITEM
  control-menu WINDOW CONTROL ITEM...  the same with the menu of one of the window's controls
                               (its "show menu" action, or a button's press)
  select WINDOW CONTROL ROW    selects a row of a list, tree or table (the Table interface)

WINDOW is a window's name (its title, matched exactly, or "*" for the first window whose
name contains the rest: "*Options"); CONTROL is a control's accessible name, matched exactly
(a name ending in "*" matches the names that start with the rest). Menus are
windows too: an open popup menu is found as "menu" plus its first item's name.
"""

import json
import sys
import time

import pyatspi

# The roles a user acts on or reads; every one of them needs a name. Panels, fillers, scroll
# bars and the window frame are containers, not controls.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_LIST, pyatspi.ROLE_TREE, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE,
    pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_MENU,
    pyatspi.ROLE_LABEL, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_DIAL,
}
# Rows of lists, trees and tables read as items; only so many are looked at.
ITEM_LIMIT = 60


def find_app(pid, timeout=20.0):
    deadline = time.time() + timeout
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        if time.time() > deadline:
            raise SystemExit(json.dumps({"error": "no application with pid %d on the bus" % pid}))
        time.sleep(0.2)


def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            result.append(child)
    return result


def windows(app):
    return [w for w in children(app)
            if w.getState().contains(pyatspi.STATE_SHOWING) or
            w.getState().contains(pyatspi.STATE_VISIBLE)]


def window_matches(window, wanted):
    name = window.name or ""
    if wanted.startswith("*"):
        return wanted[1:] in name
    if wanted.startswith("menu "):
        if window.getRole() not in (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU,
                                    pyatspi.ROLE_WINDOW):
            return False
        items = [c for c in children(window) if c.getRole() in
                 (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU, pyatspi.ROLE_CHECK_MENU_ITEM,
                  pyatspi.ROLE_RADIO_MENU_ITEM)]
        return bool(items) and items[0].name == wanted[5:]
    return name == wanted


def find_window(app, wanted, timeout=10.0):
    deadline = time.time() + timeout
    while True:
        for window in windows(app):
            if window_matches(window, wanted):
                return window
        if time.time() > deadline:
            names = [w.name for w in windows(app)]
            raise SystemExit(json.dumps({"error": "no window %r; windows: %r" % (wanted, names)}))
        time.sleep(0.2)


def value_of(node):
    try:
        value = node.queryValue()
        return value.currentValue
    except NotImplementedError:
        return None
    except Exception:
        return None


def describe(node):
    state = node.getState()
    states = [name for name, flag in (("focusable", pyatspi.STATE_FOCUSABLE),
                                      ("focused", pyatspi.STATE_FOCUSED),
                                      ("enabled", pyatspi.STATE_ENABLED),
                                      ("showing", pyatspi.STATE_SHOWING),
                                      ("checked", pyatspi.STATE_CHECKED),
                                      ("editable", pyatspi.STATE_EDITABLE))
              if state.contains(flag)]
    entry = {"role": node.getRoleName(), "name": node.name or "",
             "description": node.description or "", "states": states}
    value = value_of(node)
    if value is not None:
        entry["value"] = value
    return entry


def walk(node, out, depth=0):
    """The controls under node in tree order; rows of item views only up to ITEM_LIMIT."""
    if depth > 40:
        return
    items = 0
    for child in children(node):
        role = child.getRole()
        is_item = role in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL,
                           pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_ROW,
                           pyatspi.ROLE_TABLE_COLUMN_HEADER, pyatspi.ROLE_TABLE_ROW_HEADER)
        if is_item:
            items += 1
            if items > ITEM_LIMIT:
                continue
        state = child.getState()
        if not state.contains(pyatspi.STATE_SHOWING) and not is_item:
            continue  # hidden controls (other tab pages, hidden buttons) are not read
        if role in CONTROL_ROLES or is_item:
            out.append((child, describe(child)))
        walk(child, out, depth + 1)


def unnamed(entries):
    """The controls a screen reader would read without a name. Empty cells of a table are
    empty values, not unnamed controls; a list item must say something; a label counts when
    it is a control (takes the focus) or explains itself (has a description)."""
    result = []
    for _node, entry in entries:
        if entry["role"] in ("table cell", "tree item", "table row", "row header",
                             "column header", "table column header", "table row header"):
            continue
        if entry["role"] == "label" and not entry["description"] and \
                "focusable" not in entry["states"]:
            continue  # an empty status line says nothing and is passed over
        if not entry["name"].strip():
            result.append(entry)
    return result


def find_control(window, wanted):
    entries = []
    walk(window, entries)
    for node, entry in entries:
        if entry["name"] == wanted or \
                (wanted.endswith("*") and entry["name"].startswith(wanted[:-1])):
            return node
    raise SystemExit(json.dumps({"error": "no control %r in %r; controls: %r" %
                                          (wanted, window.name, [e["name"] for _, e in entries])}))


def do_action(node, wanted=None):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    index = 0
    if wanted is not None:
        lowered = [n.lower() for n in names]
        if wanted.lower() not in lowered:
            raise SystemExit(json.dumps({"error": "no action %r on %r; actions: %r" %
                                                  (wanted, node.name, names)}))
        index = lowered.index(wanted.lower())
    elif not names:
        raise SystemExit(json.dumps({"error": "%r has no action" % node.name}))
    try:
        done = bool(action.doAction(index))
    except Exception as error:
        # A press that opens a modal window answers when the window closes: the action ran.
        if "reply" not in str(error):
            raise
        done = True
    return {"done": done, "action": names[index]}


def strip_mnemonic(text):
    return (text or "").replace("&&", "\0").replace("&", "").replace("\0", "&").strip()


def await_listener(event, timeout=10.0):
    """Waits until the registry lists a listener for event. Registering is asynchronous and
    programs send only the events someone listens for, learning of new listeners from the
    registry's signal: once the registry lists it, that signal has gone out before anything
    this reader sends the program next."""
    from gi.repository import Gio, GLib
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000,
                                None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    # "object:state-changed:focused" as the registry may spell it ("Object:StateChanged:...").
    def plain(name):
        return name.lower().replace(":", "").replace("-", "")

    deadline = time.time() + timeout
    try:
        while True:
            listed = bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                   "org.a11y.atspi.Registry", "GetRegisteredEvents", None,
                                   GLib.VariantType("(a(ss))"), Gio.DBusCallFlags.NONE, 5000,
                                   None).unpack()[0]
            if any(plain(name).startswith(plain(event)) for _bus, name in listed):
                return
            if time.time() > deadline:
                raise SystemExit(json.dumps({"error": "the registry never listed %r" % event}))
            time.sleep(0.05)
    finally:
        bus.close_sync(None)


def open_menu(owner, path, timeout=10.0):
    """Shows the menu of owner (a window or a control) and presses the item at path; the open
    menu is not in the tree of windows (popups never are), so it is found where a screen reader
    finds it: in the focus event of its first item."""
    from gi.repository import GLib
    loop = GLib.MainLoop()
    focused = []

    def on_focus(event):
        try:
            role = event.source.getRole()
        except Exception:
            return
        if role in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU, pyatspi.ROLE_CHECK_MENU_ITEM,
                    pyatspi.ROLE_RADIO_MENU_ITEM) and event.detail1 == 1:
            focused.append(event.source)
            loop.quit()

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    await_listener("object:state-changed:focused")
    # A window or display shows its menu; a button's press opens the one it has.
    action = owner.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    do_action(owner, "ShowMenu" if "showmenu" in names else None)
    GLib.timeout_add(int(timeout * 1000), loop.quit)
    loop.run()
    pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    if not focused:
        raise SystemExit(json.dumps({"error": "no menu item took the focus"}))
    menu = focused[0].parent
    read = []
    for depth, wanted in enumerate(path):
        items = children(menu)
        names = [strip_mnemonic(i.name) for i in items]
        read.append(names)
        if strip_mnemonic(wanted) not in names:
            raise SystemExit(json.dumps({"error": "no item %r in the menu" % wanted,
                                         "menus": read}))
        item = items[names.index(strip_mnemonic(wanted))]
        if depth + 1 < len(path):
            submenus = children(item)
            if not submenus:
                raise SystemExit(json.dumps({"error": "%r opens no menu" % wanted}))
            menu = submenus[0]
        else:
            result = do_action(item)
            result["menus"] = read
            return result
    return {"menus": read}


def main(argv):
    # A press that opens a modal window is answered late; the program stays responsive.
    from gi.repository import Atspi
    Atspi.set_timeout(2500, 20000)
    pid = int(argv[1])
    command = argv[2]
    args = argv[3:]
    app = find_app(pid)
    if command == "windows":
        result = [{"name": w.name, "role": w.getRoleName()} for w in windows(app)]
    elif command == "tree":
        window = find_window(app, args[0])
        entries = []
        walk(window, entries)
        result = {"window": window.name, "role": window.getRoleName(),
                  "description": window.description or "",
                  "controls": [e for _, e in entries], "unnamed": unnamed(entries)}
    elif command == "press":
        # CONTROL, then the items of the menus it opens (a menu bar's "Database", "Close").
        node = find_control(find_window(app, args[0]), args[1])
        for wanted in args[2:]:
            menus = children(node)
            items = children(menus[0]) if menus else []
            names = [strip_mnemonic(i.name) for i in items]
            if strip_mnemonic(wanted) not in names:
                raise SystemExit(json.dumps({"error": "no item %r under %r: %r" %
                                                      (wanted, node.name, names)}))
            node = items[names.index(strip_mnemonic(wanted))]
        result = do_action(node)
    elif command == "action":
        window = find_window(app, args[0])
        node = window if args[1] == "" else find_control(window, args[1])
        result = do_action(node, args[2])
    elif command == "set-value":
        node = find_control(find_window(app, args[0]), args[1])
        node.queryValue().currentValue = float(args[2])
        result = {"value": value_of(node)}
    elif command == "set-text":
        node = find_control(find_window(app, args[0]), args[1])
        editable = node.queryEditableText()
        result = {"done": bool(editable.setTextContents(args[2]))}
    elif command == "menu":
        result = open_menu(find_window(app, args[0]), args[1:])
    elif command == "control-menu":
        result = open_menu(find_control(find_window(app, args[0]), args[1]), args[2:])
    elif command == "select":
        node = find_control(find_window(app, args[0]), args[1])
        result = {"done": bool(node.queryTable().addRowSelection(int(args[2])))}
    else:
        raise SystemExit(json.dumps({"error": "unknown command %r" % command}))
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
