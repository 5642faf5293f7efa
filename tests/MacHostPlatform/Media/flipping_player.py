#!/usr/bin/python3
"""An MPRIS player that flips between Playing and Paused every INTERVAL_MS, each
flip announcing its whole state: a title of TITLE_BYTES, a cover file and the
flip's number as its track id (/flip/<n>). After FLIPS flips it stops (Stopped)
and writes the number into DONE_FILE. GDBus builds and sends its messages, so a
large title costs little per flip.

With ANSWER_DELAY_MS, a flip only says that its properties changed (the signal
carries no values), and each reading of them is answered that many milliseconds
later, without holding up the flips; the number of readings answered so far is
kept in DONE_FILE.readings.

usage: flipping_player.py NAME TITLE_BYTES COVER_PATH INTERVAL_MS FLIPS DONE_FILE [ANSWER_DELAY_MS]
"""
import os
import sys

from gi.repository import Gio, GLib

name, title_bytes, cover, interval_ms, flips, done_file = sys.argv[1:7]
interval_ms, flips = int(interval_ms), int(flips)
answer_delay_ms = int(sys.argv[7]) if len(sys.argv) > 7 else None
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
state = {'status': 'Playing', 'count': 0, 'readings': 0}


def player_properties():
    metadata = GLib.Variant('a{sv}', {'xesam:title': title, 'mpris:artUrl': art,
                                      'mpris:trackid': GLib.Variant('o', '/flip/%d' % state['count'])})
    return {'PlaybackStatus': GLib.Variant('s', state['status']), 'Metadata': metadata}


def properties(interface):
    if interface == PLAYER:
        return player_properties()
    return {'DesktopEntry': GLib.Variant('s', name), 'Identity': GLib.Variant('s', name)}


def answer(method, parameters, invocation):
    if method == 'GetAll':
        invocation.return_value(GLib.Variant('(a{sv})', (properties(parameters[0]),)))
    else:
        invocation.return_value(GLib.Variant('(v)', (properties(parameters[0])[parameters[1]],)))
    state['readings'] += 1
    if answer_delay_ms is not None:
        # Replaced whole, so that a reader never sees the file emptied for the write.
        with open(done_file + '.readings.new', 'w') as readings:
            readings.write(str(state['readings']))
        os.replace(done_file + '.readings.new', done_file + '.readings')
    return False


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if answer_delay_ms is None:
        answer(method, parameters, invocation)
    else:
        GLib.timeout_add(answer_delay_ms, answer, method, parameters, invocation)


def flip():
    state['count'] += 1
    last = state['count'] >= flips
    state['status'] = 'Stopped' if last else ('Paused' if state['status'] == 'Playing' else 'Playing')
    announced = (PLAYER, {}, ['PlaybackStatus', 'Metadata']) if answer_delay_ms is not None \
        else (PLAYER, player_properties(), [])
    bus.emit_signal(None, PATH, 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
                    GLib.Variant('(sa{sv}as)', announced))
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
