"""What the installer and MSI tests share about a Wine prefix of their own: the names Windows
gives its files, and where the local build's packages put the program, its data and its Start
menu shortcut for the prefix's one user."""

import json
from pathlib import Path

_CONFIG = json.loads((Path(__file__).resolve().parents[2] / "config" / "local.json").read_text())
PRODUCT = _CONFIG["productName"]
IDENTIFIER = _CONFIG["identifier"]


def windows_path(path) -> str:
    """The Windows name of a file of this machine's, on Wine's drive Z."""
    return "Z:" + str(path).replace("/", "\\")


class PrefixLayout:
    """For a prefix class with `path`, the prefix's folder."""

    path: Path

    def windows(self, path) -> str:
        """The Windows name of a file: on drive C when it is inside the prefix, else on Z."""
        drive_c = self.path / "drive_c"
        if str(path).startswith(str(drive_c) + "/"):
            return "C:\\" + str(Path(path).relative_to(drive_c)).replace("/", "\\")
        return windows_path(path)

    def user_folder(self) -> Path:
        users = [p for p in (self.path / "drive_c" / "users").iterdir() if p.name != "Public"]
        assert len(users) == 1, users
        return users[0]

    def install_folder(self) -> Path:
        return self.user_folder() / "AppData" / "Local" / "Programs" / PRODUCT

    def user_data(self) -> Path:
        return self.user_folder() / "AppData" / "Local" / IDENTIFIER

    def shortcut(self) -> Path:
        return (self.user_folder() / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                "Start Menu" / "Programs" / (PRODUCT + ".lnk"))
