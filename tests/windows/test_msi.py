"""The MSI package under Wine: built by packaging/windows/build_msi.py from stand-in program folders
(the recording program of program_stand_in.cpp and files beside it), read back with msiinfo, then
installed, upgraded, relaunched and uninstalled by Wine's own msiexec, each test in a Wine prefix
of its own. Registry values are read with Wine's reg.exe, files from the prefix's drive.

Wine's msiexec drops doubled quotation marks inside a quoted property value while reading its
command line (Windows' msiexec keeps one of each pair), so the arguments with spaces and quotes
reach the package through the Windows Installer engine itself (windows_msi_engine, the
MsiInstallProductW call msiexec makes once it has read its command line)."""

import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ctest_main  # noqa: E402
from wine_prefix import PrefixLayout, windows_path  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "packaging" / "windows"))
import build_msi  # noqa: E402
from toast_activator import activator_clsid  # noqa: E402

BUILDER = ROOT / "packaging" / "windows" / "build_msi.py"
WINE_RUN = ROOT / "tests" / "support" / "wine-run"
STAND_IN = os.environ.get("OSTREL_PROGRAM_STAND_IN", "")
ENGINE = os.environ.get("OSTREL_MSI_ENGINE", "")
WORK = Path(os.environ.get("OSTREL_MSI_TEST_DIR", "/tmp/ostrel-msi-test")).resolve()
CONFIG = json.loads((ROOT / "config" / "local.json").read_text())
IDENTIFIER = CONFIG["identifier"]
ACTIVATOR_CLSID = activator_clsid(IDENTIFIER)
PRODUCT = CONFIG["productName"]
RUNTIME_CLIENT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {
    "machine": "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_CLIENT,
    "user": "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_CLIENT,
}
UNINSTALL_KEYS = ["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
                  "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"]
OLD_FILES = ["ostrel-desktop.exe", "libsodium.dll", "old-only.dll"]
NEW_FILES = ["ostrel-desktop.exe", "libsodium.dll", "WebView2Loader.dll"]
# "again": another build of the new version (a product code of its own).
PACKAGES = {"old": ("2.0.3", OLD_FILES), "new": ("2.0.4", NEW_FILES),
            "again": ("2.0.4", NEW_FILES)}
INSTALL_FAILURE = 1603
MACHINE_KEY = f"HKLM\\Software\\{CONFIG['publisher']}\\{IDENTIFIER}"
# The program's arguments as the update client writes them into LAUNCHAPPARGS (quotation marks
# doubled for the property), the command line the package starts the program with, and that
# command line's arguments.
ARGUMENTS = [
    ("", "", []),
    ("--from-test", "--from-test", ["--from-test"]),
    ('""two words""', '"two words"', ["two words"]),
    ('""say """"hi""""""', '"say ""hi"""', ['say "hi"']),
    ('--name=""value with space""', '--name="value with space"', ["--name=value with space"]),
    ('""""', '""', [""]),
]


def missing_tools() -> str:
    for tool in ["wixl", "msibuild", "msiinfo", os.environ.get("CXX", "c++")]:
        if not shutil.which(tool):
            return tool
    if not any(os.access(p, os.X_OK) for p in ("/usr/lib/wine/wine64", "/usr/bin/wine64")):
        return "wine64"
    return ""


def package(name) -> Path:
    return WORK / f"{name}.msi"


def build_package(name, config=None):
    """The MSI package of the stand-in program with its files beside it."""
    version, files = PACKAGES.get(name, ("2.0.4", NEW_FILES))
    folder = WORK / name
    folder.mkdir(parents=True)
    for file in files:
        if file == "ostrel-desktop.exe":
            shutil.copy(STAND_IN, folder / file)
        else:
            (folder / file).write_bytes(f"{name} {file}".encode())
    (folder / "program-files.txt").write_text("\n".join(files) + "\n")
    (WORK / f"{name}.json").write_text(json.dumps(config or dict(CONFIG, version=version)))
    command = [sys.executable, str(BUILDER), "local", "--config-file", str(WORK / f"{name}.json"),
               "--program-dir", str(folder), "--output", str(package(name)),
               "--work-dir", str(WORK / f"{name}-work")]
    tool = WORK / "old-work" / "ostrel-mark-bundle"
    if tool.exists():
        command += ["--mark-bundle", str(tool)]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"build_msi failed:\n{done.stderr}")
    return package(name)


