"""The documentation site builds without a warning, and every link inside it
leads somewhere: to a page that exists and, for a #fragment, to an anchor on it.
External links are not fetched (the tests run offline)."""

import subprocess
import sys
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote, urlsplit

import pytest

DOCS = Path(__file__).resolve().parents[2] / "docs"


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.links, self.anchors = [], set()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for name in ("id", "name"):
            if attrs.get(name):
                self.anchors.add(attrs[name])
        target = attrs.get("href") if tag in ("a", "link") else attrs.get("src") if tag in ("img", "script") else None
        if target:
            self.links.append(target)


def test_the_site_builds_and_its_links_resolve(tmp_path):
    pytest.importorskip("sphinx")
    pytest.importorskip("myst_parser")
    done = subprocess.run([sys.executable, "-m", "sphinx", "-W", "-q", "-b", "html", str(DOCS), str(tmp_path)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    pages = {page: Links() for page in tmp_path.rglob("*.html")}
    for page, parsed in pages.items():
        parsed.feed(page.read_text(encoding="utf-8"))
    broken = []
    for page, parsed in pages.items():
        for link in parsed.links:
            parts = urlsplit(link)
            if parts.scheme or link.startswith(("//", "mailto:")):
                continue
            target = (page.parent / unquote(parts.path)).resolve() if parts.path else page
            if not target.exists():
                broken.append(f"{page.name}: {link}")
            elif parts.fragment and target.suffix == ".html":
                anchors = pages[target].anchors if target in pages else set()
                if parts.fragment not in anchors:
                    broken.append(f"{page.name}: {link} (no such anchor)")
    assert not broken, "\n".join(broken)
    api = (tmp_path / "api.html").read_text(encoding="utf-8")
    for name in ("matrix_profile", "multi_profile", "save", "plot"):
        assert f'id="velorin.{name}"' in api
