#!/usr/bin/env python3
"""Prints an even port P of 127.0.0.1 such that nobody holds P or P + 1 now,
below the kernel's range of free ports (an agent listens on P, its file
transfers on P + 1)."""
import random
import socket
import sys

for _ in range(200):
    p = random.randrange(20000, 30000, 2)
    socks = []
    try:
        for q in (p, p + 1):
            s = socket.socket()
            socks.append(s)
            s.bind(("127.0.0.1", q))
        print(p)
        sys.exit(0)
    except OSError:
        pass
    finally:
        for s in socks:
            s.close()
sys.exit("no free port pair found")
