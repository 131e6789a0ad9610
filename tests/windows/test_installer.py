"""The Windows installer under Wine: built by packaging/windows/build-installer.sh from stand-in
program folders (the recording program of program_stand_in.cpp and DLLs beside it), then
installed, updated the way the update client starts it, and uninstalled, each Wine prefix the
test's own. Registry values are read with Wine's reg.exe, files from the prefix's drive.

Wine 8's property store of shell links is a stub (it stores and gives back nothing): the
shortcut's AppUserModelID and ToastActivatorCLSID are read back through IPropertyStore as on
Windows, and that check reports itself skipped under Wine (run it alone: ShortcutAppId).

The older installer carries the stand-in built with version 2.0.2 in its version resource, the
newer one the stand-in of the build's configuration (2.0.3), so an installed program can say which
version it is (--report-version). A program file that an update cannot replace is held open by
file_holder.cpp, as a virus scanner may hold it."""

import contextlib

import json
import os
import shutil
import subprocess
import sys
import unittest
import unittest.mock
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "windows"))
import ctest_main  # noqa: E402
from toast_activator import activator_clsid  # noqa: E402
from wine_prefix import PrefixLayout, windows_path  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent.parent
BUILDER = ROOT / "packaging" / "windows" / "build-installer.sh"
WINE_RUN = ROOT / "tests" / "support" / "wine-run"
STAND_IN = os.environ.get("OSTREL_PROGRAM_STAND_IN", "")
OLD_STAND_IN = os.environ.get("OSTREL_PROGRAM_STAND_IN_2_0_2", "")
FILE_HOLDER = os.environ.get("OSTREL_FILE_HOLDER", "")
WORK = Path(os.environ.get("OSTREL_INSTALLER_TEST_DIR", "/tmp/ostrel-installer-test"))
CONFIG = json.loads((ROOT / "config" / "local.json").read_text())
IDENTIFIER = CONFIG["identifier"]
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + IDENTIFIER
# The toast activator's class, registered per user with the program as its local server.
ACTIVATOR_CLSID = activator_clsid(IDENTIFIER)
ACTIVATOR_KEY = "HKCU\\Software\\Classes\\CLSID\\" + ACTIVATOR_CLSID
RUNTIME_CLIENT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {
    "machine": "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_CLIENT,
    "user": "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_CLIENT,
}
OLD_FILES = ["ostrel-desktop.exe", "libsodium.dll", "old-only.dll"]
NEW_FILES = ["ostrel-desktop.exe", "libsodium.dll", "WebView2Loader.dll"]
INSTALLER_FILES = ["installed-files.txt", "uninstall.exe"]
BUNDLE_MARKER = b"__OSTREL_DESKTOP_BUNDLE_"


def missing_tools() -> str:
    for tool in ["makensis", os.environ.get("CXX", "c++"), "Xvfb"]:
        if not shutil.which(tool):
            return tool
    if not any(os.access(p, os.X_OK) for p in ("/usr/lib/wine/wine64", "/usr/bin/wine64")):
        return "wine64"
    return ""


def build_installer(name, files, version, program):
    """An installer of the stand-in `program` with `files` beside it, for the given version."""
    folder = WORK / name
    folder.mkdir(parents=True)
    for file in files:
        if file == "ostrel-desktop.exe":
            shutil.copy(program, folder / file)
        else:
            (folder / file).write_bytes(f"{name} {file}".encode())
    config = dict(CONFIG, version=version)
    (WORK / f"{name}.json").write_text(json.dumps(config))
    output = WORK / f"{name}-setup.exe"
    command = [str(BUILDER), "local", "--config-file", str(WORK / f"{name}.json"),
               "--program-dir", str(folder), "--output", str(output),
               "--work-dir", str(WORK / f"{name}-work")]
    tool = WORK / "old-work" / "ostrel-mark-bundle"
    if tool.exists():
        command += ["--mark-bundle", str(tool)]
    done = subprocess.run(command, capture_output=True, text=True, env=dict(
        os.environ, OSTREL_WEBVIEW2_BOOTSTRAPPER=""))
    if done.returncode != 0:
        raise AssertionError(f"build-installer failed:\n{done.stderr}")
    return output


