#!/usr/bin/python3
"""Prints the labels of a registered tray item's menu as one JSON list, read over the session bus
as a tray host reads them (com.canonical.dbusmenu). Its one argument is the item as the watcher
reported it: a bus name, or a bus name followed by the item's object path."""

import json
import sys

from gi.repository import Gio, GLib

item = sys.argv[1]
slash = item.find("/")
name, path = (item, "/StatusNotifierItem") if slash < 0 else (item[:slash], item[slash:])
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
menu = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                     Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
layout = bus.call_sync(name, menu, "com.canonical.dbusmenu", "GetLayout",
                       GLib.Variant("(iias)", (0, -1, ["label"])), None, Gio.DBusCallFlags.NONE, 5000,
                       None).unpack()[1]
labels = []


def walk(node):
    _, properties, children = node
    if "label" in properties and properties["label"]:
        labels.append(properties["label"])
    for child in children:
        walk(child)


walk(layout)
print(json.dumps(labels, ensure_ascii=False))
