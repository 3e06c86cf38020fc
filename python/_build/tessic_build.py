"""A PEP 517 backend that needs only the standard library: the package is
pure Python (it loads the installed libtessic_line with ctypes), so its wheel
is the package's files and the metadata, zipped."""

import base64
import hashlib
import os
import zipfile

NAME = "tessic"
VERSION = "1.0.0"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST_INFO = "%s-%s.dist-info" % (NAME, VERSION)
METADATA = (
    "Metadata-Version: 2.1\n"
    "Name: %s\n"
    "Version: %s\n"
    "Summary: Telephone-line analysis (caller ID, DTMF, diagnostics) over libtessic_line\n"
    "License: MIT\n"
    "Requires-Python: >=3.9\n" % (NAME, VERSION)
)
WHEEL = "Wheel-Version: 1.0\nGenerator: tessic_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    path = os.path.join(metadata_directory, DIST_INFO)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "METADATA"), "w") as f:
        f.write(METADATA)
    with open(os.path.join(path, "WHEEL"), "w") as f:
        f.write(WHEEL)
    return DIST_INFO


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = "%s-%s-py3-none-any.whl" % (NAME, VERSION)
    files = []
    package = os.path.join(HERE, NAME)
    for entry in sorted(os.listdir(package)):
        if entry.endswith(".py"):
            with open(os.path.join(package, entry), "rb") as f:
                files.append(("%s/%s" % (NAME, entry), f.read()))
    files.append((DIST_INFO + "/METADATA", METADATA.encode()))
    files.append((DIST_INFO + "/WHEEL", WHEEL.encode()))
    record = [_record_line(n, d) for n, d in files] + [DIST_INFO + "/RECORD,,"]
    files.append((DIST_INFO + "/RECORD", ("\n".join(record) + "\n").encode()))
    # Written under a temporary name and renamed: never a half-written wheel.
    path = os.path.join(wheel_directory, wheel_name)
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)
    os.replace(path + ".part", path)
    return wheel_name
