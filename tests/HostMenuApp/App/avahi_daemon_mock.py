'''python-dbusmock template: the Avahi daemon as its clients see it on a private
system bus. Its server runs, its service browsers find nothing, and its entry
groups accept any service. Tests start and stop it to stand for the daemon
starting and stopping, without touching the machine's own daemon, of which only
one may run.'''

import dbus

BUS_NAME = 'org.freedesktop.Avahi'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.freedesktop.Avahi.Server'
SYSTEM_BUS = True

# AvahiServerState: the host name is established.
SERVER_RUNNING = 2
API_VERSION = 515


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('GetAPIVersion', '', 'u', 'ret = dbus.UInt32(%d)' % API_VERSION),
        ('GetVersionString', '', 's', 'ret = "avahi 0.8"'),
        ('GetState', '', 'i', 'ret = %d' % SERVER_RUNNING),
        ('GetHostName', '', 's', 'ret = "vemora-test"'),
        ('GetHostNameFqdn', '', 's', 'ret = "vemora-test.local"'),
        ('GetDomainName', '', 's', 'ret = "local"'),
        ('GetLocalServiceCookie', '', 'u', 'ret = dbus.UInt32(1)'),
    ])
    mock.objects_made = 0


def new_object(self, kind, methods):
    self.objects_made += 1
    path = '/Client1/%s%d' % (kind, self.objects_made)
    self.AddObject(path, 'org.freedesktop.Avahi.' + kind, {}, [('Free', '', '', '')] + methods)
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='iissu', out_signature='o')
def ServiceBrowserNew(self, _interface, _protocol, _service_type, _domain, _flags):
    return new_object(self, 'ServiceBrowser', [])


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='o')
def EntryGroupNew(self):
    return new_object(self, 'EntryGroup', [
        ('AddService', 'iiussssqaay', '', ''),
        ('Commit', '', '', ''),
        ('Reset', '', '', ''),
        ('GetState', '', 'i', 'ret = 0'),
        ('IsEmpty', '', 'b', 'ret = True'),
    ])
