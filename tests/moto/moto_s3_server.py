"""moto's server, verifying each signature over the request URI as it was sent.

moto checks a signature against the URL that its web framework rebuilds from
the decoded path and query. That rebuilding re-quotes characters its own way
("/" inside a query value, "+", non-ASCII bytes), so a request signed the way
S3 wants it ("prefix=a%2Fb") is refused as a bad signature. S3 itself
verifies the bytes the client sent; so does moto once the rebuilt URL is the
one the client sent. Everything else is moto unchanged.

Arguments are those of "python3 -m moto.server".
"""
import sys

from werkzeug.wrappers import Request

_rebuilt_url = Request.url


def _url_as_sent(self):
    raw = self.environ.get("RAW_URI") or self.environ.get("REQUEST_URI")
    if not raw:
        return _rebuilt_url.__get__(self, Request)
    return f"{self.scheme}://{self.host}{raw}"


Request.url = property(_url_as_sent)

from moto.server import main  # noqa: E402  (after the patch)

if __name__ == "__main__":
    sys.exit(main())