class Prefix(PrefixLayout):
    """A Wine prefix of its own, optionally with an X display (for installers with a window)."""

    def __init__(self, name, display=None):
        self.path = WORK / name
        if self.path.exists():
            shutil.rmtree(self.path)
        self.env = dict(os.environ, WINEPREFIX=str(self.path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml,vcruntime140,winemenubuilder.exe=d")
        self.env.pop("OSTREL_WINE_DISPLAY", None)
        if display:
            self.env["OSTREL_WINE_DISPLAY"] = display
        self.bootstrapper_record = WORK / f"{name}-bootstrapper.txt"
        self.program_record = WORK / f"{name}-program.txt"
        self.env["OSTREL_WEBVIEW2_BOOTSTRAPPER_RECORD"] = windows_path(self.bootstrapper_record)
        self.env["OSTREL_PROGRAM_STAND_IN_RECORD"] = windows_path(self.program_record)
        self.records("bootstrapper")
        self.records("program")
        self.run("cmd", "/c", "exit")

    def run(self, *args, check=True, wait=True):
        """Runs a program and waits until every process of the prefix has ended (with wait)."""
        done = subprocess.run([str(WINE_RUN), *map(str, args)], env=self.env, capture_output=True,
                              text=True, timeout=300)
        if wait:
            subprocess.run([str(WINE_RUN), "wineserver", "-w"], env=self.env, timeout=300)
        if check and done.returncode != 0:
            raise AssertionError(f"{args} exited {done.returncode}:\n{done.stderr}")
        return done

    def wait_for_all_processes(self):
        """Waits until the prefix's wineserver, and so every process in the prefix, has ended."""
        subprocess.run([shutil.which("wineserver") or "wineserver", "-w"], env=self.env,
                       timeout=300, check=True)

    @contextlib.contextmanager
    def holding(self, path):
        """`path` held open by file_holder.exe (read access, shared for reading only) meanwhile."""
        holder = subprocess.Popen([str(WINE_RUN), FILE_HOLDER, self.windows(path)], env=self.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            line = holder.stdout.readline().strip()
            if line != "holding":
                raise AssertionError(f"file_holder could not hold {path} ({line!r})")
            yield
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()

    def reported_version(self) -> str:
        """What the installed program says its version is."""
        out = WORK / f"{self.path.name}-version.txt"
        self.run(self.windows(self.install_folder() / "ostrel-desktop.exe"), "--report-version",
                 windows_path(out))
        return out.read_text(encoding="utf-8")

    def registry_values(self, key) -> dict:
        """{name: (type, data)} of one key; {} when it does not exist."""
        done = self.run("reg", "query", key, check=False)
        if done.returncode != 0:
            return {}
        values = {}
        for line in done.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return values

    def set_runtime(self, where, version):
        for key in RUNTIME_KEYS.values():
            self.run("reg", "delete", key, "/f", check=False)
        if where:
            self.run("reg", "add", RUNTIME_KEYS[where], "/v", "pv", "/d", version, "/f")

    def records(self, which) -> list:
        record = self.bootstrapper_record if which == "bootstrapper" else self.program_record
        if not record.exists():
            return []
        lines = record.read_text(encoding="utf-8").splitlines()
        record.unlink()
        return lines


OLD = WORK / "old-setup.exe"
NEW = WORK / "new-setup.exe"


def build_installers():
    """The installers every test installs, made once (the CTest fixture windows_installers)."""
    for program, variable in [(STAND_IN, "OSTREL_PROGRAM_STAND_IN"),
                              (OLD_STAND_IN, "OSTREL_PROGRAM_STAND_IN_2_0_2")]:
        if not program or not os.path.exists(program):
            raise AssertionError(f"no stand-in program at '{program}' ({variable})")
    if WORK.exists():
        shutil.rmtree(WORK)
    WORK.mkdir(parents=True)
    build_installer("old", OLD_FILES, "2.0.2", OLD_STAND_IN)
    build_installer("new", NEW_FILES, "2.0.3", STAND_IN)


def setUpModule():
    missing = missing_tools()
    if missing:
        raise unittest.SkipTest(f"{missing} is not installed (scripts/setup installs it)")
    if not OLD.exists() or not NEW.exists():
        raise AssertionError(f"no installers in {WORK}: run `test_installer.py build` first")


class Display:
    """An Xvfb display of the test's own."""

    def __enter__(self):
        self.server, name = start_xvfb("1280x800x24")
        return name

    def __exit__(self, *_):
        self.server.terminate()
        self.server.wait()


class BuildInstaller(unittest.TestCase):
    """build-installer.sh: the values come from the configuration; a release build carries
    Microsoft's bootstrapper or is not made."""

    def build(self, config, *options, files=("ostrel-desktop.exe", "a.dll"), listed=None):
        """Runs the builder on a fresh program folder holding copies of the stand-in program."""
        folder = WORK / "build-test"
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir()
        for file in files:
            shutil.copy(STAND_IN, folder / file)
        if listed:
            (folder / "program-files.txt").write_text("\n".join(listed) + "\n")
        env = dict(os.environ, OSTREL_WEBVIEW2_BOOTSTRAPPER="",
                   OSTREL_MARK_BUNDLE=str(WORK / "old-work" / "ostrel-mark-bundle"))
        done = subprocess.run([str(BUILDER), config, "--program-dir", str(folder), *options],
                              capture_output=True, text=True, env=env)
        return done, folder

    def test_a_release_build_needs_microsofts_bootstrapper(self):
        stand_in = WORK / "new-work" / "webview2-bootstrapper-stand-in.exe"
        for config, options, refusal in [
                ("production", [], "no WebView2 bootstrapper"),
                ("beta", ["--webview2-bootstrapper", str(stand_in)], "is the test stand-in"),
                ("production", ["--webview2-bootstrapper", str(WORK / "none.exe")], "cannot read")]:
            with self.subTest(config=config, options=options):
                done, folder = self.build(config, *options)
                self.assertEqual(done.returncode, 1)
                self.assertIn(refusal, done.stderr)
                self.assertIn("OSTREL_WEBVIEW2_BOOTSTRAPPER", done.stderr)
                self.assertEqual(list(folder.glob("*setup.exe")), [])
        done, _ = self.build("production", files=("a.dll",))
        self.assertEqual(done.returncode, 1)
        self.assertIn("ostrel-desktop.exe is missing", done.stderr)

    def test_beta_build_with_the_bootstrapper_and_a_file_list(self):
        bootstrapper = WORK / "MicrosoftEdgeWebview2Setup.exe"
        bootstrapper.write_bytes(b"MZ plays Microsoft's bootstrapper in a build that never runs")
        done, folder = self.build("beta", "--webview2-bootstrapper", str(bootstrapper),
                                  files=("ostrel-desktop.exe", "listed.dll", "unlisted.dll"),
                                  listed=("ostrel-desktop.exe", "listed.dll"))
        self.assertEqual(done.returncode, 0, done.stderr)
        beta = json.loads((ROOT / "config" / "beta.json").read_text())
        setup = folder / f"{beta['productName']}_{beta['version']}_x64-setup.exe"
        self.assertEqual(done.stdout.strip(), str(setup))
        self.assertEqual(setup.read_bytes()[:2], b"MZ")
        values = (folder / "installer" / "values.nsh").read_text()
        for name, value in [("DISPLAY_NAME", "Ostrel Beta"), ("INSTALL_FOLDER", "Ostrel Beta"),
                            ("IDENTIFIER", beta["identifier"]), ("VERSION", beta["version"]),
                            ("TOAST_ACTIVATOR_CLSID", "{7E219054-02C6-58CE-9914-BD6106D03C3C}"),
                            ("BOOTSTRAPPER", str(bootstrapper))]:
            self.assertIn(f'!define {name} "{value}"\n', values)
        self.assertNotIn("BOOTSTRAPPER_IS_STAND_IN", values)
        files = (folder / "installer" / "files.nsh").read_text()
        self.assertIn('"listed.dll"', files)
        self.assertNotIn("unlisted.dll", files)

    def test_each_channel_keeps_a_toast_activator_clsid_of_its_own(self):
        # Installed shortcuts and registry keys name these: they never change.
        for config, clsid in [("production", "{A5F88973-AF39-5CBA-89B0-DEFF95110098}"),
                              ("beta", "{7E219054-02C6-58CE-9914-BD6106D03C3C}"),
                              ("local", "{D14E386D-A626-54F7-A1F0-8081EF791152}")]:
            with self.subTest(config=config):
                identifier = json.loads((ROOT / "config" / f"{config}.json").read_text())[
                    "identifier"]
                self.assertEqual(activator_clsid(identifier), clsid)

    def test_names_the_installer_keeps_for_itself_are_refused(self):
        for name in ["uninstall.exe", "installed-files.txt", "update-new", "update-old"]:
            with self.subTest(name=name):
                done, _ = self.build("local", files=("ostrel-desktop.exe", name),
                                     listed=("ostrel-desktop.exe", name))
                self.assertEqual(done.returncode, 1)
                self.assertIn(f"the program file name {name} is the installer's own", done.stderr)


class InstallUpdateUninstall(unittest.TestCase):
    """One prefix through a program's life: a first install of 2.0.2 without a web engine, an
    update to 2.0.3 started by the running program with the update client's switches, uninstall."""

    def test_install_update_and_uninstall(self):
        with Display() as display:
            prefix = Prefix("life", display)
            self.first_install(prefix)
            self.update(prefix)
            self.uninstall(prefix)

    def first_install(self, prefix):
        prefix.run(OLD, "/S")
        folder = prefix.install_folder()
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(OLD_FILES + INSTALLER_FILES))
        self.assertEqual(sorted((folder / "installed-files.txt").read_text().split()),
                         sorted(OLD_FILES))
        # No runtime registered: Microsoft's bootstrapper (here its stand-in) ran, as documented.
        self.assertEqual(prefix.records("bootstrapper"), ["/silent /install"])
        self.assertEqual(prefix.records("program"), [], "started without /R")
        self.assertTrue(prefix.shortcut().is_file())
        windows_folder = "C:\\users\\" + prefix.user_folder().name + \
            "\\AppData\\Local\\Programs\\" + CONFIG["productName"]
        self.assertEqual(prefix.registry_values(ACTIVATOR_KEY + "\\LocalServer32"), {
            "(Default)": ("REG_SZ", f'"{windows_folder}\\ostrel-desktop.exe" -ToastActivated')})
        self.assertEqual(prefix.registry_values(UNINSTALL_KEY), {
            "DisplayName": ("REG_SZ", CONFIG["productName"]),
            "DisplayVersion": ("REG_SZ", "2.0.2"),
            "Publisher": ("REG_SZ", CONFIG.get("publisher", CONFIG["productName"])),
            "DisplayIcon": ("REG_SZ", windows_folder + "\\ostrel-desktop.exe"),
            "InstallLocation": ("REG_SZ", windows_folder),
            "UninstallString": ("REG_SZ", f'"{windows_folder}\\uninstall.exe"'),
            "QuietUninstallString": ("REG_SZ", f'"{windows_folder}\\uninstall.exe" /S'),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
            "EstimatedSize": ("REG_DWORD", unittest.mock.ANY),
        })
        # The installed program is the marked copy; the build's own program stays unmarked.
        installed = (folder / "ostrel-desktop.exe").read_bytes()
        self.assertIn(BUNDLE_MARKER + b"NSS", installed)
        self.assertIn(BUNDLE_MARKER + b"UNK", Path(STAND_IN).read_bytes())

    def update(self, prefix):
        # The web engine has run (user data) and a runtime is installed for the user.
        cookies = prefix.user_data() / "EBWebView" / "Default" / "Cookies"
        cookies.parent.mkdir(parents=True)
        cookies.write_bytes(b"session")
        prefix.set_runtime("user", "120.0.2210.91")
        # The installed program starts the installer as the update client does ("Restart now"),
        # then takes a moment to end; the installer must wait for it.
        folder = prefix.install_folder()
        app_args = '--flag "C:\\My Folder\\\\"'
        prefix.run(prefix.windows(folder / "ostrel-desktop.exe"), "--start-installer", windows_path(NEW),
                   "/P /UPDATE /R /ARGS " + app_args, "--stay", "1500")
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(NEW_FILES + INSTALLER_FILES))
        self.assertEqual(sorted((folder / "installed-files.txt").read_text().split()),
                         sorted(NEW_FILES))
        self.assertEqual((folder / "WebView2Loader.dll").read_bytes(), b"new WebView2Loader.dll")
        self.assertEqual(prefix.records("bootstrapper"), [], "a runtime is installed")
        self.assertEqual(cookies.read_bytes(), b"session")
        self.assertEqual(prefix.registry_values(UNINSTALL_KEY)["DisplayVersion"],
                         ("REG_SZ", "2.0.3"))
        self.assertIn("(Default)", prefix.registry_values(ACTIVATOR_KEY + "\\LocalServer32"))
        program = prefix.records("program")
        self.assertEqual(len(program), 4, program)
        self.assertTrue(program[0].startswith("started\t"), program)
        self.assertEqual(program[1:3], ["installer start 0", "ended"])
        # Started again only after the old process ended, with the arguments after /ARGS.
        started, path, bundle, args = program[3].split("\t")
        self.assertEqual((started, bundle, args), ("started", "nsis", app_args))
        self.assertTrue(path.endswith("\\Programs\\Ostrel\\ostrel-desktop.exe"), path)

    def uninstall(self, prefix):
        folder = prefix.install_folder()
        (folder / "notes.txt").write_text("the user's own file")
        sibling = folder.parent / "Other" / "program.exe"
        sibling.parent.mkdir()
        sibling.write_text("another program")
        quiet = prefix.registry_values(UNINSTALL_KEY)["QuietUninstallString"][1]
        self.assertTrue(quiet.endswith('uninstall.exe" /S'))
        prefix.run(prefix.windows(folder / "uninstall.exe"), "/S")
        # What the installer wrote is gone; everything else stays.
        self.assertEqual([p.name for p in folder.iterdir()], ["notes.txt"])
        self.assertFalse(prefix.shortcut().exists())
        self.assertEqual(prefix.registry_values(UNINSTALL_KEY), {})
        self.assertEqual(prefix.run("reg", "query", ACTIVATOR_KEY, check=False).returncode, 1,
                         "the toast activator's class is gone")
        self.assertTrue(sibling.is_file())
        self.assertTrue((prefix.user_data() / "EBWebView" / "Default" / "Cookies").is_file())
        # Asked to, the uninstaller removes the user data too.
        prefix.run(NEW, "/S")
        prefix.records("bootstrapper")
        prefix.run(prefix.windows(folder / "uninstall.exe"), "/S", "/DELETEUSERDATA")
        self.assertFalse(prefix.user_data().exists())
        self.assertEqual([p.name for p in folder.iterdir()], ["notes.txt"])


class RuntimeCheck(unittest.TestCase):
    """The registry values Microsoft documents for an installed WebView2 runtime decide whether
    the bootstrapper runs: missing, empty and 0.0.0.0 mean no runtime, per machine or per user."""

    CASES = [
        (None, None, True),
        ("user", "0.0.0.0", True),
        ("machine", "", True),
        ("machine", "120.0.2210.91", False),
        ("user", "121.0.2277.83", False),
    ]

    def test_bootstrapper_runs_only_without_a_runtime(self):
        prefix = Prefix("runtime")
        for where, version, runs in self.CASES:
            with self.subTest(where=where, version=version):
                prefix.set_runtime(where, version)
                prefix.run(NEW, "/S")
                self.assertEqual(prefix.records("bootstrapper"),
                                 ["/silent /install"] if runs else [])
                self.assertTrue((prefix.install_folder() / "ostrel-desktop.exe").is_file())
        self.assertEqual(prefix.records("program"), [], "no /R, no start")


class FailedUpdate(unittest.TestCase):
    """An update that cannot replace one program file (held open, as by a virus scanner) changes
    nothing: the installed version's files, uninstall entry and shortcut stay as they were, the
    installer ends with 2 (with /P too, where no window may wait for a click), and with /R the old
    version is started again."""

    CASES = [("libsodium.dll", "/S"),  # in both versions: the old one cannot be moved aside
             ("old-only.dll", "/S"),   # only in the old version, which an update removes
             ("libsodium.dll", "/P")]

    def test_a_file_in_use_leaves_the_old_version_working(self):
        if not FILE_HOLDER or not os.path.exists(FILE_HOLDER):
            raise AssertionError(f"no file holder at '{FILE_HOLDER}' (OSTREL_FILE_HOLDER)")
        with Display() as display:
            self.fail_and_recover(Prefix("failed-update", display))

    def fail_and_recover(self, prefix):
        prefix.set_runtime("user", "120.0.2210.91")
        prefix.run(OLD, "/S")
        folder = prefix.install_folder()
        installed = {p.name: p.read_bytes() for p in folder.iterdir()}
        entry = prefix.registry_values(UNINSTALL_KEY)
        shortcut = prefix.shortcut().read_bytes()
        self.assertEqual(prefix.reported_version(), "2.0.2")
        for held, mode in self.CASES:
            with self.subTest(held=held, mode=mode):
                with prefix.holding(folder / held):
                    done = prefix.run(NEW, mode, "/UPDATE", "/R", "/ARGS", "--after-the-update",
                                      check=False, wait=False)
                prefix.wait_for_all_processes()
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual({p.name: p.read_bytes() for p in folder.iterdir()}, installed)
                self.assertEqual(prefix.registry_values(UNINSTALL_KEY), entry)
                self.assertEqual(prefix.shortcut().read_bytes(), shortcut)
                program = [line.split("\t") for line in prefix.records("program")]
                self.assertEqual([(p[0], p[2], p[3]) for p in program],
                                 [("started", "nsis", "--after-the-update")], program)
                self.assertEqual(prefix.reported_version(), "2.0.2")
        # Once the file is free, the same update goes through.
        prefix.run(NEW, "/S", "/UPDATE")
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(NEW_FILES + INSTALLER_FILES))
        self.assertEqual(prefix.reported_version(), "2.0.3")
        self.assertEqual(prefix.registry_values(UNINSTALL_KEY)["DisplayVersion"],
                         ("REG_SZ", "2.0.3"))
        # An install that ended mid-swap left the installed version's record aside: the next one
        # renames it back first, so it knows, and removes, everything of the version before it.
        (folder / "update-old").mkdir()
        (folder / "installed-files.txt").rename(folder / "update-old" / "installed-files.txt")
        prefix.run(OLD, "/S", "/UPDATE")
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(OLD_FILES + INSTALLER_FILES))
        self.assertEqual(prefix.reported_version(), "2.0.2")


