#!/bin/sh
# packaging/windows/build-installer.sh CONFIG [options]: makes the Windows installer of a build,
# build/windows-CONFIG/<product>_<version>_x64-setup.exe, from the program and the DLLs beside it.
# `build_installer.py --help` lists the options (another program folder, output, bootstrapper).
here=$(dirname "$0")
exec /usr/bin/python3 "$here/build_installer.py" "$@"
