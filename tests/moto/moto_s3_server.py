"""moto's server, verifying each signature over the request URI as it was sent.

moto checks a signature against the URL that its web framework rebuilds from
the decoded path and query. That rebuilding re-quotes characters its own way
("/" inside a query value, "+", non-ASCII bytes), so a request signed the way
S3 wants it ("prefix=a%2Fb") is refused as a bad signature. S3 itself
verifies the bytes the client sent; so does moto once the rebuilt URL is the
one the client sent. Everything else is moto unchanged.

Arguments are those of "python3 -m moto.server". Given port 0, the server
takes a free port of the kernel's choice and prints "listening <port>" once it
is bound: a port chosen by the caller and released before this server binds it
could be taken by another program in between.
"""
import os
import sys

from werkzeug.serving import BaseWSGIServer
from werkzeug.wrappers import Request

_rebuilt_url = Request.url


def _url_as_sent(self):
    raw = self.environ.get("RAW_URI") or self.environ.get("REQUEST_URI")
    if not raw:
        return _rebuilt_url.__get__(self, Request)
    return f"{self.scheme}://{self.host}{raw}"


Request.url = property(_url_as_sent)

_log_startup = BaseWSGIServer.log_startup


def _announce_port(self):
    _log_startup(self)
    os.environ["MOTO_PORT"] = str(self.port)
    print(f"listening {self.port}", flush=True)


BaseWSGIServer.log_startup = _announce_port

from moto.server import main  # noqa: E402  (after the patch)

if __name__ == "__main__":
    sys.exit(main())
