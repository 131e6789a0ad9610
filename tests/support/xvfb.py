"""An Xvfb display of a test's own: Xvfb picks a free display number and tells it."""

import os
import subprocess
import tempfile

# Xvfb servers started at the same moment may pick the same free number; the one that loses the
# display's lock exits before telling a number. Starting again picks another.
ATTEMPTS = 5


def _start_once(screen):
    r, w = os.pipe()
    messages = tempfile.TemporaryFile()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=messages, start_new_session=True)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                proc.kill()
                proc.wait()
                messages.seek(0)
                return None, messages.read().decode(errors="replace").strip()
            number += chunk
    messages.close()  # Xvfb keeps writing to the file it was given
    return proc, ":" + number.decode().strip()


def start_xvfb(screen="1600x1000x24"):
    """Starts Xvfb on a free display; returns its process and the display's name (":N")."""
    why = ""
    for _ in range(ATTEMPTS):
        proc, found = _start_once(screen)
        if proc:
            return proc, found
        why = found
    raise RuntimeError("Xvfb did not start: " + why)
