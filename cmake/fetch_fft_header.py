"""Fetch pocketfft's single header from the NumPy source distribution on PyPI.

pocketfft is not packaged for Debian 12, but NumPy's sdist carries the header
under numpy/fft/pocketfft/. Both the archive and the extracted header are
checked against pinned SHA-256 digests, so nothing unverified reaches the
compiler. The header is cached in --dest and reused while its digest matches.
"""

import argparse
import os
import hashlib
import io
import json
import re
import sys
import tarfile
import urllib.parse
import urllib.request

HEADER_NAME = "pocketfft_hdronly.h"


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def find_sdist_url(index: str, version: str) -> str:
    filename = f"numpy-{version}.tar.gz"
    page = index.rstrip("/") + "/numpy/"
    req = urllib.request.Request(
        page, headers={"Accept": "application/vnd.pypi.simple.v1+json, text/html;q=0.1"}
    )
    with urllib.request.urlopen(req, timeout=120) as resp:
        content_type = resp.headers.get("Content-Type", "")
        body = resp.read()
    if "json" in content_type:
        for entry in json.loads(body)["files"]:
            if entry["filename"] == filename:
                return urllib.parse.urljoin(page, entry["url"])
    else:
        for href in re.findall(r'href="([^"]+)"', body.decode("utf-8", "replace")):
            if href.split("#")[0].endswith("/" + filename):
                return urllib.parse.urljoin(page, href.split("#")[0])
    raise SystemExit(f"{filename} is not listed on {page}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--dest", required=True)
    parser.add_argument("--numpy-version", required=True)
    parser.add_argument("--sdist-sha256", required=True)
    parser.add_argument("--header-sha256", required=True)
    parser.add_argument("--index", default="https://pypi.org/simple")
    args = parser.parse_args()

    target = f"{args.dest}/{HEADER_NAME}"
    try:
        with open(target, "rb") as cached:
            if sha256(cached.read()) == args.header_sha256:
                return 0
    except FileNotFoundError:
        pass

    url = find_sdist_url(args.index, args.numpy_version)
    with urllib.request.urlopen(url, timeout=600) as resp:
        archive = resp.read()
    if sha256(archive) != args.sdist_sha256:
        raise SystemExit(f"checksum mismatch for {url}")

    member = f"numpy-{args.numpy_version}/numpy/fft/pocketfft/{HEADER_NAME}"
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
        extracted = tar.extractfile(member)
        if extracted is None:
            raise SystemExit(f"{member} missing from the archive")
        header = extracted.read()
    if sha256(header) != args.header_sha256:
        raise SystemExit(f"checksum mismatch for {member}")

    os.makedirs(args.dest, exist_ok=True)
    tmp = target + ".part"
    with open(tmp, "wb") as out:
        out.write(header)
    os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