class RuntimeInstallFails(unittest.TestCase):
    """When Microsoft's bootstrapper fails, a quiet install (/S or /P) keeps the program's files
    and ends with 4 instead of reporting success."""

    def test_a_quiet_install_without_the_runtime_ends_with_4(self):
        with Display() as display:
            prefix = Prefix("no-runtime", display)
            prefix.env["OSTREL_WEBVIEW2_BOOTSTRAPPER_EXIT_CODE"] = "1603"
            for switches in ["/S", "/P"]:
                with self.subTest(switches=switches):
                    done = prefix.run(NEW, switches, check=False)
                    self.assertEqual(done.returncode, 4, done.stderr)
                    self.assertEqual(prefix.records("bootstrapper"), ["/silent /install"])
                    self.assertEqual(sorted(p.name for p in prefix.install_folder().iterdir()),
                                     sorted(NEW_FILES + INSTALLER_FILES))
                    self.assertEqual(prefix.registry_values(UNINSTALL_KEY)["DisplayVersion"],
                                     ("REG_SZ", "2.0.3"))
            self.assertEqual(prefix.reported_version(), "2.0.3")


class ShortcutAppId(unittest.TestCase):
    def test_the_shortcut_carries_the_application_identifier_and_the_toast_activator(self):
        prefix = Prefix("shortcut")
        prefix.run(NEW, "/S")
        out = WORK / "app-id.txt"
        done = prefix.run(prefix.windows(prefix.install_folder() / "ostrel-desktop.exe"),
                          "--read-app-id", prefix.windows(prefix.shortcut()), windows_path(out),
                          check=False)
        if done.returncode == 3:
            self.skipTest("Wine's property store of shell links is a stub: the AppUserModelID and "
                          "ToastActivatorCLSID the installer set cannot be read back here")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(out.read_text(encoding="utf-8").split("\n"),
                         [IDENTIFIER, ACTIVATOR_CLSID])


if __name__ == "__main__":
    if sys.argv[1:] == ["build"]:
        if missing_tools():
            sys.exit(ctest_main.SKIPPED)
        build_installers()
    else:
        ctest_main.main()