def build_packages():
    """The packages every test installs, made once (the CTest fixture windows_msi_packages)."""
    if not STAND_IN or not os.path.exists(STAND_IN):
        raise AssertionError(f"no stand-in program at '{STAND_IN}' (OSTREL_PROGRAM_STAND_IN)")
    if WORK.exists():
        shutil.rmtree(WORK)
    WORK.mkdir(parents=True)
    for name in PACKAGES:
        build_package(name)


def table(path, name) -> list:
    """The rows of one table of a package, as msiinfo exports them (after its three headers)."""
    out = subprocess.run(["msiinfo", "export", str(path), name], capture_output=True, text=True,
                         check=True).stdout
    return [line.split("\t") for line in out.replace("\r", "").splitlines()[3:]]


def properties(path) -> dict:
    return {row[0]: row[1] for row in table(path, "Property")}


class Prefix(PrefixLayout):
    """A Wine prefix of its own, with a WebView2 runtime registered unless told otherwise."""

    def __init__(self, name, runtime=("user", "142.0.3595.94")):
        self.path = WORK / name
        if self.path.exists():
            shutil.rmtree(self.path)
        self.env = dict(os.environ, WINEPREFIX=str(self.path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml,vcruntime140,winemenubuilder.exe=d")
        self.env.pop("OSTREL_WINE_DISPLAY", None)
        self.program_record = WORK / f"{name}-program.txt"
        self.env["OSTREL_PROGRAM_STAND_IN_RECORD"] = windows_path(self.program_record)
        self.records()
        self.run("cmd", "/c", "exit")
        if runtime:
            self.run("reg", "add", RUNTIME_KEYS[runtime[0]], "/v", "pv", "/d", runtime[1], "/f")

    def run(self, *args, check=True):
        """Runs a program and waits until every process of the prefix has ended."""
        done = subprocess.run([str(WINE_RUN), *map(str, args)], env=self.env, capture_output=True,
                              text=True, timeout=300)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=300)
        if check and done.returncode != 0:
            raise AssertionError(f"{args} exited {done.returncode}:\n{done.stderr}")
        return done

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        shutil.rmtree(self.path, ignore_errors=True)

    def msiexec(self, *args) -> int:
        """Wine's own msiexec; its exit status (Wine keeps the low byte of 1603)."""
        return self.run("msiexec", *args, check=False).returncode

    def machine_folder(self) -> Path:
        return self.path / "drive_c" / "Program Files" / PRODUCT

    def registry_values(self, key) -> dict:
        """{name: data} of one key; {} when it does not exist."""
        done = self.run("reg", "query", key, check=False)
        if done.returncode != 0:
            return {}
        values = {}
        for line in done.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) > 2 else ""
        return values

    def uninstall_entries(self) -> dict:
        """{product code: its Apps & features values} of the packages with this product name."""
        entries = {}
        for key in UNINSTALL_KEYS:
            done = self.run("reg", "query", key, check=False)
            for line in done.stdout.splitlines():
                code = line.strip().rsplit("\\", 1)[-1]
                if code.startswith("{"):
                    values = self.registry_values(key + code)
                    if values.get("DisplayName") == PRODUCT:
                        entries[code] = values
        return entries

    def records(self) -> list:
        if not self.program_record.exists():
            return []
        lines = self.program_record.read_text(encoding="utf-8").splitlines()
        self.program_record.unlink()
        return lines


def setUpModule():
    missing = missing_tools()
    if missing:
        raise unittest.SkipTest(f"{missing} is not installed (scripts/setup installs it)")
    if not all(package(name).exists() for name in PACKAGES):
        raise AssertionError(f"no packages in {WORK}: run `test_msi.py build` first")


