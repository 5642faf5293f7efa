#!/usr/bin/python3
"""Takes a port before a program starts, as another program of the user's can,
then runs the program in its place while a child of its own holds the port.
Meant to run in a network namespace of its own (unshare --net), so that the
fixed ports of the machine are left alone; there it brings loopback up first.

  hold_port.py tcp|udp PORT PROGRAM [ARGUMENT...]

The port is bound on every interface, IPv6 and IPv4, as the host binds it. The
holder ends with the program: the kernel kills it when its parent, which the
program now is, ends.
"""
import ctypes
import fcntl
import os
import signal
import socket
import struct
import sys

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
PR_SET_PDEATHSIG = 1


def bring_loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(control, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))


def take(protocol, port):
    kind = socket.SOCK_STREAM if protocol == "tcp" else socket.SOCK_DGRAM
    held = socket.socket(socket.AF_INET6, kind)
    held.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    held.bind(("::", port))
    if kind == socket.SOCK_STREAM:
        held.listen()
    return held


def main():
    protocol, port, program = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    bring_loopback_up()
    held = take(protocol, port)
    parent = os.getpid()
    if os.fork() == 0:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        # The program may have ended before the line above.
        if os.getppid() != parent:
            os._exit(0)
        while True:
            signal.pause()
    held.close()
    os.execvp(program[0], program)


main()
