"""Lists the unittest tests of a Python test file, one `Class.method` a line, as unittest.main
would find them in it, so that CTest registers one test per method (cmake/test_helpers.cmake,
ostrel_discover_python_tests). The file is imported, not run. Fails when the file cannot be
imported, holds no test, or two classes share a method name (the CTest names would clash)."""

import importlib.util
import sys
import unittest
from pathlib import Path


def test_ids(path):
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[path.stem] = module
    spec.loader.exec_module(module)
    ids = []
    pending = [unittest.defaultTestLoader.loadTestsFromModule(module)]
    while pending:
        for test in pending.pop(0):
            if isinstance(test, unittest.TestSuite):
                pending.append(test)
            else:
                ids.append(test.id().split(".", 1)[1])
    return ids


def main():
    path = Path(sys.argv[1]).resolve()
    ids = test_ids(path)
    if not ids:
        sys.exit("%s: no unittest test found" % path)
    methods = [i.rsplit(".", 1)[1] for i in ids]
    clashes = sorted({m for m in methods if methods.count(m) > 1})
    if clashes:
        sys.exit("%s: more than one class has %s" % (path, ", ".join(clashes)))
    print("\n".join(ids))


if __name__ == "__main__":
    main()