class Tables(unittest.TestCase):
    """What msiinfo reads in the package: the values of the configuration, the upgrade rules, the
    launch and the shortcut's identifier."""

    def test_the_package_tables(self):
        old = package("old")
        props = properties(old)
        self.assertEqual(props["ProductName"], PRODUCT)
        self.assertEqual(props["ProductVersion"], "2.0.3")
        self.assertEqual(props["Manufacturer"], CONFIG["publisher"])
        self.assertEqual(props["UpgradeCode"], build_msi.upgrade_code(IDENTIFIER))
        self.assertNotIn("ALLUSERS", props, "per user unless an administrator asks")
        # One upgrade code per channel, one product code per package.
        self.assertEqual(properties(package("new"))["UpgradeCode"], props["UpgradeCode"])
        self.assertNotEqual(properties(package("new"))["ProductCode"], props["ProductCode"])
        # The channels' upgrade codes never change: deployments detect the product by them.
        self.assertEqual([build_msi.upgrade_code(json.loads(
            (ROOT / "config" / f"{name}.json").read_text())["identifier"])
            for name in ("production", "beta")],
            ["{F72B9A23-9169-5102-9B3C-2E94BB329610}", "{705DD238-3D6F-5119-8F98-C5E0E2ECC07D}"])

        info = subprocess.run(["msiinfo", "suminfo", str(old)], capture_output=True, text=True,
                              check=True).stdout
        self.assertIn("Template: x64;1033", info)
        self.assertIn("Source: 10 (a)", info, "compressed, no elevation needed")

        sequence = {row[0]: (row[1], int(row[2])) for row in table(old, "InstallExecuteSequence")}
        finalize = sequence["InstallFinalize"][1]
        self.assertLess(finalize, sequence["RemoveExistingProducts"][1])
        self.assertLess(sequence["RemoveExistingProducts"][1], sequence["LaunchApplication"][1])
        self.assertEqual(sequence["LaunchApplication"][0],
                         'AUTOLAUNCHAPP~="True" AND NOT (REMOVE~="ALL")')
        # Older and equal versions are replaced (1: migrate features, 512: the maximum included);
        # newer ones only detected (2), for the downgrade's refusal.
        self.assertEqual(sorted(table(old, "Upgrade")), sorted([
            [props["UpgradeCode"], "", "2.0.3", "", "513", "", "WIX_UPGRADE_DETECTED"],
            [props["UpgradeCode"], "2.0.3", "", "", "2", "", "WIX_DOWNGRADE_DETECTED"]]))
        actions = {row[0]: row[1:] for row in table(old, "CustomAction")}
        # 18 (a program of the File table) + 192 (asynchronous, not waited for).
        self.assertEqual(actions["LaunchApplication"], ["210", "ProgramExe", "[LAUNCHAPPARGS]", ""])
        self.assertEqual(table(old, "MsiShortcutProperty"),
                         [["AppUserModelId", "StartMenuShortcut", "System.AppUserModel.ID",
                           IDENTIFIER],
                          ["ToastActivatorClsid", "StartMenuShortcut",
                           "System.AppUserModel.ToastActivatorCLSID", ACTIVATOR_CLSID]])
        # The toast activator's class, the program with its switch as the local server.
        self.assertIn(["-1", "Software\\Classes\\CLSID\\" + ACTIVATOR_CLSID + "\\LocalServer32", "",
                       '"[INSTALLDIR]ostrel-desktop.exe" -ToastActivated'],
                      [row[1:5] for row in table(old, "Registry")], "per user or per machine")
        files = {row[2]: row[4] for row in table(old, "File")}
        self.assertEqual(sorted(files), sorted(OLD_FILES))
        self.assertRegex(files["ostrel-desktop.exe"], r"^\d+\.\d+\.\d+\.\d+$")


