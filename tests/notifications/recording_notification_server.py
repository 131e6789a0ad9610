"""The fake notification server (fake_notification_server.py) as a process of its own, for tests
written in C++: owns org.freedesktop.Notifications on the session bus of its environment, appends
every notification it accepts to RECORD_FILE as one JSON line ({"id", "summary", "body"}), and
prints "notification server ready" once it owns the name. Runs until it is terminated. Needs
python3-gi: run with /usr/bin/python3.

    /usr/bin/python3 recording_notification_server.py RECORD_FILE
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_notification_server import FakeNotificationServer  # noqa: E402


def main():
    record = sys.argv[1]
    server = FakeNotificationServer(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    print("notification server ready", flush=True)
    written = 0
    with open(record, "a", encoding="utf-8") as out:
        while True:
            notes = server.notifications()
            for note in notes[written:]:
                out.write(json.dumps({"id": note["id"], "summary": note["summary"],
                                      "body": note["body"]}) + "\n")
            if len(notes) > written:
                out.flush()
                written = len(notes)
            time.sleep(0.02)


if __name__ == "__main__":
    main()
