#!/usr/bin/env python3
"""A print server that stops taking a document halfway: listens at LISTEN,
passes every connection on to the server at TARGET, and once a client has
sent LIMIT bytes on one connection (only a document is that long) reads no
more from it until the file RELEASE exists. With TRICKLE, it reads that many
bytes every tenth of a second meanwhile, as a server that takes the document
ever so slowly."""
import os
import socket
import sys
import threading
import time

listen_path, target, limit, release = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
trickle = int(sys.argv[5]) if len(sys.argv) > 5 else 0


def pump(src, dst, stalls):
    sent = 0
    while True:
        if stalls and sent >= limit and not os.path.exists(release):
            if trickle == 0:
                time.sleep(0.05)
                continue
            time.sleep(0.1)
            data = src.recv(trickle)
        else:
            data = src.recv(65536)
        if not data:
            break
        dst.sendall(data)
        sent += len(data)
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


server = socket.socket(socket.AF_UNIX)
server.bind(listen_path)
server.listen(16)
while True:
    client, _ = server.accept()
    upstream = socket.socket(socket.AF_UNIX)
    upstream.connect(target)
    threading.Thread(target=pump, args=(client, upstream, True), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client, False), daemon=True).start()