class InstallUninstall(unittest.TestCase):
    def test_quiet_install_then_uninstall_keeps_the_user_data(self):
        prefix = Prefix("install")
        self.addCleanup(prefix.close)
        prefix.user_data().mkdir(parents=True)
        (prefix.user_data() / "notes.txt").write_text("signed in")
        self.assertEqual(prefix.msiexec("/i", windows_path(package("old")), "/quiet"), 0)

        folder = prefix.install_folder()
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(OLD_FILES))
        self.assertTrue(prefix.shortcut().is_file())
        entries = prefix.uninstall_entries()
        self.assertEqual(list(entries), [properties(package("old"))["ProductCode"]])
        entry = next(iter(entries.values()))
        self.assertEqual(entry["DisplayVersion"], "2.0.3")
        self.assertEqual(entry["Publisher"], CONFIG["publisher"])
        self.assertEqual(entry["InstallLocation"].rstrip("\\").lower(),
                         ("C:\\users\\" + prefix.user_folder().name + "\\AppData\\Local\\Programs\\"
                          + PRODUCT).lower())
        self.assertEqual(prefix.records(), [], "no AUTOLAUNCHAPP, no start")
        # The program inside is marked as installed from an MSI package.
        self.assertIn(b"__OSTREL_DESKTOP_BUNDLE_MSI", (folder / "ostrel-desktop.exe").read_bytes())

        self.assertEqual(prefix.msiexec("/x", windows_path(package("old")), "/quiet"), 0)
        self.assertFalse(folder.exists())
        self.assertFalse(prefix.shortcut().exists())
        self.assertEqual(prefix.uninstall_entries(), {})
        self.assertEqual((prefix.user_data() / "notes.txt").read_text(), "signed in")

    def test_per_machine_when_an_administrator_asks(self):
        prefix = Prefix("machine", runtime=("machine", "142.0.3595.94"))
        self.addCleanup(prefix.close)
        self.assertEqual(prefix.msiexec("/i", windows_path(package("old")), "/quiet",
                                        "ALLUSERS=1"), 0)
        self.assertEqual(sorted(p.name for p in prefix.machine_folder().iterdir()),
                         sorted(OLD_FILES))
        self.assertFalse(prefix.install_folder().exists())
        # HKMU: the machine's registry (the shortcut's key path).
        self.assertEqual(prefix.registry_values(MACHINE_KEY),
                         {"VersionCode": "2000003",
                          "InstallDir": "C:\\Program Files\\" + PRODUCT + "\\"})
        self.assertEqual(prefix.registry_values(MACHINE_KEY.replace("HKLM", "HKCU", 1)), {})
        self.assertEqual(len(prefix.uninstall_entries()), 1)
        self.assertEqual(prefix.msiexec("/x", windows_path(package("old")), "/quiet"), 0)
        self.assertFalse(prefix.machine_folder().exists())
        self.assertEqual(prefix.uninstall_entries(), {})


class RuntimeCheck(unittest.TestCase):
    """Missing, empty and 0.0.0.0 mean no WebView2 runtime: the package ends with an error and
    installs nothing."""

    CASES = [(None, 1603), (("user", "0.0.0.0"), 1603), (("machine", "0.0.0.0"), 1603),
             (("machine", "142.0.3595.94"), 0)]

    def test_the_package_needs_a_runtime(self):
        for runtime, status in self.CASES:
            with self.subTest(runtime=runtime):
                prefix = Prefix("runtime", runtime=runtime)
                try:
                    self.assertEqual(prefix.msiexec("/i", windows_path(package("old")), "/quiet"),
                                     status & 0xFF)
                    self.assertEqual(prefix.install_folder().exists(), status == 0)
                    self.assertEqual(len(prefix.uninstall_entries()), int(status == 0))
                finally:
                    prefix.close()


