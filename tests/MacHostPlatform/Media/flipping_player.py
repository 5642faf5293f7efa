#!/usr/bin/python3
"""An MPRIS player that flips between Playing and Paused every INTERVAL_MS, each
flip announcing its whole state: a title of TITLE_BYTES, a cover file and the
flip's number as its track id (/flip/<n>). After FLIPS flips it stops (Stopped)
and writes the number into DONE_FILE. GDBus builds and sends its messages, so a
large title costs little per flip.

usage: flipping_player.py NAME TITLE_BYTES COVER_PATH INTERVAL_MS FLIPS DONE_FILE
"""
import sys

from gi.repository import Gio, GLib

name, title_bytes, cover, interval_ms, flips, done_file = sys.argv[1:]
interval_ms, flips = int(interval_ms), int(flips)
PATH = '/org/mpris/MediaPlayer2'
PLAYER = 'org.mpris.MediaPlayer2.Player'
PROPERTIES = Gio.DBusNodeInfo.new_for_xml('''
<node><interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
</interface></node>''').interfaces[0]

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
title = GLib.Variant('s', 'T' * int(title_bytes))
art = GLib.Variant('s', 'file://' + cover)
state = {'status': 'Playing', 'count': 0}


def player_properties():
    metadata = GLib.Variant('a{sv}', {'xesam:title': title, 'mpris:artUrl': art,
                                      'mpris:trackid': GLib.Variant('o', '/flip/%d' % state['count'])})
    return {'PlaybackStatus': GLib.Variant('s', state['status']), 'Metadata': metadata}


def properties(interface):
    if interface == PLAYER:
        return player_properties()
    return {'DesktopEntry': GLib.Variant('s', name), 'Identity': GLib.Variant('s', name)}


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == 'GetAll':
        invocation.return_value(GLib.Variant('(a{sv})', (properties(parameters[0]),)))
    else:
        invocation.return_value(GLib.Variant('(v)', (properties(parameters[0])[parameters[1]],)))


def flip():
    state['count'] += 1
    last = state['count'] >= flips
    state['status'] = 'Stopped' if last else ('Paused' if state['status'] == 'Playing' else 'Playing')
    bus.emit_signal(None, PATH, 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
                    GLib.Variant('(sa{sv}as)', (PLAYER, player_properties(), [])))
    if last:
        bus.flush_sync(None)
        with open(done_file, 'w') as done:
            done.write(str(state['count']))
    return not last


bus.register_object(PATH, PROPERTIES, on_call, None, None)
bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
              GLib.Variant('(su)', ('org.mpris.MediaPlayer2.' + name, 0)), None, Gio.DBusCallFlags.NONE, -1, None)
GLib.timeout_add(interval_ms, flip)
GLib.MainLoop().run()
