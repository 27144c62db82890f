"""Finds and loads libkobrex: the one named by KOBREX_LIBRARY, else the one
of the build or installation this package came with (_location.py), else
the system's."""

import ctypes
import os
import sys

try:
    from ._location import LIBRARY as _BUILT
except ImportError:  # the sources themselves, not a build or an installation
    _BUILT = None

if sys.platform == "win32":
    _NAMES = ["kobrex.dll"]
    # kobrex.dll and its callers use the C calling convention.
    FUNCTYPE = ctypes.CFUNCTYPE
elif sys.platform == "darwin":
    _NAMES = ["libkobrex.0.dylib"]
    FUNCTYPE = ctypes.CFUNCTYPE
else:
    _NAMES = ["libkobrex.so.0"]
    FUNCTYPE = ctypes.CFUNCTYPE


def load() -> ctypes.CDLL:
    tried = []
    chosen = os.environ.get("KOBREX_LIBRARY")
    candidates = [chosen] if chosen else []
    if _BUILT:
        candidates.append(_BUILT)
    here = os.path.dirname(os.path.abspath(__file__))
    candidates += [os.path.join(here, name) for name in _NAMES]  # beside the package
    candidates += _NAMES  # where the system's loader looks
    for candidate in candidates:
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(f"{candidate}: no such file")
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate}: {error}")
    raise ImportError("kobrex: libkobrex not found; set KOBREX_LIBRARY to its path (tried: "
                      + "; ".join(tried) + ")")