class Upgrade(unittest.TestCase):
    def test_a_newer_version_replaces_the_older_and_a_downgrade_is_refused(self):
        prefix = Prefix("upgrade")
        self.addCleanup(prefix.close)
        self.assertEqual(prefix.msiexec("/i", windows_path(package("old")), "/quiet"), 0)
        self.assertEqual(prefix.msiexec("/i", windows_path(package("new")), "/quiet"), 0)
        folder = prefix.install_folder()
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(NEW_FILES))
        self.assertEqual((folder / "libsodium.dll").read_bytes(), b"new libsodium.dll")
        entries = prefix.uninstall_entries()
        self.assertEqual([e["DisplayVersion"] for e in entries.values()], ["2.0.4"])
        self.assertTrue(prefix.shortcut().is_file())

        self.assertEqual(prefix.msiexec("/i", windows_path(package("old")), "/quiet"),
                         INSTALL_FAILURE & 0xFF)
        self.assertEqual(prefix.uninstall_entries(), entries)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(NEW_FILES))
        self.assertEqual(prefix.records(), [])

    def test_another_build_of_the_same_version_replaces_it(self):
        prefix = Prefix("same-version")
        self.addCleanup(prefix.close)
        self.assertEqual(prefix.msiexec("/i", windows_path(package("new")), "/quiet"), 0)
        self.assertEqual(prefix.msiexec("/i", windows_path(package("again")), "/quiet"), 0)
        self.assertEqual(list(prefix.uninstall_entries()),
                         [properties(package("again"))["ProductCode"]])
        self.assertEqual((prefix.install_folder() / "libsodium.dll").read_bytes(),
                         b"again libsodium.dll")


class Relaunch(unittest.TestCase):
    """AUTOLAUNCHAPP=True starts the installed program with LAUNCHAPPARGS as its command line."""

    def test_the_program_starts_with_the_given_command_line(self):
        if not ENGINE or not os.path.exists(ENGINE):
            self.fail(f"no windows_msi_engine at '{ENGINE}' (OSTREL_MSI_ENGINE)")
        prefix = Prefix("relaunch")
        self.addCleanup(prefix.close)
        program = "C:\\users\\" + prefix.user_folder().name + \
            "\\AppData\\Local\\Programs\\" + PRODUCT + "\\ostrel-desktop.exe"
        property_text = " ".join(a[0] for a in ARGUMENTS if a[0])
        command_line = " ".join(a[1] for a in ARGUMENTS if a[1])
        props = WORK / "relaunch-properties.txt"
        props.write_text(f'AUTOLAUNCHAPP=True LAUNCHAPPARGS="{property_text}"', encoding="utf-8")
        self.assertEqual(prefix.run(ENGINE, windows_path(package("old")), windows_path(props),
                                    check=False).returncode, 0)
        self.assertEqual(prefix.records(), [f"started\t{program}\tmsi\t{command_line}"])

        # Through Wine's own msiexec, with arguments its command-line reader keeps; an update
        # (a new package) starts the new version; without AUTOLAUNCHAPP nothing starts.
        for arguments, started in [(["AUTOLAUNCHAPP=True"], ""),
                                   (["AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=--from-test --a=b"],
                                    "--from-test --a=b"),
                                   (["LAUNCHAPPARGS=--from-test"], None)]:
            with self.subTest(arguments=arguments):
                prefix.run("msiexec", "/x", windows_path(package("new")), "/quiet", check=False)
                self.assertEqual(prefix.msiexec("/i", windows_path(package("new")), "/quiet",
                                                *arguments), 0)
                self.assertEqual(prefix.records(), [] if started is None else
                                 [f"started\t{program}\tmsi\t{started}"])


class ShortcutAppId(unittest.TestCase):
    def test_the_shortcut_carries_the_application_identifier(self):
        prefix = Prefix("shortcut")
        self.addCleanup(prefix.close)
        self.assertEqual(prefix.msiexec("/i", windows_path(package("old")), "/quiet"), 0)
        out = WORK / "app-id.txt"
        done = prefix.run(prefix.windows(prefix.install_folder() / "ostrel-desktop.exe"),
                          "--read-app-id", prefix.windows(prefix.shortcut()), windows_path(out),
                          check=False)
        if done.returncode == 3:
            self.skipTest("Wine keeps no property store in shell links (and its Windows Installer "
                          "sets no MsiShortcutProperty): the AppUserModelID cannot be read here")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(out.read_text(encoding="utf-8").split("\n"),
                         [IDENTIFIER, ACTIVATOR_CLSID])


if __name__ == "__main__":
    if sys.argv[1:] == ["build"]:
        if missing_tools():
            sys.exit(ctest_main.SKIPPED)
        build_packages()
    else:
        ctest_main.main()
