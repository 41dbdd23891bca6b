#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on 127.0.0.1, port chosen by the system and written to
--port-file once the server listens. Active and passive mode are both served."""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class UnparsableListFS(AbstractedFS):
    """A long list in a form no client knows, to exercise the lookup by the server's spelling."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            yield ("?? %s\r\n" % name).encode("utf8", self.cmd_channel.unicode_errors)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--user", action="append", default=[], help="name:password")
    p.add_argument("--anonymous", action="store_true")
    p.add_argument("--max-cons", type=int, default=0, help="sessions at a time")
    p.add_argument("--home-subdir", default="", help="users log in below root in this folder")
    p.add_argument("--unparsable-list", action="store_true")
    args = p.parse_args()

    logging.basicConfig(level=logging.WARNING)
    auth = DummyAuthorizer()
    home = os.path.join(args.root, args.home_subdir) if args.home_subdir else args.root
    for spec in args.user:
        name, password = spec.split(":", 1)
        auth.add_user(name, password, home, perm="elradfmwMT")
    if args.anonymous:
        auth.add_anonymous(home, perm="elr")

    handler = FTPHandler
    handler.authorizer = auth
    handler.permit_foreign_addresses = False
    handler.banner = "vt test FTP server ready."
    if args.unparsable_list:
        handler.abstracted_fs = UnparsableListFS
    server = FTPServer(("127.0.0.1", 0), handler)
    if args.max_cons:
        # pyftpdlib counts its listening socket among the connections.
        server.max_cons = args.max_cons + 1
    port = server.socket.getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, args.port_file)
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
